#!/usr/bin/env bash
# Extracts a 500 MiB package with kdrive and with rpm2cpio | cpio -idm; prints times, their ratio
# and the peak memory of each side.
set -euo pipefail
BUILD=${BUILD:-build-bench}
KDRIVE=$PWD/$BUILD/tests/kdrive
GEN=$PWD/tests/fixtures/make_rpm.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
for i in $(seq 1 5); do
  head -c $((50 << 20)) /dev/urandom > "$work/src/random$i.bin"
  head -c $((50 << 20)) < <(yes "kestrel rpm benchmark $i") > "$work/src/text$i.txt"
done
(cd "$work/src" && find . | cpio -o -H newc > ../payload.cpio 2>/dev/null)
/usr/bin/python3 "$GEN" rpm "$work/big.rpm" 5 "$work/payload.cpio"
measure() {  # prints "seconds peak-KiB"
  /usr/bin/time -f '%e %M' -o "$work/t" "$@" >/dev/null 2>&1
  cat "$work/t"
}
read -r ours ours_mem < <(measure "$KDRIVE" extract "$work/big.rpm" "$work/ours")
mkdir -p "$work/theirs"
read -r theirs theirs_mem < <(measure bash -c "cd '$work/theirs' && rpm2cpio '$work/big.rpm' | cpio -idm --quiet")
diff -rq "$work/ours" "$work/theirs" >/dev/null && echo "outputs identical"
printf 'rpm extract 500 MiB: kestrel %.2fs (%d KiB peak)  rpm2cpio|cpio %.2fs (%d KiB peak)  ratio %.2f\n' \
  "$ours" "$ours_mem" "$theirs" "$theirs_mem" "$(echo "$ours / $theirs" | bc -l)"
