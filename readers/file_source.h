// A file read by offset, a byte source over a range of it, a memory sink, and the progress
// callback the decoders share.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "readers/byte_io.h"

namespace kestrel::io {

// Progress and cancellation in one call: told how many input bytes were consumed since the last
// call; returns false to stop. A pause is the callback waiting before it returns.
using ProgressFn = std::function<bool(uint64_t consumedBytes)>;

// A read-only regular file with positioned reads; owns the descriptor.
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
  size_t Read(void* buffer, size_t size) override;

 private:
  const InputFile& file_;
  uint64_t pos_, end_;
};

class VectorSink : public IByteSink {
 public:
  bool Write(const void* data, size_t size) override {
    auto p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// A sink over a write function (the extraction frame's output).
class FunctionSink : public IByteSink {
 public:
  explicit FunctionSink(const std::function<bool(const void*, size_t)>& write) : write_(write) {}
  bool Write(const void* data, size_t size) override {
    written_ += size;
    return write_(data, size);
  }
  uint64_t Written() const { return written_; }

 private:
  const std::function<bool(const void*, size_t)>& write_;
  uint64_t written_ = 0;
};

}  // namespace kestrel::io
