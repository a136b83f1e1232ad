// Decodes every member of an LZH archive into a counting sink and prints the seconds taken.
#include <chrono>
#include <cstdio>

#include "formats/lzh_archive.h"

namespace {
class CountingSink : public kestrel::IByteSink {
 public:
  bool Write(const void*, size_t size) override {
    bytes += size;
    return true;
  }
  uint64_t bytes = 0;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lzh_bench ARCHIVE\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  kestrel::CLzhArchive archive;
  if (!archive.Open(argv[1])) return 1;
  CountingSink sink;
  for (size_t i = 0; i < archive.Members().size(); ++i) {
    if (archive.Members()[i].methodIndex > 7) continue;
    if (archive.Extract(i, sink) != kestrel::LzhExtractStatus::Ok) return 1;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %llu\n", s, static_cast<unsigned long long>(sink.bytes));
  return 0;
}
