// Small building blocks of the 7z engine: memory blocks, the file object, the read-ahead input
// buffer, folder creation, code-page conversions, the command-line splitter and the record array.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::sevenzip {

// C heap blocks; size 0 gives null.
void* AllocMemory(size_t size);
void FreeMemory(void* block);
// Large blocks straight from the kernel (mmap); size 0 gives null.
void* AllocBigBlock(size_t size);
void FreeBigBlock(void* block);

struct FileInfo {
  uint64_t size = 0;
  int64_t modified = 0;  // Unix seconds
  uint32_t mode = 0;
  uint64_t links = 0;
  uint64_t index = 0;    // inode
};

// An owned file descriptor with whole-transfer helpers (each call moves at most 4 MiB).
class CWin32File {
 public:
  enum Origin { kBegin = SEEK_SET, kCurrent = SEEK_CUR, kEnd = SEEK_END };
  static constexpr size_t kMaxChunk = size_t(4) << 20;

  CWin32File() = default;
  ~CWin32File() { Close(); }
  CWin32File(const CWin32File&) = delete;
  CWin32File& operator=(const CWin32File&) = delete;

  // False for anything but a regular file.
  bool OpenRead(const std::string& path);
  // Creates or truncates; never follows a symlink at the final component.
  bool Create(const std::string& path);
  void Attach(int fd) { Close(); fd_ = fd; }
  int Handle() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  bool Close();
  bool Seek(int64_t distance, Origin origin, uint64_t* newPosition = nullptr);
  bool GetPosition(uint64_t& position);
  bool GetSize(uint64_t& size);
  bool GetFileInfo(FileInfo& info);
  bool Read(void* data, size_t size, size_t& got);
  // Repeats Read until `size` bytes or the end of the file; false at the first failing read.
  bool ReadFully(void* data, size_t size, size_t& total);
  bool Write(const void* data, size_t size, size_t& written);

 private:
  int fd_ = -1;
};

// Read-ahead byte buffer over a CWin32File; past the end every byte reads as 0xFF.
class CInputBuffer {
 public:
  CInputBuffer() = default;
  ~CInputBuffer() { Free(); }
  CInputBuffer(const CInputBuffer&) = delete;
  CInputBuffer& operator=(const CInputBuffer&) = delete;

  bool Create(size_t size);
  void Free();
  void SetStream(CWin32File* file) { file_ = file; }
  void Init();
  bool ReadBlock();
  uint8_t ReadByte() { return cur_ < end_ ? *cur_++ : ReadByteFromNewBlock(); }
  uint8_t ReadByteFromNewBlock();
  uint64_t GetProcessedSize() const { return processed_ + uint64_t(cur_ - block_); }
  bool IsEndOfStream() const { return eos_; }

 private:
  uint8_t* cur_ = nullptr;
  uint8_t* end_ = nullptr;
  uint8_t* block_ = nullptr;
  CWin32File* file_ = nullptr;
  uint64_t processed_ = 0;
  size_t blockSize_ = 0;
  bool eos_ = false;
};

// Creates every folder along a path, the last component included; failures are passed over.
void CreateFolderPath(const std::string& path);

// Legacy code-page bytes to UTF-16 and back. A conversion that yields nothing from a non-empty
// input throws an int: 282228 (to UTF-16) or 282229 (to the code page).
std::u16string ConvertToWide(std::string_view bytes, int codePage);
std::string ConvertToNarrow(std::u16string_view text, int codePage);

struct SplitOptions {
  char16_t separator;
  char16_t quote = u'"';
  char16_t escape = 0;          // 0: none
  bool collapseSeparators = false;
  bool noTrailingEmptyToken = true;
  bool keepQuotes = false;
};
extern const SplitOptions kSplitSpace;      // ' ', separators collapsed
extern const SplitOptions kSplitSemicolon;  // ';'
extern const SplitOptions kSplitTab;        // '\t'

// Splits a command-line style text into tokens (quotes group, doubled quotes give a quote).
class CStringListSplitter {
 public:
  size_t Split(std::u16string_view text, const SplitOptions& options);
  size_t Count() const { return tokens_.size(); }
  const std::u16string& operator[](size_t i) const { return tokens_[i]; }
  const std::vector<std::u16string>& Tokens() const { return tokens_; }

 private:
  std::vector<std::u16string> tokens_;
};

// Growable array of plain records with the engine's growth rule.
template <typename T>
class CRecordVector {
 public:
  CRecordVector() = default;
  ~CRecordVector() { std::free(items_); }
  CRecordVector(const CRecordVector&) = delete;
  CRecordVector& operator=(const CRecordVector&) = delete;

  size_t Size() const { return count_; }
  size_t Capacity() const { return capacity_; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }

  void Reserve(size_t n) {
    if (capacity_ >= n) return;
    T* p = static_cast<T*>(std::malloc(n * sizeof(T)));
    if (!p) throw std::bad_alloc();
    if (count_) std::memcpy(static_cast<void*>(p), items_, count_ * sizeof(T));
    std::free(items_);
    items_ = p;
    capacity_ = n;
  }
  void ReserveOnePlus() {
    if (count_ != capacity_) return;
    size_t delta = capacity_ > 64 ? capacity_ / 2 : capacity_ > 8 ? 8 : 4;
    Reserve(capacity_ + delta);
  }
  size_t Add(const T& item) {
    ReserveOnePlus();
    items_[count_] = item;
    return count_++;
  }
  void Delete(size_t index, size_t num = 1) {
    if (index >= count_) return;
    if (num > count_ - index) num = count_ - index;
    if (num == 0) return;
    std::memmove(static_cast<void*>(items_ + index), items_ + index + num, (count_ - index - num) * sizeof(T));
    count_ -= num;
  }
  void DeleteFrom(size_t index) { Delete(index, count_ > index ? count_ - index : 0); }
  void Clear() { Delete(0, count_); }

 private:
  T* items_ = nullptr;
  size_t capacity_ = 0;
  size_t count_ = 0;
};

}  // namespace kestrel::sevenzip
