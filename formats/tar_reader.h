// Reads an uncompressed tar file (ustar, GNU and pax forms): the two passes over its header
// blocks, and the tar row's reader over them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/archive_reader.h"

namespace kestrel::formats {

// A stretch of a sparse member that holds data; what lies between stretches reads as zeros.
struct SparseRegion {
  uint64_t offset = 0, size = 0;
};

struct TarEntry {
  std::string name;           // UTF-8, '/' separated, leading and doubled slashes removed
  uint64_t headerOffset = 0;  // of the member's own header block
  uint64_t dataOffset = 0;    // of its stored bytes (past a sparse member's map)
  uint64_t size = 0;          // as extracted (a sparse member's full size)
  uint64_t stored = 0;        // bytes in the archive (a sparse member's regions together)
  int64_t mtime = 0;  // Unix seconds, UTC
  bool isFolder = false;
  bool isLink = false;     // symbolic or hard link: its data is linkTarget, not the archive's
  bool isSparse = false;   // its stored bytes are the regions of `sparse`
  bool badMap = false;     // a sparse map that cannot be right: the member is damaged
  bool badSize = false;    // its pax size is out of range: the member is damaged
  char node = 0;           // '3', '4', '6': a character or block device, or a FIFO (no data)
  std::string hardLinkTo;  // a hard link: the name of the member whose data it shares, as listed
  std::string unsupported; // not empty: listed, and refused by name (why)
  std::string linkTarget;  // as stored
  int mode = -1;           // permission bits of the header's mode field
  std::vector<SparseRegion> sparse;
};

// A sparse member's bytes from its stored regions: zeros before, between and after them, up to
// the member's size.
class SparseSource : public io::ByteSource {
 public:
  SparseSource(io::ByteSource& stored, const std::vector<SparseRegion>& map, uint64_t size)
      : stored_(stored), map_(map), size_(size) {}
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return failure_; }

 private:
  io::ByteSource& stored_;
  const std::vector<SparseRegion>& map_;
  uint64_t size_, pos_ = 0;
  size_t region_ = 0;
  io::Status failure_;
};

// The member a tar entry lists as.
Member MemberOf(const TarEntry& entry);
// Gives a hard link the data of the member it names, or, when that member holds none, refuses it.
void ShareData(const TarEntry& from, TarEntry& link);
// Why a hard link is refused whose file the archive does not hold before it.
extern const char kNoLinkedFile[];
// Years the list cannot show sensibly (before 1900, after 2100) borrow the next member's time.
void RepairListYears(std::vector<Member>& members);

// The header rules every way of reading a tar shares: fed the 512-byte blocks that begin
// records, in archive order, it says what each one is and what data follows it.
class TarHeaderParser {
 public:
  struct Step {
    enum Kind { kSkip, kNames, kMember } kind = kSkip;
    uint64_t fieldSize = 0;  // the header's size field (0 for types that carry no data)
    uint64_t size = 0;       // the data that follows (a pax size replaces the field)
    bool sizeFromPax = false;
    bool device = false;     // a kSkip that still used up the names before it
    // Where the rest of a sparse member's map lies: in extension blocks after the header (old
    // GNU), or at the start of its data (pax 1.0). Those blocks go to TakeMapBlock.
    enum MapIn { kNoMap, kExtensionBlocks, kDataBlocks } mapIn = kNoMap;
    TarEntry entry;          // kMember: all but headerOffset
  };
  explicit TarHeaderParser(int codePage) : codePage_(codePage) {}
  Step Take(const uint8_t* block);
  // The data of the last kNames step; empty when it was too large or cut off.
  void TakeNames(const std::string& data);
  // One block of a sparse member's map (see Step::mapIn); true while more of the map follows.
  bool TakeMapBlock(const uint8_t* block, TarEntry& entry);
  // Checks the finished map against the bytes stored: regions in order, inside the member.
  void CheckMap(TarEntry& entry);
  bool damaged() const { return damaged_; }
  bool ended() const { return ended_; }
  // A long-name or extended header still waits for the member it describes.
  bool namesPending() const { return namesPending_; }
  bool sawHeader() const { return sawHeader_; }  // a block that looked like a header
  int64_t headers() const { return headers_; }    // how many did

 private:
  int codePage_;
  uint8_t namesType_ = 0;
  std::string longName_, longLink_, paxPath_, paxLink_;
  uint64_t paxSize_ = UINT64_MAX;
  bool paxBadSize_ = false, namesPending_ = false;
  int64_t paxTime_ = INT64_MIN;
  // GNU sparse records of a pax header.
  struct PaxSparse {
    bool any = false, mapInData = false;
    uint64_t realSize = 0;
    std::string name;
    std::vector<SparseRegion> map;
  } paxSparse_;
  Step::MapIn mapIn_ = Step::kNoMap;
  std::string mapText_;     // a pax 1.0 map's unread text (its numbers may cross blocks)
  std::vector<uint64_t> mapNumbers_;
  uint64_t mapBlocks_ = 0;  // of a pax 1.0 map
  bool ended_ = false, damaged_ = false, sawHeader_ = false;  // ended: two zero blocks seen
  int zeroRun_ = 0;
  int64_t headers_ = 0;
};

// A tar read once, in order, from a source (a decoder's output): members come with their data
// as the source reaches them.
class TarStream {
 public:
  static constexpr uint64_t kBlock = 512;
  TarStream(io::ByteSource& source, int codePage) : source_(source), parser_(codePage), data_(*this) {}
  // The next member; false at the end of the source or on a failure (Finish tells which). What
  // the last member's data left unread is passed over first.
  bool Next(TarEntry* entry);
  // The current member's bytes (a link's target text for a link); a member that the source
  // ends inside fails as truncated.
  io::ByteSource& Data() { return data_; }
  // Ok, the source's failure, or the tar's own: unsupported when nothing looked like a tar
  // header, damaged for a bad header or a cut member.
  io::Status Finish() const;

 private:
  // The current member's bytes as the archive stores them.
  class StoredData : public io::ByteSource {
   public:
    explicit StoredData(TarStream& tar) : tar_(tar) {}
    int64_t Read(void* buffer, size_t size) override;
    io::Status Failure() const override { return failure_; }
    uint64_t remaining = 0;
    io::Status failure_;

   private:
    TarStream& tar_;
  };
  // What the current member hands out: a link's target text, a sparse member expanded, or the
  // stored bytes.
  class MemberData : public io::ByteSource {
   public:
    explicit MemberData(TarStream& tar) : stored(tar) {}
    int64_t Read(void* buffer, size_t size) override;
    io::Status Failure() const override;
    StoredData stored;
    bool badMap = false;
    std::string linkTarget;
    size_t linkPos = 0;
    bool isLink = false;
    bool badSize = false;
    std::vector<SparseRegion> map;
    std::optional<SparseSource> sparse;
  };
  int64_t ReadBlock(uint8_t* block);  // 512, 0 at the end, -1 on failure (both end the walk)
  bool Skip(uint64_t bytes);          // false when the source ends or fails first

  io::ByteSource& source_;
  TarHeaderParser parser_;
  MemberData data_;
  uint64_t padding_ = 0;  // after the current member's data
  uint64_t pos_ = 0;
  bool over_ = false, any_ = false, cut_ = false;
  io::Status failure_;
};

class CTarReader : public ArchiveReader {
 public:
  static constexpr uint64_t kBlock = 512;

  // Counting pass: the number of blocks the listing's walk meets that look like headers (an
  // upper bound of the listing); 0 when the input holds none.
  int64_t CountEntries(const io::RandomAccessInput& input);
  // Listing pass: fills the table with regular files, unknown types, folders and links (devices,
  // volume labels and the GNU/pax name headers are not listed); returns the number filled.
  int64_t ReadEntries(int64_t count, const io::RandomAccessInput& input, int codePage = 949);
  const std::vector<TarEntry>& Entries() const { return entries_; }
  // Set by ReadEntries when a header failed its checksum before the end-of-archive blocks, or a
  // member's data runs past the end of the input.
  bool Damaged() const { return damaged_; }

  // Header checksum: all 512 bytes with the checksum field counted as blanks.
  static uint32_t HeaderChecksum(const uint8_t* block, bool signedBytes);
  // Octal number of a numeric field (leading blanks, then digits up to a blank or NUL), or its
  // base-256 form.
  static uint64_t ParseNumber(const uint8_t* field, size_t length);

  // Both passes (names in the system code page), then the members with the list's dates
  // repaired. A damaged tar is reported so, with what its readable headers name as members.
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override;
  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;
  bool SureOfItsType() const override { return true; }

 private:
  // The walk over the headers both passes share: fills `entries` (when given) with up to `count`
  // members, sets the damage and end flags, and returns the blocks that looked like headers.
  int64_t Walk(int64_t count, const io::RandomAccessInput& input, int codePage, std::vector<TarEntry>* entries);

  const io::RandomAccessInput* input_ = nullptr;
  std::vector<TarEntry> entries_;
  std::vector<Member> members_;
  bool damaged_ = false;
  bool ended_ = false;  // the end-of-archive blocks were read
};

}  // namespace kestrel::formats
