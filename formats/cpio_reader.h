// Walks a cpio stream (ASCII "newc", "crc" and "odc" headers) member by member.
#pragma once
#include <cstdint>
#include <string>

#include "io/stream.h"

namespace kestrel::formats {

struct CpioEntry {
  std::string name;  // name bytes as stored (no conversion)
  uint32_t mode = 0;
  uint64_t size = 0;
  int64_t mtime = 0;  // Unix seconds
  // newc and crc: what ties the names of one hard-linked file together (its data comes once,
  // with one of them; the others have none).
  bool newc = false;
  uint32_t inode = 0, links = 0, devMajor = 0, devMinor = 0;
  bool IsFolder() const { return (mode & 0170000) == 0040000; }
  bool IsRegular() const { return (mode & 0170000) == 0100000 || (mode & 0170000) == 0; }
  bool IsSymlink() const { return (mode & 0170000) == 0120000; }
};

class CCpioReader {
 public:
  enum Result { kEntry, kEnd, kError };
  explicit CCpioReader(io::ByteSource& source) : src_(source) {}

  // The next member's header; its data is left for ReadData. kEnd at the trailer; kError with
  // Failure() saying why.
  Result Next(CpioEntry& entry);
  // The current member's data to `sink` (or passed over when null), each piece reported to
  // `progress`. A sink that refuses still leaves the stream at the next header. Data written
  // whole is checked against the crc format's checksum: a mismatch is damage.
  io::Status ReadData(io::ByteSink* sink, const io::ProgressFn& progress = {});
  const io::Status& Failure() const { return failure_; }

 private:
  bool ReadExact(void* buffer, size_t size, const char* cutShort);
  Result Fail(io::Status status);
  static bool ParseHex(const char* p, uint32_t& out);
  static bool ParseOctal(const char* p, int width, uint64_t& out);

  io::ByteSource& src_;
  io::Status failure_;
  uint64_t pendingData_ = 0;  // data of the current member not yet read
  bool checked_ = false;      // the current member has a checksum (a regular file in crc format)
  uint32_t checksum_ = 0;
  bool ended_ = false;
};

}  // namespace kestrel::formats
