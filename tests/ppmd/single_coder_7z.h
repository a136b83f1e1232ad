// Test-only: finds the one packed stream of a 7z archive with a plain header, one folder and one
// coder, so that a codec can be checked against archives made by the oracle tools.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::test {

struct SingleCoderStream {
  uint64_t offset = 0;  // of the packed stream in the archive file
  uint64_t packSize = 0;
  uint64_t unpackSize = 0;
  std::vector<uint8_t> method;
  std::vector<uint8_t> properties;
};

// False (with a reason) for anything but the simple layout above.
bool FindSingleCoderStream(const std::string& archive, SingleCoderStream& out, std::string& why);

}  // namespace kestrel::test
