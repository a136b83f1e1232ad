/*
 * Reads a regular file by offset and serves a clipped range of it as a sequential source. Reads
 * use pread and so never move a shared file position, which lets several ranges work over one open
 * file; that file must outlive them.
 */
#include "readers/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrel::io {

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st {};
  // Opening a directory read-only succeeds, so the type has to be checked here.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

size_t InputFile::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (fd_ < 0 || offset >= size_) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // An error and an early end both just shorten the count, so callers must compare it with what
    // they asked for.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

FileRangeSource::FileRangeSource(const InputFile& file, uint64_t offset, uint64_t length)
    : file_(file), pos_(std::min(offset, file.Size())) {
  // Comparing with the room left avoids overflow in pos_ + length. In a 100-byte file, offset 90
  // and length 50 end at 100.
  end_ = length > file.Size() - pos_ ? file.Size() : pos_ + length;
}

size_t FileRangeSource::Read(void* buffer, size_t size) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, end_ - pos_));
  size_t got = want ? file_.ReadAt(pos_, buffer, want) : 0;
  pos_ += got;
  return got;
}

}  // namespace kestrel::io
