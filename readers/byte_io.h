// The small byte-source and byte-sink interfaces every decoder reads and writes through, with
// file and memory implementations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kestrel::io {

// Sequential input. Read returns the bytes delivered; 0 means the end (or a read error).
class IByteSource {
 public:
  virtual ~IByteSource() = default;
  virtual size_t Read(uint8_t* buffer, size_t size) = 0;
};

// Sequential output. Write returns false when the bytes could not all be stored.
class IByteSink {
 public:
  virtual ~IByteSink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  // Drops everything written so far, for a second attempt; false when the sink cannot.
  virtual bool Rewind() { return false; }
};

// Progress and cancellation in one call: told how many input bytes were consumed since the last
// call; returns false to stop. A pause is the callback waiting before it returns.
using ProgressFn = std::function<bool(uint64_t consumedBytes)>;

// A read-only file with positioned reads; the owner of the descriptor.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }
  // Reads up to `size` bytes at `offset`; fewer at the end of the file.
  size_t ReadAt(uint64_t offset, void* buffer, size_t size) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// The bytes of a file between an offset and a length (clipped to the file).
class FileRangeSource : public IByteSource {
 public:
  FileRangeSource(const InputFile& file, uint64_t offset, uint64_t length);
  size_t Read(uint8_t* buffer, size_t size) override;

 private:
  const InputFile& file_;
  uint64_t pos_, end_;
};

class MemorySource : public IByteSource {
 public:
  MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  size_t Read(uint8_t* buffer, size_t size) override;

 private:
  const uint8_t* data_;
  size_t size_, pos_ = 0;
};

class VectorSink : public IByteSink {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool Rewind() override {
    bytes.clear();
    return true;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace kestrel::io
