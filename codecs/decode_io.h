// Byte sources, byte sinks and the progress target that the stream decoders work through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// Where a decoder reads its input.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes read into `buffer` (at most `size`); 0 at the end of the input, -1 on a read error.
  virtual int64_t Read(uint8_t* buffer, size_t size) = 0;
};

// Where a decoder writes its output.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
};

// The one object a decoder reports to: the document while a list is built, a progress dialog
// while members are extracted or an archive is rebuilt.
class DecodeProgress {
 public:
  virtual ~DecodeProgress() = default;
  // Input bytes consumed since the last report.
  virtual void AddProgress(uint64_t bytes) = 0;
  // Polled between steps of work. A dialog waits here while paused and answers false once the
  // user has stopped the run; the document never stops a decode.
  virtual bool KeepGoing() { return true; }
};

// Reads a file, or `length` bytes of it from `offset` on (an embedded stream).
class FileSource : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override { Close(); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool Open(const std::string& path, uint64_t offset = 0, uint64_t length = UINT64_MAX);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int64_t Read(uint8_t* buffer, size_t size) override;
  // Size of the whole file (not of the window).
  uint64_t FileSize() const { return fileSize_; }

 private:
  int fd_ = -1;
  uint64_t fileSize_ = 0, remaining_ = 0;
};

// Reads from memory (headers, tests).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  int64_t Read(uint8_t* buffer, size_t size) override;

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Collects the output in a string.
class StringSink : public ByteSink {
 public:
  bool Write(const uint8_t* data, size_t size) override {
    text.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  std::string text;
};

// Counts the output and drops it (sizes that are known only by decoding).
class CountingSink : public ByteSink {
 public:
  bool Write(const uint8_t*, size_t size) override {
    count += size;
    return true;
  }
  uint64_t count = 0;
};

// Writes to an open descriptor that the caller owns.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(const uint8_t* data, size_t size) override;

 private:
  int fd_;
};

}  // namespace kestrel
