// Decodes the PPMd folder of a one-file 7z archive, checks it against the original and prints
// the time taken. `ppmd_bench --make FILE SIZE` writes varied input of SIZE bytes first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "codecs/ppmd_decoder.h"
#include "tests/codecs/ppmd_content.h"
#include "tests/codecs/single_coder_7z.h"

namespace {

// Reads the whole file as raw bytes; one that cannot be opened gives an empty string, with no
// error of its own.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrel;
  // Tested before the argument count below, which accepts only the two-path form and would turn
  // the four-argument --make call away.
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
  // The source starts at the packed stream inside archive and is given only a pointer, so archive
  // has to stay alive and unchanged until decoding ends.
  io::MemorySource source(archive.data() + info.offset, info.packSize);

  // Both the file reading and the comparison with the original stay outside the clock; the
  // decoder's construction and setup are counted along with the decoding.
  auto start = std::chrono::steady_clock::now();
  codecs::CPpmdDecoder decoder;
  io::Status result = decoder.SetCoderProperties(info.properties.data(), info.properties.size());
  // Runs only when the properties were accepted, so one check after the clock stops reports a
  // failure of either step.
  if (result.ok()) result = decoder.DecodeToBuffer(source, info.packSize, info.unpackSize);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result.ok()) {
    std::fprintf(stderr, "decoding failed: %s\n", result.detail().c_str());
    return 1;
  }
  const std::string& out = decoder.OutputBuffer();
  if (Slurp(argv[2]) != out) {
    std::fprintf(stderr, "decoded bytes differ from the original\n");
    return 1;
  }
  // Only the seconds go to stdout, which lets a script take the output as a number; the byte and
  // restart counts go to stderr.
  std::printf("%.3f\n", seconds);
  std::fprintf(stderr, "%llu bytes, %llu model restarts\n", static_cast<unsigned long long>(out.size()),
               static_cast<unsigned long long>(decoder.ModelRestarts()));
  return 0;
}
