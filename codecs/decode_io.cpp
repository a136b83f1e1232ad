/*
 * Reads bytes from a window of a regular file or from memory and writes them to a descriptor,
 * repeating calls that a signal interrupted. FileSource counts down the window's unread bytes, so
 * Read stops at its end even where the file goes on.
 */
#include "codecs/decode_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrel {

bool FileSource::Open(const std::string& path, uint64_t offset, uint64_t length) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  fileSize_ = static_cast<uint64_t>(st.st_size);
  if (offset > fileSize_ || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    Close();
    return false;
  }
  // Clips the default length too: a 100-byte file opened at 30 leaves 70. Subtracting avoids the
  // overflow that offset + length could give.
  remaining_ = std::min(length, fileSize_ - offset);
  return true;
}

void FileSource::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  remaining_ = 0;
}

int64_t FileSource::Read(uint8_t* buffer, size_t size) {
  if (fd_ < 0) return -1;
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
  if (want == 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    remaining_ -= static_cast<uint64_t>(n);
    return n;
  }
}

int64_t MemorySource::Read(uint8_t* buffer, size_t size) {
  size_t n = std::min(size, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return static_cast<int64_t>(n);
}

bool FdSink::Write(const uint8_t* data, size_t size) {
  // write may take only part of the data, so the loop goes on behind it; a result of 0 counts as
  // failure, or the loop could spin.
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kestrel
