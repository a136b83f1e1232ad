// Decodes every member of an LZH archive into a counting sink and prints the seconds taken.
#include <chrono>
#include <cstdio>

#include "formats/lzh_archive.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lzh_bench ARCHIVE\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  kestrel::io::InputFile input;
  kestrel::formats::CLzhArchive archive;
  if (!input.Open(argv[1]) || !archive.Open(input, {}).ok()) return 1;
  kestrel::io::CountingSink sink;
  for (size_t i = 0; i < archive.Members().size(); ++i) {
    if (!archive.Members()[i].extracted) continue;
    if (!archive.Extract(i, sink, {}).ok()) return 1;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %llu\n", s, static_cast<unsigned long long>(sink.count));
  return 0;
}
