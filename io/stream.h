// The byte vocabulary: a source read in order, a sink written in order, and a random-access
// input (an archive file, or memory) with range sources over it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/progress.h"
#include "io/status.h"

namespace kestrel::io {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes: the count, 0 at the end of the input, or -1 on a failure.
  virtual int64_t Read(void* buffer, size_t size) = 0;
  // Passes over up to `size` bytes, counted as Read counts them; a source that holds its bytes
  // already passes over them without copying.
  virtual int64_t Skip(uint64_t size);
  // Why the last Read returned -1 (a decoding source names the damage).
  virtual Status Failure() const { return Damaged("read error"); }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all `size` bytes; false when they could not be written (the writer stops).
  virtual bool Write(const void* data, size_t size) = 0;
};

// Reads until `size` bytes or the end: the count, or -1 on a failure.
int64_t ReadFull(ByteSource& source, void* buffer, size_t size);
// Copies a source into a sink to its end, or `limit` bytes, reporting the bytes to `progress`.
// Ok at the end or the limit; stopped, write-failed or the source's failure otherwise.
Status Copy(ByteSource& source, ByteSink& sink, const ProgressFn& progress = {}, uint64_t limit = UINT64_MAX);

// An archive or image that is read by offset.
class RandomAccessInput {
 public:
  virtual ~RandomAccessInput() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the input; -1 on a read error.
  virtual int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const = 0;
  // Exactly `size` bytes at `offset`, or false.
  bool ReadExactAt(uint64_t offset, void* buffer, size_t size) const {
    return ReadAt(offset, buffer, size) == int64_t(size);
  }
};

// Serves small reads (a library walking headers a field at a time) from one larger read of the
// input around them; larger reads go straight to the input.
class ReadWindow {
 public:
  static constexpr size_t kSmallRead = 4096, kWindow = 64 * 1024;
  // A smaller window suits headers that lie far apart (each costs one read of it).
  explicit ReadWindow(size_t window = kWindow) : size_(window) {}
  int64_t ReadAt(const RandomAccessInput& input, uint64_t offset, void* buffer, size_t size);

 private:
  size_t size_;
  std::string window_;
  uint64_t start_ = 0;
};

// A source file that was packed at `size` bytes and still holds a byte past them grew while it
// was read: what went in is no longer the file. Every writer asks this once the bytes it took
// are read, and names the file as changed instead of storing it cut.
bool GrewPast(int fd, uint64_t size);

// A regular file opened read-only; owns its descriptor.
class InputFile : public RandomAccessInput {
 public:
  InputFile() = default;
  explicit InputFile(const std::string& path) { Open(path); }
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False when the path cannot be opened or is not a regular file.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const override { return size_; }
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const override;
  // After the file's Size() bytes were read: whether it holds more now (see GrewPast).
  bool Grew() const { return GrewPast(fd_, size_); }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Bytes in memory as a random-access input; owns a copy unless built over a view.
class MemoryInput : public RandomAccessInput {
 public:
  explicit MemoryInput(std::string bytes) : owned_(std::move(bytes)), view_(owned_) {}
  explicit MemoryInput(std::vector<uint8_t> bytes)
      : owned_(bytes.begin(), bytes.end()), view_(owned_) {}
  static MemoryInput Over(std::string_view view) { return MemoryInput(view, 0); }
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput(MemoryInput&& other) noexcept;
  uint64_t Size() const override { return view_.size(); }
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const override;

 private:
  MemoryInput(std::string_view view, int) : view_(view) {}
  std::string owned_;
  std::string_view view_;
};

// The bytes of a random-access input between `offset` and `offset + length` (clipped to it),
// read in order.
class RangeSource : public ByteSource {
 public:
  RangeSource(const RandomAccessInput& input, uint64_t offset, uint64_t length = UINT64_MAX);
  int64_t Read(void* buffer, size_t size) override;
  uint64_t Position() const { return pos_; }
  uint64_t Remaining() const { return end_ - pos_; }

 private:
  const RandomAccessInput& input_;
  uint64_t pos_, end_;
};

// Bytes in memory, read in order; the memory must outlive the source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  MemorySource(const void* data, size_t size) : data_(static_cast<const char*>(data), size) {}
  int64_t Read(void* buffer, size_t size) override;
  size_t Remaining() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Collects what is written.
class StringSink : public ByteSink {
 public:
  bool Write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
    return true;
  }
  std::string bytes;
};

// Counts what is written and drops it (sizes known only by decoding).
class CountingSink : public ByteSink {
 public:
  bool Write(const void*, size_t size) override {
    count += size;
    return true;
  }
  uint64_t count = 0;
};

// Writes to a descriptor the caller owns.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(const void* data, size_t size) override;

 private:
  int fd_;
};

}  // namespace kestrel::io
