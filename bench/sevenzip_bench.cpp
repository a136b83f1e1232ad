// Timing driver for the 7z engine benchmarks (bench/sevenzip_*.sh compare it with openssl and xz).
//   sevenzip_bench crypto MIB          -> "aes-256-cbc-encrypt MB/s", "aes-256-cbc-decrypt MB/s", "sha256 MB/s"
//   sevenzip_bench lzma FILE LC LP PB DICT SIZE   decodes a raw LZMA stream to nothing, prints seconds
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/aes.h"
#include "codecs/lzma_decoder.h"
#include "codecs/sha.h"
#include "io/stream.h"

using namespace kestrel;
using namespace kestrel::codecs;
using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs the three measurements over one 16 KiB buffer that is used again and again, so memory
// traffic adds little to the times. A MiB is exactly 64 chunks, so the loops process total bytes
// and no more.
static int Crypto(size_t mib) {
  const size_t total = mib << 20, chunk = 16384;
  std::vector<uint8_t> buf(chunk, 0x5A);
  uint8_t key[32] = {1, 2, 3};
  AesCbcContext ctx;
  AesSetEncryptKey(key, ctx);
  auto t = Clock::now();
  for (size_t done = 0; done < total; done += chunk) AesCbcEncrypt(ctx, buf.data(), chunk);
  // The argument counts MiB but the rate is in decimal megabytes: 100 MiB is 104.9 MB, so a run of
  // one second prints 104.9.
  std::printf("aes-256-cbc-encrypt %.1f\n", double(total) / 1e6 / Seconds(t));
  // Decryption needs a key schedule of its own and it replaces the encryption one in the same
  // context, so all encrypting must be done by now.
  AesSetDecryptKey(key, ctx);
  t = Clock::now();
  for (size_t done = 0; done < total; done += chunk) AesCbcDecryptInPlace(ctx, buf.data(), chunk);
  std::printf("aes-256-cbc-decrypt %.1f\n", double(total) / 1e6 / Seconds(t));
  Sha256Context sha;
  uint8_t digest[32];
  t = Clock::now();
  for (size_t done = 0; done < total; done += chunk) sha.Update(buf.data(), chunk);
  // Finishing the digest belongs to the timed work, so it comes before the clock is read.
  sha.Final(digest);
  std::printf("sha256 %.1f\n", double(total) / 1e6 / Seconds(t));
  return 0;
}

// A raw stream carries no header, so the caller supplies the settings and the unpacked size.
// Returns 2 when the file or the settings are refused, 1 when decoding fails or yields another
// size.
static int Lzma(const char* path, unsigned lc, unsigned lp, unsigned pb, uint32_t dict, uint64_t size) {
  io::InputFile file;
  if (!file.Open(path)) return 2;
  io::RangeSource src(file, 0);
  // Rebuilds the 5 property bytes of an LZMA header: lc, lp and pb packed into one byte, then the
  // dictionary size, lowest byte first. With lc 3, lp 0 and pb 2 the first is (2 * 5 + 0) * 9 + 3
  // = 93; a dictionary of 1048576 gives 0, 0, 16, 0.
  uint8_t props[5] = {uint8_t((pb * 5 + lp) * 9 + lc), uint8_t(dict), uint8_t(dict >> 8), uint8_t(dict >> 16),
                      uint8_t(dict >> 24)};
  CLzmaDecoder dec;
  if (!dec.SetProperties(props, 5).ok()) return 2;
  dec.Init(src, size);
  io::CountingSink out;
  auto t = Clock::now();
  if (!io::Copy(dec, out).ok()) {
    std::fprintf(stderr, "decode failed\n");
    return 1;
  }
  std::printf("%.3f %llu\n", Seconds(t), (unsigned long long)out.count);
  return out.count == size ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && !std::strcmp(argv[1], "crypto")) return Crypto(std::strtoul(argv[2], nullptr, 10));
  if (argc == 8 && !std::strcmp(argv[1], "lzma"))
    return Lzma(argv[2], unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])), unsigned(std::atoi(argv[5])),
                uint32_t(std::strtoul(argv[6], nullptr, 10)), std::strtoull(argv[7], nullptr, 10));
  std::fprintf(stderr, "usage: sevenzip_bench crypto MIB | lzma FILE LC LP PB DICT SIZE\n");
  return 2;
}
