// Inputs, encoding helpers and the lzma-module oracle shared by the LZMA encoder tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/lzma_encoder.h"
#include "io/stream.h"
#include "tests/support/test_support.h"

namespace kestrel::test::lzma {

using namespace codecs;

// Bytes in memory handed out at most `pieceLimit` at a time (0: no limit), so that tests can vary
// how the input is cut without changing what it holds.
class PieceSource : public io::ByteSource {
 public:
  explicit PieceSource(std::string_view data, size_t pieceLimit = 0) : data_(data), limit_(pieceLimit) {}
  int64_t Read(void* buffer, size_t size) override {
    size_t n = std::min(size, data_.size() - pos_);
    if (limit_ != 0) n = std::min(n, limit_);
    if (n) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return int64_t(n);
  }

 private:
  std::string_view data_;
  size_t pos_ = 0, limit_;
};

struct Props {
  std::vector<uint32_t> ids;
  std::vector<CoderPropValue> values;
  Props& Add(uint32_t id, CoderPropValue v) {
    ids.push_back(id);
    values.push_back(v);
    return *this;
  }
};

// Deterministic inputs of different character.
inline std::string TextInput(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the", "archive", "holds", "files", "and", "folders", "compressed",
                                       "with", "a", "dictionary", "of", "recent", "bytes", "window",
                                       "match", "literal", "distance", "length", "price", "state",
                                       "kestrel", "\n", ", ", ". ", "0123", "hello world"};
  std::string out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
    out += ' ';
  }
  out.resize(size);
  return out;
}

inline std::string BinaryInput(size_t size, uint32_t seed) {
  std::string out;
  uint32_t x = seed;
  for (uint32_t i = 0; out.size() < size; ++i) {
    x = x * 1664525u + 1013904223u;
    uint8_t rec[16] = {0xE8,
                       static_cast<uint8_t>(i),
                       static_cast<uint8_t>(i >> 8),
                       0,
                       0,
                       0x8B,
                       0x45,
                       static_cast<uint8_t>(x >> 28),
                       static_cast<uint8_t>((x >> 24) & 0x3),
                       0,
                       0,
                       0,
                       static_cast<uint8_t>(i * 4),
                       static_cast<uint8_t>(i >> 6),
                       0x90,
                       0xC3};
    out.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  out.resize(size);
  return out;
}

inline std::string RunInput() {
  std::string out(200000, 'a');
  out += "xyz";
  out += std::string(70000, 'b');
  for (int i = 0; i < 10000; ++i) out += "ab";
  out += std::string(1, 'a');
  return out;
}

inline std::string MixedLargeInput() {
  std::string text = TextInput(800000, 7);
  std::string out = text;
  out += RandomBytes(300000, 11);
  out += BinaryInput(600000, 5);
  out += text;  // matches at distances far beyond 64 KiB
  return out;
}

struct Encoded {
  io::Status result;
  std::string stream;      // the raw range-coded stream
  std::string aloneFile;   // the same with the 13-byte header (properties, size or all ones)
  uint32_t blocks = 0;
};
inline Encoded Encode(const std::string& input, const Props& props, uint32_t pieceLimit = 0) {
  Encoded e;
  CLzmaEncoder enc;
  e.result = enc.SetCoderProperties(props.ids.data(), props.values.data(), static_cast<uint32_t>(props.ids.size()));
  if (!e.result.ok()) return e;
  PieceSource source(input, pieceLimit);
  io::StringSink sink;
  e.result = enc.Code(&source, &sink);
  e.stream = sink.bytes;
  e.blocks = enc.BlockCount();
  io::StringSink header;
  enc.WriteCoderProperties(&header);
  e.aloneFile = header.bytes;
  uint64_t size = enc.WriteEndMarker() ? ~0ull : input.size();
  for (int i = 0; i < 8; ++i) e.aloneFile += static_cast<char>(size >> (8 * i));
  e.aloneFile += e.stream;
  return e;
}

// Decodes every (name, encoded) pair with the lzma module and compares it with its original.
struct OracleCase {
  std::string name;
  std::string aloneFile;
  std::string original;
};

// Empty string when all decode to their originals, else the oracle's report.
inline std::string OracleFailures(const std::vector<OracleCase>& cases) {
  TempDir dir;
  std::string args;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string enc = dir / (cases[i].name + ".lzma");
    std::string orig = dir / (cases[i].name + ".orig");
    WriteFile(enc, cases[i].aloneFile);
    WriteFile(orig, cases[i].original);
    args += " " + Quote(enc) + " " + Quote(orig);
  }
  std::string script = SourceDir() + "/tests/codecs/check_lzma_alone.py";
  CommandResult r = Run(SystemPython() + " " + Quote(script) + args);
  return r.exitCode == 0 ? std::string() : r.out;
}

}  // namespace kestrel::test::lzma
