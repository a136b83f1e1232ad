// Test-only: finds the one packed stream of a 7z archive with a plain header, one folder and one
// coder, so that a codec can be checked against archives made by the oracle tools.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::test {

// The fields are filled while the header is being read, so they mean something only after
// FindSingleCoderStream returned true; a failure midway leaves some of them set.
struct SingleCoderStream {
  uint64_t offset = 0;  // of the packed stream in the archive file
  uint64_t packSize = 0;
  uint64_t unpackSize = 0;
  std::vector<uint8_t> method;
  std::vector<uint8_t> properties;
};

namespace single_coder {

// Holds a reference, so the vector must outlive the reader. Number, Le and Expect all read through
// Byte, whose bounds check turns a short header into an exception.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t pos;
  uint8_t Byte() {
    if (pos >= bytes.size()) throw std::runtime_error("header ends early");
    return bytes[pos++];
  }
  // The leading one bits of the first byte tell how many bytes follow, low byte first; the bits
  // below the first zero bit become the top of the value. For 81 02 one byte follows: 0x02 | (0x01
  // << 8) = 258. A first byte of FF takes eight bytes and leaves through the last return.
  uint64_t Number() {
    uint8_t first = Byte();
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((first & mask) == 0) return value | (uint64_t(first & (mask - 1)) << (8 * i));
      value |= uint64_t(Byte()) << (8 * i);
    }
    return value;
  }
  // n must not exceed 8, or the shift would pass the width of the result.
  uint64_t Le(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(Byte()) << (8 * i);
    return v;
  }
  void Expect(uint8_t id, const char* what) {
    if (Byte() != id) throw std::runtime_error(std::string("expected ") + what);
  }
};

}  // namespace single_coder

// False (with a reason) for anything but the simple layout above.
inline bool FindSingleCoderStream(const std::string& archive, SingleCoderStream& out, std::string& why) {
  // A file that cannot be opened gives an empty vector, which the size check below refuses.
  std::ifstream in(archive, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    if (file.size() < 32 || file[0] != '7' || file[1] != 'z') throw std::runtime_error("not a 7z archive");
    single_coder::Reader start{file, 12};
    uint64_t nextOffset = start.Le(8);
    uint64_t nextSize = start.Le(8);
    if (32 + nextOffset + nextSize > file.size()) throw std::runtime_error("header outside the file");
    single_coder::Reader r{file, static_cast<size_t>(32 + nextOffset)};
    // Looks without moving pos, so that this case gets its own reason instead of "expected
    // header".
    if (file[r.pos] == 0x17) throw std::runtime_error("packed header");
    r.Expect(0x01, "header");
    r.Expect(0x04, "main streams");
    r.Expect(0x06, "pack info");
    uint64_t packPos = r.Number();
    if (r.Number() != 1) throw std::runtime_error("more than one packed stream");
    r.Expect(0x09, "pack sizes");
    out.packSize = r.Number();
    for (uint8_t id = r.Byte(); id != 0; id = r.Byte()) {
      if (id != 0x0A) throw std::runtime_error("unexpected pack info item");
      // A nonzero first byte means every checksum is present and no bit mask follows; otherwise
      // the mask's high bit stands for the one stream.
      bool defined = r.Byte() != 0 || (r.Byte() & 0x80) != 0;
      if (defined) r.Le(4);
    }
    r.Expect(0x07, "unpack info");
    r.Expect(0x0B, "folders");
    if (r.Number() != 1) throw std::runtime_error("more than one folder");
    if (r.Byte() != 0) throw std::runtime_error("external folders");
    if (r.Number() != 1) throw std::runtime_error("more than one coder");
    uint8_t flags = r.Byte();
    // The low four bits of the flags give the length of the method id and 0x20 announces
    // properties: 0x23 means three id bytes, then a property size and its bytes.
    if (flags & 0x10) throw std::runtime_error("complex coder");
    out.method.clear();
    for (int i = 0; i < (flags & 0x0F); ++i) out.method.push_back(r.Byte());
    out.properties.clear();
    if (flags & 0x20) {
      uint64_t n = r.Number();
      for (uint64_t i = 0; i < n; ++i) out.properties.push_back(r.Byte());
    }
    // One simple coder has one input and one output, so no stream bindings precede the sizes and
    // there is a single size to read.
    r.Expect(0x0C, "unpack sizes");
    out.unpackSize = r.Number();
    // Pack positions count from the end of the 32-byte start header.
    out.offset = 32 + packPos;
    if (out.offset + out.packSize > 32 + nextOffset) throw std::runtime_error("packed stream outside the data");
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
  return true;
}

}  // namespace kestrel::test
