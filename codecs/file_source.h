// A file read by offset, a byte source over a range of it, a memory sink, and the progress
// callback the decoders share.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/progress.h"
#include "io/stream.h"
#include "codecs/byte_io.h"

namespace kestrel::io {

// The bytes of a file between an offset and a length (clipped to the file).
class FileRangeSource : public IByteSource {
 public:
  FileRangeSource(const RandomAccessInput& file, uint64_t offset, uint64_t length);
  size_t Read(void* buffer, size_t size) override;

 private:
  const RandomAccessInput& file_;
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
