/*
 * Builds repeatable test inputs, runs them through the LZMA encoder in memory, and has a Python
 * script check the results. The input builders depend on nothing but their arguments, so a failing
 * case can be repeated exactly. Encode wraps the raw stream as a standalone .lzma file, which
 * OracleFailures writes next to the original for the script to decode and compare.
 */
#include "tests/lzma_encoder/lzma_test_util.h"

#include "tests/support/test_support.h"

namespace kestrel::test::lzma {

using namespace sevenzip;

std::string TextInput(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the", "archive", "holds", "files", "and", "folders", "compressed",
                                       "with", "a", "dictionary", "of", "recent", "bytes", "window",
                                       "match", "literal", "distance", "length", "price", "state",
                                       "kestrel", "\n", ", ", ". ", "0123", "hello world"};
  std::string out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    // The word is picked from bits 16 and up, because the low bits of a generator modulo 2^32
    // repeat after short periods.
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
    out += ' ';
  }
  out.resize(size);
  return out;
}

std::string BinaryInput(size_t size, uint32_t seed) {
  std::string out;
  uint32_t x = seed;
  for (uint32_t i = 0; out.size() < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // Bytes 1 and 2 hold i in little-endian order, and bytes 12 and 13 hold i * 4: for i = 300
    // they are 2C 01 and B0 04. The seed affects just bytes 7 and 8, so neighbouring records stay
    // nearly alike.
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

std::string RunInput() {
  std::string out(200000, 'a');
  out += "xyz";
  out += std::string(70000, 'b');
  for (int i = 0; i < 10000; ++i) out += "ab";
  out += std::string(1, 'a');
  return out;
}

std::string MixedLargeInput() {
  std::string text = TextInput(800000, 7);
  std::string out = text;
  out += RandomBytes(300000, 11);
  out += BinaryInput(600000, 5);
  out += text;  // matches at distances far beyond 64 KiB
  return out;
}

Encoded Encode(const std::string& input, const Props& props, uint32_t pieceLimit) {
  Encoded e;
  CLzmaEncoder enc;
  e.result = enc.SetCoderProperties(props.ids.data(), props.values.data(), static_cast<uint32_t>(props.ids.size()));
  if (e.result != kResultOk) return e;
  MemoryEncodeSource source(input, pieceLimit);
  StringEncodeSink sink;
  e.result = enc.Code(&source, &sink);
  e.stream = sink.bytes();
  e.blocks = enc.BlockCount();
  StringEncodeSink header;
  enc.WriteCoderProperties(&header);
  e.aloneFile = header.bytes();
  // With an end marker the size field is all ones, meaning unknown; otherwise it is the input
  // length, low byte first, so 300 becomes 2C 01 and six zeros.
  uint64_t size = enc.WriteEndMarker() ? ~0ull : input.size();
  for (int i = 0; i < 8; ++i) e.aloneFile += static_cast<char>(size >> (8 * i));
  e.aloneFile += e.stream;
  return e;
}

std::string OracleFailures(const std::vector<OracleCase>& cases) {
  TempDir dir;
  std::string args;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Case names become file names, so they must be unique within one call or a later case
    // overwrites an earlier one.
    std::string enc = dir / (cases[i].name + ".lzma");
    std::string orig = dir / (cases[i].name + ".orig");
    WriteFile(enc, cases[i].aloneFile);
    WriteFile(orig, cases[i].original);
    args += " " + Quote(enc) + " " + Quote(orig);
  }
  std::string script = SourceDir() + "/tests/lzma_encoder/check_lzma_alone.py";
  CommandResult r = Run(SystemPython() + " " + Quote(script) + args);
  return r.exitCode == 0 ? std::string() : r.out;
}

}  // namespace kestrel::test::lzma
