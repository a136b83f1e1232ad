// Byte source and byte sink through which the LZMA encoder reads its input and writes its output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::sevenzip {

// Delivers the input in pieces. Returns false on a read failure; true with got 0 means the end.
class EncodeSource {
 public:
  virtual ~EncodeSource() = default;
  virtual bool Read(uint8_t* dest, uint32_t size, uint32_t& got) = 0;
};

// Takes the output. Returns false when not every byte could be written.
class EncodeSink {
 public:
  virtual ~EncodeSink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// A source over bytes in memory; `pieceLimit` caps each read (0: no cap), so callers can vary
// how the input is cut without changing what it holds.
class MemoryEncodeSource : public EncodeSource {
 public:
  explicit MemoryEncodeSource(std::string_view data, uint32_t pieceLimit = 0)
      : m_data(data), m_pieceLimit(pieceLimit) {}
  bool Read(uint8_t* dest, uint32_t size, uint32_t& got) override;

 private:
  std::string_view m_data;
  size_t m_pos = 0;
  uint32_t m_pieceLimit;
};

// A sink that appends to a byte string.
class StringEncodeSink : public EncodeSink {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    m_bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  const std::string& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

}  // namespace kestrel::sevenzip
