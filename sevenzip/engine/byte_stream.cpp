/*
 * Supplies the archive engine's inputs: positioned reads from a file or from memory, and a
 * sequential source over memory. A single ReadAt may come up short, so callers that need every
 * byte go through ReadExactAt, while ReadAll drains a sequential source under a size limit.
 */
#include "sevenzip/engine/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrel::sz {

bool ReadExactAt(IInStream& in, uint64_t offset, uint8_t* data, size_t size) {
  while (size > 0) {
    size_t got = 0;
    // Zero bytes without an error mean the end of the data, which is a failure here and would
    // otherwise loop forever.
    if (!in.ReadAt(offset, data, size, got) || got == 0) return false;
    offset += got;
    data += got;
    size -= got;
  }
  return true;
}

FileInStream::~FileInStream() { Close(); }

bool FileInStream::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Close also resets the size, so a refused file leaves the object as if it had never been
    // opened.
    Close();
    return false;
  }
  size_ = uint64_t(st.st_size);
  return true;
}

void FileInStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool FileInStream::ReadAt(uint64_t offset, uint8_t* data, size_t size, size_t& got) {
  got = 0;
  if (fd_ < 0) return false;
  // Reading at or past the end succeeds with got at 0; false is kept for real errors.
  if (offset >= size_) return true;
  size = size_t(std::min<uint64_t>(size, size_ - offset));
  for (;;) {
    ssize_t n = ::pread(fd_, data, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got = size_t(n);
    return true;
  }
}

bool MemoryInStream::ReadAt(uint64_t offset, uint8_t* data, size_t size, size_t& got) {
  got = 0;
  if (offset >= data_.size()) return true;
  got = size_t(std::min<uint64_t>(size, data_.size() - offset));
  std::memcpy(data, data_.data() + offset, got);
  return true;
}

SzResult MemorySource::Read(uint8_t* data, size_t size, size_t& got) {
  got = std::min(size, left_);
  if (got) std::memcpy(data, p_, got);
  p_ += got;
  left_ -= got;
  return kSzOk;
}

SzResult ReadAll(ByteSource& src, std::vector<uint8_t>& out, uint64_t limit) {
  out.clear();
  uint8_t buf[1 << 16];
  for (;;) {
    size_t got = 0;
    if (SzResult r = src.Read(buf, sizeof buf, got)) return r;
    if (got == 0) return kSzOk;
    // Tested before appending, so out never exceeds the limit. With a limit of 100000, one full
    // 65536-byte piece fits and a second fails, leaving the first in out.
    if (out.size() + got > limit) return kSzFail;
    out.insert(out.end(), buf, buf + got);
  }
}

}  // namespace kestrel::sz
