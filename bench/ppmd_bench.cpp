// Decodes the PPMd folder of a one-file 7z archive, checks it against the original and prints
// the time taken. `ppmd_bench --make FILE SIZE` writes varied input of SIZE bytes first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sevenzip/engine/ppmd_decoder.h"
#include "tests/ppmd/ppmd_content.h"
#include "tests/ppmd/single_coder_7z.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrel;
  if (argc == 4 && std::string(argv[1]) == "--make") {
    std::string content = test::Mixed(std::strtoull(argv[3], nullptr, 10), 2024);
    std::ofstream(argv[2], std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: ppmd_bench ARCHIVE.7z ORIGINAL | --make FILE SIZE\n");
    return 2;
  }
  test::SingleCoderStream info;
  std::string why;
  if (!test::FindSingleCoderStream(argv[1], info, why)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], why.c_str());
    return 1;
  }
  std::string archive = Slurp(argv[1]);
  sevenzip::PpmdMemorySource source(archive.data() + info.offset, info.packSize);

  auto start = std::chrono::steady_clock::now();
  sevenzip::CPpmdDecoder decoder;
  uint32_t result = decoder.SetCoderProperties(info.properties.data(), info.properties.size());
  if (result == sevenzip::kPpmdOk) result = decoder.DecodeToBuffer(source, info.packSize, info.unpackSize);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result != sevenzip::kPpmdOk) {
    std::fprintf(stderr, "decoding failed: %s\n", decoder.ErrorText().c_str());
    return 1;
  }
  const auto& out = decoder.OutputBuffer();
  std::string original = Slurp(argv[2]);
  if (original.size() != out.size() || original.compare(0, out.size(), reinterpret_cast<const char*>(out.data()), out.size()) != 0) {
    std::fprintf(stderr, "decoded bytes differ from the original\n");
    return 1;
  }
  std::printf("%.3f\n", seconds);
  std::fprintf(stderr, "%llu bytes, %llu model restarts\n", static_cast<unsigned long long>(out.size()),
               static_cast<unsigned long long>(decoder.ModelRestarts()));
  return 0;
}
