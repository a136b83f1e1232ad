// Reads an uncompressed tar file (ustar, GNU and pax forms): the two passes over its header
// blocks, and the tar row's reader over them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/archive_reader.h"

namespace kestrel::formats {

struct TarEntry {
  std::string name;           // UTF-8, '/' separated, leading and doubled slashes removed
  uint64_t headerOffset = 0;  // of the member's own header block
  uint64_t size = 0;
  int64_t mtime = 0;  // Unix seconds, UTC
  bool isFolder = false;
  bool isLink = false;     // symbolic or hard link: its data is linkTarget, not the archive's
  std::string linkTarget;  // as stored
  uint64_t DataOffset() const { return headerOffset + 512; }
};

class CTarReader : public ArchiveReader {
 public:
  static constexpr uint64_t kBlock = 512;

  // Counting pass: the number of blocks that look like headers (an upper bound of the listing);
  // 0 when the input holds none.
  int64_t CountEntries(const io::RandomAccessInput& input);
  // Listing pass: fills the table with regular files, unknown types, folders and links (devices
  // and the GNU/pax name headers are not listed); returns the number filled.
  int64_t ReadEntries(int64_t count, const io::RandomAccessInput& input, int codePage = 949);
  const std::vector<TarEntry>& Entries() const { return entries_; }
  // Set by ReadEntries when a header failed its checksum before the end-of-archive blocks, or a
  // member's data runs past the end of the input.
  bool Damaged() const { return damaged_; }

  // Header checksum: all 512 bytes with the checksum field counted as blanks.
  static uint32_t HeaderChecksum(const uint8_t* block, bool signedBytes);
  // Octal number of a numeric field (digits joined across blanks and NULs), or its base-256 form.
  static uint64_t ParseNumber(const uint8_t* field, size_t length);

  // Both passes (names in the system code page), then the members with the list's dates
  // repaired. A damaged tar is reported so, with what its readable headers name as members.
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override;
  const std::vector<Member>& Members() const override { return members_; }
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;

 private:
  const io::RandomAccessInput* input_ = nullptr;
  std::vector<TarEntry> entries_;
  std::vector<Member> members_;
  bool damaged_ = false;
};

}  // namespace kestrel::formats
