// Content and helpers shared by the reader and decoder tests.
#pragma once
#include <cstdint>
#include <string>

#include "formats/archive_reader.h"
#include "io/stream.h"
#include "tests/support/test_support.h"

namespace kestrel::test {

// Text with long and short repeats, a run of zeros and a stretch of noise: every kind of
// match and literal a compressor makes.
inline std::string MixedContent(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"archive ", "kestrel ", "member ", "\n", "0x90 ", "tar ",
                                       "gzip\t", "window ", "\x90\x90", "deflate "};
  std::string noise = RandomBytes(size / 8 + 1, seed);
  std::string out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    switch ((x >> 16) % 13) {
      case 0: out.append(noise, (x >> 8) % (noise.size() / 2 + 1), 200); break;
      case 1: out.append(300 + (x >> 20) % 700, '\0'); break;
      case 2: if (out.size() > 5000) out.append(out, out.size() - 4000 - (x >> 22) % 1000, 600); break;
      default: out += kWords[(x >> 24) % 10];
    }
  }
  out.resize(size);
  return out;
}

inline std::string SourceRoot() { return SourceDir(); }

// An archive file opened through the reader contract.
template <class Reader>
struct OpenedArchive {
  explicit OpenedArchive(const std::string& path, const formats::OpenOptions& options = {}) : input(path) {
    status = reader.Open(input, options);
  }
  // Member `i`'s bytes; `result`, when given, gets the reader's answer.
  std::string Extract(size_t i, io::Status* result = nullptr) {
    io::StringSink sink;
    io::Status s = reader.Extract(i, sink, {});
    if (result) *result = s;
    return std::move(sink.bytes);
  }
  const std::vector<formats::Member>& Members() const { return reader.Members(); }

  io::InputFile input;
  Reader reader;
  io::Status status;
};

}  // namespace kestrel::test
