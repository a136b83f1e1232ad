/*
 * Moves bytes between files, memory, sources and sinks under one convention: a positive count may
 * be short, 0 is the end and -1 a failure. Random-access inputs keep no position and clip each
 * read to their size; RangeSource adds a position on top of them. ReadFull and Copy loop over
 * short reads so that their callers need not.
 */
#include "io/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrel::io {

const char* CodeName(StatusCode code) {
  switch (code) {
    case StatusCode::kOk: return "ok";
    case StatusCode::kUnsupported: return "unsupported";
    case StatusCode::kEncrypted: return "encrypted";
    case StatusCode::kWrongPassword: return "wrong password";
    case StatusCode::kDamaged: return "damaged";
    case StatusCode::kTruncated: return "truncated";
    case StatusCode::kStopped: return "stopped";
    case StatusCode::kWriteFailed: return "write failed";
  }
  return "?";
}

// The fallback reads into a scratch buffer, so one call passes at most 16 KiB and a caller with
// further to go must loop.
int64_t ByteSource::Skip(uint64_t size) {
  char buffer[16 * 1024];
  return Read(buffer, size_t(std::min<uint64_t>(size, sizeof buffer)));
}

int64_t ReadFull(ByteSource& source, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    int64_t n = source.Read(static_cast<char*>(buffer) + done, size - done);
    // Bytes already placed in the buffer are not counted once a read fails.
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

Status Copy(ByteSource& source, ByteSink& sink, const ProgressFn& progress, uint64_t limit) {
  char buffer[64 * 1024];
  while (limit > 0) {
    int64_t n = source.Read(buffer, size_t(std::min<uint64_t>(sizeof buffer, limit)));
    if (n < 0) return source.Failure();
    if (n == 0) break;
    if (!sink.Write(buffer, size_t(n))) return WriteFailed();
    // The chunk is written before progress is asked, so a stop leaves it in the sink. With full
    // reads, a limit of 100000 takes 65536 bytes, then 34464.
    limit -= uint64_t(n);
    if (!Report(progress, uint64_t(n))) return Stopped();
  }
  return Ok();
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path) {
  Close();
  // Without O_NONBLOCK a FIFO's open waits for a writer, possibly for ever; the type is
  // checked on the descriptor before anything is read. The flag changes nothing for the
  // regular file that stays open, so it is left set (no fcntl calls per file).
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  // The size is fixed here: ReadAt clips to it even if the file grows, and Grew compares against
  // it.
  size_ = uint64_t(st.st_size);
  return true;
}

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

int64_t InputFile::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (fd_ < 0) return -1;
  if (offset >= size_) return 0;
  // Cannot wrap, as offset is below size_: 200 bytes asked at 900 of 1000 become 100.
  size = size_t(std::min<uint64_t>(size, size_ - offset));
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // the file shrank under us: the rest reads as the end
    done += size_t(n);
  }
  return int64_t(done);
}

// Probes the single byte at offset `size` without moving the descriptor's position; a read error
// counts as not grown.
bool GrewPast(int fd, uint64_t size) {
  char byte;
  for (;;) {
    ssize_t n = ::pread(fd, &byte, 1, off_t(size));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

MemoryInput::MemoryInput(MemoryInput&& other) noexcept {
  // Must be decided before the move. A short string keeps its characters inside the object, so
  // moving it changes their address and the view has to be set again; a view over outside memory
  // is kept as it is.
  bool ownsBytes = other.view_.data() == other.owned_.data();
  owned_ = std::move(other.owned_);
  view_ = ownsBytes ? std::string_view(owned_) : other.view_;
}

// The window does not record which input filled it, so one ReadWindow must stay with one input.
int64_t ReadWindow::ReadAt(const RandomAccessInput& input, uint64_t offset, void* buffer, size_t size) {
  if (size > std::min(kSmallRead, size_)) return input.ReadAt(offset, buffer, size);
  // The range must lie wholly inside the window, otherwise it is refilled starting at `offset`,
  // which favours forward walks. With 65536 bytes held from 0, a 16-byte read at 65530 refills
  // from 65530.
  if (offset < start_ || offset + size > start_ + window_.size()) {
    window_.resize(size_);
    int64_t got = input.ReadAt(offset, window_.data(), size_);
    if (got < 0) {
      // An emptied window makes the next read go back to the input instead of using a failed
      // buffer.
      window_.clear();
      return -1;
    }
    window_.resize(size_t(got));
    start_ = offset;
  }
  // Near the end of the input the refill is short, and so is the count returned.
  size = size_t(std::min<uint64_t>(size, start_ + window_.size() - offset));
  std::memcpy(buffer, window_.data() + (offset - start_), size);
  return int64_t(size);
}

int64_t MemoryInput::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (offset >= view_.size()) return 0;
  size = size_t(std::min<uint64_t>(size, view_.size() - offset));
  std::memcpy(buffer, view_.data() + offset, size);
  return int64_t(size);
}

RangeSource::RangeSource(const RandomAccessInput& input, uint64_t offset, uint64_t length)
    : input_(input), pos_(std::min(offset, input.Size())) {
  // Compared by subtraction because the default length of UINT64_MAX would wrap if added to pos_.
  // At offset 900 of 1000 it gives an end of 1000.
  end_ = length > input.Size() - pos_ ? input.Size() : pos_ + length;
}

int64_t RangeSource::Read(void* buffer, size_t size) {
  size_t want = size_t(std::min<uint64_t>(size, end_ - pos_));
  if (want == 0) return 0;
  int64_t n = input_.ReadAt(pos_, buffer, want);
  // A failed read leaves the position alone, so the same range can be tried again.
  if (n > 0) pos_ += uint64_t(n);
  return n;
}

int64_t MemorySource::Read(void* buffer, size_t size) {
  size = std::min(size, data_.size() - pos_);
  // An empty view may hold a null pointer, which memcpy must not be given even for no bytes.
  if (size) std::memcpy(buffer, data_.data() + pos_, size);
  pos_ += size;
  return int64_t(size);
}

bool FdSink::Write(const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero with bytes still to write counts as failure, or the loop might never end; a partial
    // write just continues from where it stopped.
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace kestrel::io
