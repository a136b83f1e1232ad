// Reads the member table of an uncompressed tar file (ustar, GNU and pax forms).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

struct TarEntry {
  std::string name;          // UTF-8, '/' separated, leading and doubled slashes removed
  uint64_t headerOffset = 0; // of the member's own header block
  uint64_t size = 0;
  int64_t mtime = 0;         // Unix seconds, UTC
  bool isFolder = false;
  uint64_t DataOffset() const { return headerOffset + 512; }
};

class CTarReader {
 public:
  static constexpr uint64_t kBlock = 512;

  CTarReader() = default;
  virtual ~CTarReader() = default;

  // Counting pass: the number of blocks that look like headers (an upper bound of the listing);
  // 0 when the file cannot be read or holds none.
  int64_t CountEntries(const std::string& path);
  // Listing pass: fills the table with regular files, unknown types and folders (links, devices
  // and the GNU/pax name headers are not listed); returns the number filled.
  int64_t ReadEntries(int64_t count, const std::string& path, int codePage = 949);
  const std::vector<TarEntry>& Entries() const { return entries_; }
  // Set by ReadEntries when a header failed its checksum before the end-of-archive blocks, or a
  // member's data runs past the end of the file.
  bool Damaged() const { return damaged_; }
  uint64_t FileSize() const { return fileSize_; }

  // Header checksum: all 512 bytes with the checksum field counted as blanks.
  static uint32_t HeaderChecksum(const uint8_t* block, bool signedBytes);
  // Octal number of a numeric field (digits joined across blanks and NULs), or its base-256 form.
  static uint64_t ParseNumber(const uint8_t* field, size_t length);

 private:
  std::vector<TarEntry> entries_;
  bool damaged_ = false;
  uint64_t fileSize_ = 0;
};

}  // namespace kestrel
