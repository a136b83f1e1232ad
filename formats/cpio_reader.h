// Walks a cpio stream (ASCII "newc", "crc" and "odc" headers) member by member.
#pragma once
#include <cstdint>
#include <string>

#include "codecs/byte_io.h"

struct CpioEntry {
  std::string name;      // name bytes as stored (no conversion)
  uint32_t mode = 0;
  uint64_t size = 0;
  int64_t mtime = 0;     // Unix seconds
  bool IsFolder() const { return (mode & 0170000) == 0040000; }
  bool IsRegular() const { return (mode & 0170000) == 0100000 || (mode & 0170000) == 0; }
  bool IsSymlink() const { return (mode & 0170000) == 0120000; }
};

class CCpioReader {
 public:
  enum Result { kEntry, kEnd, kError };
  explicit CCpioReader(kestrel::IByteSource& source) : src_(source) {}

  // The next member's header; its data is left for ReadData. kEnd at the trailer.
  Result Next(CpioEntry& entry);
  // The current member's data to `sink` (or skipped when null); false when the stream ends early
  // or the sink refuses.
  bool ReadData(kestrel::IByteSink* sink);
  const std::string& Error() const { return error_; }
  // Bytes read from the source so far.
  uint64_t Position() const { return pos_; }

 private:
  bool ReadExact(void* buffer, size_t size);
  bool Fail(const std::string& why);
  static bool ParseHex(const char* p, uint32_t& out);
  static bool ParseOctal(const char* p, int width, uint64_t& out);

  kestrel::IByteSource& src_;
  std::string error_;
  uint64_t pos_ = 0;
  uint64_t pendingData_ = 0;   // data of the current member not yet read
  uint32_t dataAlign_ = 1;
  bool ended_ = false;
};
