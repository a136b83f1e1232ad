/*
 * Wraps POSIX memory and file calls for the engine and splits quoted text into tokens. The input
 * buffer takes its block from the mmap allocator and fills it through ReadFully, which loops over
 * Read. A buffer needs Create and SetStream before its first byte is read, and Init whenever it
 * starts on another stream. File failures come back as false, while a failed text conversion
 * throws an int.
 */
#include "sevenzip/engine/support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/codepage.h"
#include "platform/fs.h"

namespace kestrel::sevenzip {
namespace {
// Big blocks carry their mapping size in front of the data.
constexpr size_t kBigHeader = 64;
}  // namespace

void* AllocMemory(size_t size) { return size ? std::malloc(size) : nullptr; }
void FreeMemory(void* block) { std::free(block); }

// The size check keeps the added header from wrapping round. A request for 100 bytes maps 164, and
// the caller gets the address 64 bytes in, so the block must go back through FreeBigBlock and not
// FreeMemory.
void* AllocBigBlock(size_t size) {
  if (size == 0 || size > SIZE_MAX - kBigHeader) return nullptr;
  size_t total = size + kBigHeader;
  void* p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  *static_cast<size_t*>(p) = total;
  return static_cast<uint8_t*>(p) + kBigHeader;
}

void FreeBigBlock(void* block) {
  if (!block) return;
  uint8_t* base = static_cast<uint8_t*>(block) - kBigHeader;
  ::munmap(base, *reinterpret_cast<size_t*>(base));
}

bool CWin32File::OpenRead(const std::string& path) {
  Close();
  // Only regular files are read: a pipe's open would wait for a writer, a device never ends.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the file judged is the very
  // one that will be read.
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  return fd_ >= 0;
}

bool CWin32File::Create(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  return fd_ >= 0;
}

bool CWin32File::Close() {
  // Closing an unopened file succeeds, so OpenRead, Create and the destructor can call this
  // without asking first.
  if (fd_ < 0) return true;
  if (::close(fd_) != 0 && errno != EINTR) return false;
  fd_ = -1;
  return true;
}

bool CWin32File::Seek(int64_t distance, Origin origin, uint64_t* newPosition) {
  off_t r = ::lseek(fd_, off_t(distance), int(origin));
  if (r < 0) return false;
  if (newPosition) *newPosition = uint64_t(r);
  return true;
}

bool CWin32File::GetPosition(uint64_t& position) { return Seek(0, kCurrent, &position); }

bool CWin32File::GetSize(uint64_t& size) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  size = uint64_t(st.st_size);
  return true;
}

bool CWin32File::GetFileInfo(FileInfo& info) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  info.size = uint64_t(st.st_size);
  info.modified = int64_t(st.st_mtime);
  info.mode = st.st_mode;
  info.links = uint64_t(st.st_nlink);
  info.index = uint64_t(st.st_ino);
  return true;
}

// True with `got` at 0 means the end of the file. A request for 10 MiB yields at most 4 MiB, so
// callers wanting it all use ReadFully.
bool CWin32File::Read(void* data, size_t size, size_t& got) {
  got = 0;
  size = std::min(size, kMaxChunk);
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    got = size_t(n);
    return true;
  }
}

bool CWin32File::ReadFully(void* data, size_t size, size_t& total) {
  total = 0;
  while (total < size) {
    size_t got = 0;
    if (!Read(static_cast<uint8_t*>(data) + total, size - total, got)) return false;
    if (got == 0) break;
    total += got;
  }
  return true;
}

// May write less than asked, through the chunk limit or a short write; the caller must go on from
// `written`.
bool CWin32File::Write(const void* data, size_t size, size_t& written) {
  written = 0;
  size = std::min(size, kMaxChunk);
  for (;;) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written = size_t(n);
    return true;
  }
}

bool CInputBuffer::Create(size_t size) {
  if (size == 0) size = 1;
  // A block of the right size is kept along with its read position, so reuse for a new stream
  // depends on Init.
  if (block_ && blockSize_ == size) return true;
  Free();
  block_ = static_cast<uint8_t*>(AllocBigBlock(size));
  blockSize_ = block_ ? size : 0;
  cur_ = end_ = block_;
  return block_ != nullptr;
}

void CInputBuffer::Free() {
  FreeBigBlock(block_);
  block_ = cur_ = end_ = nullptr;
  blockSize_ = 0;
}

void CInputBuffer::Init() {
  processed_ = 0;
  // With both pointers at the start the buffer counts as used up, and the first ReadByte fetches a
  // block.
  cur_ = end_ = block_;
  eos_ = false;
}

bool CInputBuffer::ReadBlock() {
  if (eos_) return false;
  // Bank the consumed bytes before `cur_` goes back to the start, so GetProcessedSize stays
  // continuous. With a 64-byte block and a 100-byte file, `processed_` is 64 after the second fill
  // and 100 once the end is met.
  processed_ += uint64_t(cur_ - block_);
  size_t got = 0;
  bool ok = file_ && file_->ReadFully(block_, blockSize_, got);
  cur_ = block_;
  end_ = block_ + (ok ? got : 0);
  if (end_ == block_) eos_ = true;
  return end_ != block_;
}

uint8_t CInputBuffer::ReadByteFromNewBlock() {
  // 0xFF can also be real data; only IsEndOfStream tells the two apart.
  if (!ReadBlock()) return 0xFF;
  return *cur_++;
}

void CreateFolderPath(const std::string& path) { fs::CreateFolders(path); }

std::u16string ConvertToWide(std::string_view bytes, int codePage) {
  // Empty input leaves early, so an empty result further down can only mean a failed conversion.
  if (bytes.empty()) return {};
  std::u16string out = cp::Utf8ToUtf16(cp::ToUtf8(bytes, codePage));
  if (out.empty()) throw 282228;
  return out;
}

std::string ConvertToNarrow(std::u16string_view text, int codePage) {
  if (text.empty()) return {};
  std::string out = cp::FromUtf8(cp::Utf16ToUtf8(text), codePage);
  if (out.empty()) throw 282229;
  return out;
}

const SplitOptions kSplitSpace{u' ', u'"', 0, true, true, false};
const SplitOptions kSplitSemicolon{u';', u'"', 0, false, true, false};
const SplitOptions kSplitTab{u'\t', u'"', 0, false, true, false};

size_t CStringListSplitter::Split(std::u16string_view text, const SplitOptions& o) {
  tokens_.clear();
  const size_t n = text.size();
  if (n == 0) return 0;
  size_t i = 0;
  bool inQuotes = false, lastWasSeparator = false;
  // An opening quote is dropped here whatever `keepQuotes` says. With kSplitSpace, "a b" c gives
  // the two tokens a b and c.
  if (text[0] == o.quote && n > 1) {
    i = 1;
    inQuotes = true;
  }
  for (;;) {
    if (i == n) {
      if (lastWasSeparator && !o.noTrailingEmptyToken) tokens_.emplace_back();
      return tokens_.size();
    }
    std::u16string token;
    for (;;) {
      bool copy = true;
      size_t escapes = 0;
      if (o.escape && text[i] == o.escape) {
        while (i < n && text[i] == o.escape) ++escapes, ++i;
      }
      if (i < n && text[i] == o.quote) {
        // An even run of escapes leaves the quote active, an odd one makes it literal, and half
        // the run is kept either way: two escapes give one and a working quote, three give one and
        // a literal quote. Escapes not followed by a quote are all kept.
        if (escapes % 2 == 0) {
          if (inQuotes && i + 1 < n && text[i + 1] == o.quote)
            ++i;  // the second of two quotes is taken literally
          else
            copy = o.keepQuotes;
          inQuotes = !inQuotes;
        }
        escapes /= 2;
      }
      token.append(escapes, o.escape);
      if (i == n) break;
      if (!inQuotes && text[i] == o.separator) {
        ++i;
        // Without collapsing, each separator ends a token, so a;;b gives a, an empty token and b.
        if (o.collapseSeparators)
          while (i < n && text[i] == o.separator) ++i;
        lastWasSeparator = true;
        break;
      }
      if (copy) token += text[i];
      ++i;
      lastWasSeparator = false;
      if (i == n) break;
    }
    tokens_.push_back(std::move(token));
  }
}

}  // namespace kestrel::sevenzip
