// The byte source and sink through which every 7z codec reads and writes, and the archive input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sevenzip/engine/engine_result.h"

namespace kestrel::sz {

// Sequential input. Read delivers up to `size` bytes; `got` 0 with kSzOk means the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual SzResult Read(uint8_t* data, size_t size, size_t& got) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// Random-access archive input (the open archive file, or memory in tests).
class IInStream {
 public:
  virtual ~IInStream() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the data; false on a read error.
  virtual bool ReadAt(uint64_t offset, uint8_t* data, size_t size, size_t& got) = 0;
};

// Reads exactly `size` bytes at `offset` or fails.
bool ReadExactAt(IInStream& in, uint64_t offset, uint8_t* data, size_t size);

// An archive file opened read-only (O_NOFOLLOW is not used: the user picked the archive).
class FileInStream : public IInStream {
 public:
  FileInStream() = default;
  ~FileInStream() override;
  FileInStream(const FileInStream&) = delete;
  FileInStream& operator=(const FileInStream&) = delete;
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint8_t* data, size_t size, size_t& got) override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

class MemoryInStream : public IInStream {
 public:
  explicit MemoryInStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  uint64_t Size() const override { return data_.size(); }
  bool ReadAt(uint64_t offset, uint8_t* data, size_t size, size_t& got) override;

 private:
  std::vector<uint8_t> data_;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  SzResult Read(uint8_t* data, size_t size, size_t& got) override;

 private:
  const uint8_t* p_;
  size_t left_;
};

class VectorSink : public ByteSink {
 public:
  std::vector<uint8_t> data;
  bool Write(const uint8_t* p, size_t n) override {
    data.insert(data.end(), p, p + n);
    return true;
  }
};

// Reads a source to its end into `out`, failing when it would exceed `limit` bytes.
SzResult ReadAll(ByteSource& src, std::vector<uint8_t>& out, uint64_t limit);

}  // namespace kestrel::sz
