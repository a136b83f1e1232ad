// Inputs, encoding helpers and the lzma-module oracle shared by the LZMA encoder tests.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sevenzip/engine/lzma_encoder.h"

namespace kestrel::test::lzma {

using sevenzip::CoderPropValue;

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
std::string TextInput(size_t size, uint32_t seed);
std::string BinaryInput(size_t size, uint32_t seed);
std::string RunInput();
std::string MixedLargeInput();

struct Encoded {
  sevenzip::HResult result = 0;
  std::string stream;      // the raw range-coded stream
  std::string aloneFile;   // the same with the 13-byte header (properties, size or all ones)
  uint32_t blocks = 0;
};
Encoded Encode(const std::string& input, const Props& props, uint32_t pieceLimit = 0);

// Decodes every (name, encoded) pair with the lzma module and compares it with its original.
struct OracleCase {
  std::string name;
  std::string aloneFile;
  std::string original;
};
// Empty string when all decode to their originals, else the oracle's report.
std::string OracleFailures(const std::vector<OracleCase>& cases);

}  // namespace kestrel::test::lzma
