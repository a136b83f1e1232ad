// Decodes a gzip file to nowhere and prints the seconds taken.
#include <chrono>
#include <cstdio>

#include "codecs/gzip_decoder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gzip_decode_bench FILE.gz\n");
    return 2;
  }
  kestrel::codecs::CGzipZipDecoder decoder;
  auto start = std::chrono::steady_clock::now();
  kestrel::io::Status status;
  uint64_t size = decoder.GetDecodedSize(argv[1], &status);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %llu %s\n", seconds, static_cast<unsigned long long>(size), kestrel::io::CodeName(status.code()));
  return status.ok() ? 0 : 1;
}
