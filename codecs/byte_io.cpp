/*
 * Reads from memory or a file without passing the source's limit; a zero return can mean the end
 * or a file error, which failed_ tells apart.
 */
#include "codecs/byte_io.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

size_t MemoryByteSource::Read(void* buffer, size_t size) {
  size_t n = std::min(size, size_ - pos_);
  if (n) std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  return n;
}

size_t FileByteSource::Read(void* buffer, size_t size) {
  size_t want = size_t(std::min<uint64_t>(size, left_));
  if (want == 0) return 0;
  size_t n = std::fread(buffer, 1, want, file_);
  if (n < want && std::ferror(file_)) failed_ = true;
  left_ -= n;
  return n;
}

}  // namespace kestrel
