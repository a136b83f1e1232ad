#!/usr/bin/env bash
# AES-256-CBC and SHA-256 over 256 MiB with the 7z engine, beside `openssl speed` (16 KiB blocks).
set -euo pipefail
BUILD=${BUILD:-build-bench}
secs=$([ "${BENCH_QUICK:-0}" = 1 ] && echo 1 || echo 2)
ours=$("$PWD/$BUILD/bench/sevenzip_bench" crypto "$([ "${BENCH_QUICK:-0}" = 1 ] && echo 16 || echo 256)")
# openssl prints thousands of bytes per second for each block size; the last column is 16384 bytes.
ossl_aes=$(openssl speed -evp aes-256-cbc -bytes 16384 -seconds "$secs" 2>/dev/null | awk '/^AES-256-CBC|^aes-256-cbc/ {v=$NF} END {sub("k","",v); print v/1000}')
ossl_aes_dec=$(openssl speed -decrypt -evp aes-256-cbc -bytes 16384 -seconds "$secs" 2>/dev/null | awk '/^AES-256-CBC|^aes-256-cbc/ {v=$NF} END {sub("k","",v); print v/1000}')
ossl_sha=$(openssl speed -bytes 16384 -seconds "$secs" sha256 2>/dev/null | awk '/^sha256/ {v=$NF} END {sub("k","",v); print v/1000}')
enc=$(awk '/encrypt/ {print $2}' <<<"$ours")
dec=$(awk '/decrypt/ {print $2}' <<<"$ours")
sha=$(awk '/sha256/ {print $2}' <<<"$ours")
printf 'aes-256-cbc encrypt: kestrel %.0f MB/s  openssl %.0f MB/s  openssl/kestrel %.2f\n' "$enc" "$ossl_aes" "$(echo "$ossl_aes / $enc" | bc -l)"
printf 'aes-256-cbc decrypt: kestrel %.0f MB/s  openssl %.0f MB/s  openssl/kestrel %.2f\n' "$dec" "$ossl_aes_dec" "$(echo "$ossl_aes_dec / $dec" | bc -l)"
printf 'sha256:              kestrel %.0f MB/s  openssl %.0f MB/s  openssl/kestrel %.2f\n' "$sha" "$ossl_sha" "$(echo "$ossl_sha / $sha" | bc -l)"
