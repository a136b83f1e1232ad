/*
 * Reads a range of a file by offset, with the range clipped to the file when it is set up.
 */
#include "codecs/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrel::io {

FileRangeSource::FileRangeSource(const RandomAccessInput& file, uint64_t offset, uint64_t length)
    : file_(file), pos_(std::min(offset, file.Size())) {
  // Compares with what is left after pos_, since pos_ + length could overflow for a huge length.
  end_ = length > file.Size() - pos_ ? file.Size() : pos_ + length;
}

size_t FileRangeSource::Read(void* buffer, size_t size) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, end_ - pos_));
  int64_t got = want ? file_.ReadAt(pos_, buffer, want) : 0;
  if (got <= 0) return 0;
  pos_ += uint64_t(got);
  return size_t(got);
}

}  // namespace kestrel::io
