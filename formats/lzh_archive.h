// LZH archives: the header scan that finds the members, and the extraction of one member's
// bytes (stored copy or the LZH decoder), checked against the member's CRC-16.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/archive_reader.h"

namespace kestrel::formats {

// '0'..'7' give 0..7, 'd' 8 (folder entry), 's' 9; anything else -1 (not a member header).
int GetLzhMethodIndex(char methodChar);

// What a member header holds beyond the contract's fields.
struct LzhHeader {
  char method = 0;  // the method character of "-lh?-"
  int methodIndex = -1;
  int level = 0;
  uint64_t headerPos = 0;
  uint32_t headerSizeField = 0;  // level 0/1: the size byte S; level 2: the 16-bit total size
  uint64_t dataPos = 0;          // first byte after the base and extended headers
  uint64_t packedSize = 0;       // the header's packed size (level 1: extended headers included)
  uint64_t dataSize = 0;         // bytes of member data (the packed size the list shows)
  uint16_t crc = 0;              // CRC-16 of the data, when the header holds one
  bool hasCrc = false;
  std::string linkTarget;        // a symbolic link's: a folder entry named "name|target"
};

// Every header the scan finds is a member, in file order: folder ('d') entries are listed as
// folders, or as links when Unix writers store a symbolic link as "name|target" in one; 's'
// entries are neither listed nor written; -lh1- to -lh3- (a different coding) are listed but
// refused. An archive with nothing to list does not open.
class CLzhArchive : public ArchiveReader {
 public:
  static constexpr size_t kHeaderWindow = 16 * 1024;

  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override;
  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  // A member whose data fails before anything was written is tried once more from right behind
  // its base header, where some writers' data starts.
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;
  const LzhHeader& Header(size_t index) const { return headers_.at(index); }

 private:
  // Reads the header at `pos`; `m` gets the name as stored and the times.
  // `pastEnd` is set when the header would run past the end of the input (a cut archive),
  // `dataPastEnd` when the header is whole but its member's data would. A header that fails its
  // checksum (levels 0 and 1) or its header CRC (level 2) does not read.
  bool ParseHeader(uint64_t pos, LzhHeader& h, Member& m, bool* pastEnd = nullptr, bool* dataPastEnd = nullptr) const;
  io::Status DecodeFrom(size_t index, uint64_t dataPos, uint64_t dataLen, io::ByteSink& sink,
                        const io::ProgressFn& progress, uint64_t& written, uint16_t& crc) const;

  // Reads of the header scan: one read serves the headers and the scan around them.
  bool ReadHeaderBytes(uint64_t pos, void* buffer, size_t size) const;

  const io::RandomAccessInput* input_ = nullptr;
  mutable io::ReadWindow window_{kHeaderWindow};
  std::vector<Member> members_;
  std::vector<LzhHeader> headers_;
};

std::unique_ptr<ArchiveReader> MakeLzhReader();

}  // namespace kestrel::formats
