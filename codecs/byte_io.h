// Byte sources and sinks that decoders read from and write to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrel {

class IByteSource {
 public:
  virtual ~IByteSource() = default;
  // Reads up to `size` bytes; returns how many were read (0 at the end or on an error).
  virtual size_t Read(void* buffer, size_t size) = 0;
};

class IByteSink {
 public:
  virtual ~IByteSink() = default;
  // Writes all bytes; false on a failure (the caller stops).
  virtual bool Write(const void* data, size_t size) = 0;
};

// A source over a memory block.
class MemoryByteSource : public IByteSource {
 public:
  MemoryByteSource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  size_t Read(void* buffer, size_t size) override;
  size_t Remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A sink that appends to a string.
class StringByteSink : public IByteSink {
 public:
  bool Write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
    return true;
  }
  std::string out;
};

// A source over an open file, limited to `limit` bytes from the current position.
class FileByteSource : public IByteSource {
 public:
  FileByteSource(std::FILE* file, uint64_t limit = UINT64_MAX) : file_(file), left_(limit) {}
  size_t Read(void* buffer, size_t size) override;
  bool Failed() const { return failed_; }

 private:
  std::FILE* file_;
  uint64_t left_;
  bool failed_ = false;
};

}  // namespace kestrel
