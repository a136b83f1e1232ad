// Reads the folder and file tree of an ISO 9660 disc image (plain, raw-sector, NRG and LCD files).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <unordered_map>
#include <vector>

#include "common/wintime.h"
#include "formats/archive_reader.h"

namespace kestrel {

enum class IsoImageLayout { Plain, Raw, RawAt4096, Nrg, Lcd };

// Seven bytes as on disc: the recorder's clock and its offset from GMT.
struct IsoRecordingTime {
  uint8_t year = 0;  // years since 1900
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int8_t gmtOffset = 0;  // 15-minute steps
  // The fields as a broken-down time (the recorder's clock); nothing when they are not a valid date.
  std::optional<SYSTEMTIME> ToSystemTime() const;
  // The instant in Unix seconds, the offset applied; nothing when the date is not valid.
  std::optional<int64_t> ToUnix() const;
};

struct IsoVolumeDate {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
  int8_t gmtOffset = 0;
};

struct IsoExtent {
  uint32_t location = 0;  // logical sector
  uint32_t length = 0;    // bytes
};

// One directory record kept as a folder or file (records with extended attributes never are).
// The reader holds them in one list, in the order of the tree: a folder is followed by its whole
// subtree. Item i is member i, whose size counts all the item's extents.
struct IsoDirItem {
  static constexpr uint32_t kInRoot = UINT32_MAX;
  uint32_t extentLocation = 0;
  uint32_t dataLength = 0;    // bytes of the first extent
  uint32_t parent = kInRoot;  // index of the folder item that holds it
  // Its later extents, when the file is recorded in several: a range of the reader's list.
  uint32_t moreExtentsBegin = 0, moreExtentsCount = 0;
  IsoRecordingTime recordingTime;
  uint8_t fileFlags = 0;
  uint8_t fileUnitSize = 0;
  uint8_t interleaveGapSize = 0;
  uint16_t volumeSequenceNumber = 0;

  bool IsFolder() const { return (fileFlags & 2) != 0; }
};

struct IsoVolumeDescriptor {
  uint8_t volumeFlags = 0;
  std::string systemIdentifier;  // 32 bytes
  std::string volumeIdentifier;  // 32 bytes
  uint32_t volumeSpaceSize = 0;
  uint8_t escapeSequences[32] = {};
  uint16_t volumeSetSize = 0;
  uint16_t volumeSequenceNumber = 0;
  uint16_t logicalBlockSize = 0;
  uint32_t pathTableSize = 0;
  uint32_t lPathTable = 0, optionalLPathTable = 0, mPathTable = 0, optionalMPathTable = 0;
  IsoDirItem root;
  std::string volumeSetIdentifier, publisherIdentifier, dataPreparerIdentifier, applicationIdentifier;
  std::string copyrightFileIdentifier, abstractFileIdentifier, bibliographicFileIdentifier;
  IsoVolumeDate creation, modification, expiration, effective;
  uint8_t fileStructureVersion = 0;
  std::string applicationUse;  // 512 bytes

  bool IsJoliet() const;
};

struct IsoBootRecord {
  std::string bootSystemIdentifier;  // 32 bytes
  std::string bootIdentifier;        // 32 bytes
  std::string bootSystemUse;         // 1977 bytes
};

struct IsoBootEntry {
  bool bootable = false;
  uint8_t bootMediaType = 0;
  uint16_t loadSegment = 0;
  uint8_t systemType = 0;
  uint16_t sectorCount = 0;
  uint32_t loadSector = 0;
};

// Item i of the reader is member i: the listing and the extraction take the names, sizes and
// times from the members, and the positions from the items and the layout.
class CIsoReader : public formats::ArchiveReader {
 public:
  // Deeper folder trees than this are taken for a damaged image.
  static constexpr int kMaxDepth = 255;
  // Between levels: '/', as a Rock Ridge name is a POSIX name, in which '\' is a character.
  static constexpr char kSeparator = '/';

  CIsoReader() = default;
  CIsoReader(const CIsoReader&) = delete;
  CIsoReader& operator=(const CIsoReader&) = delete;

  // Reads the tree, reporting the directory bytes read to the options' progress (which may
  // stop it). Fails (the detail says why) when the input is no image this reader accepts, is
  // damaged, or holds no item. The input is borrowed and must outlive the reader.
  io::Status Open(const io::RandomAccessInput& input, const formats::OpenOptions& options = {}) override;
  // Names: Joliet or 8-bit path, ";1" and one trailing "." removed, UTF-8 with "/" between
  // levels. A '\' parts folders in Joliet and 8-bit names (no tool writes one there) and is a
  // character of a Rock Ridge name. A file without a name after its last "/" is listed but not
  // extracted.
  const std::vector<formats::Member>& Members() const override { return members_; }
  std::vector<formats::Member> TakeMembers() override { return std::move(members_); }
  // Writes a file's bytes (all its extents); a folder writes nothing.
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;
  void Clear();

  const std::vector<IsoDirItem>& Items() const { return items_; }
  const IsoDirItem& Item(size_t i) const { return items_[i]; }
  // Where item i's bytes lie: its extents in order.
  std::vector<IsoExtent> Extents(size_t i) const;

  bool IsJoliet() const { return joliet_; }
  IsoImageLayout Layout() const { return layout_; }
  const std::vector<IsoVolumeDescriptor>& Descriptors() const { return descriptors_; }
  size_t MainDescriptorIndex() const { return mainDescriptor_; }
  const std::vector<IsoBootEntry>& BootEntries() const { return bootEntries_; }

  // The primary volume identifier up to its first blank, at most 64 characters, UTF-8.
  std::string VolumeLabel() const;

  // File offset of the first data byte of logical sector n (before the LCD passing-over).
  uint64_t SectorOffset(uint64_t n) const;

  // The LCD data plan of every item: where its bytes start. Exposed for tests.
  struct LcdRecord {
    uint64_t position = 0;  // nominal data position; 0 when the record is passed over
    uint64_t size = 0;
    bool nameEmpty = false;
  };
  struct LcdPlacement {
    uint64_t position = 0;  // 0: no data
    uint64_t shift = 0;
    friend bool operator==(const LcdPlacement&, const LcdPlacement&) = default;
  };
  // slot0Ref receives the record whose data position the lead is measured at.
  static std::vector<LcdPlacement> OrderLcd(const std::vector<LcdRecord>& records, uint64_t imageLength,
                                            size_t* slot0Ref = nullptr);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Directory;
  struct Naming;
  void Parse();
  void DetectLayout();
  uint64_t FindFirstDescriptor();
  void ReadDescriptors(uint64_t firstOffset);
  // Whether the primary tree carries Rock Ridge: an SP entry in its root's first record.
  bool PrimaryHasRockRidge();
  void ReadDirectoryTree();
  // The item the next record of `dir` became (kNone when it became none); a folder's name as
  // stored goes to folderPath.
  uint32_t ReadRecord(Directory& dir, Naming& naming, std::string& folderPath);
  void ReadDirectoryBytes(uint32_t extent, uint64_t length, std::string& bytes);
  struct RockRidge {
    std::optional<std::string> name;    // NM, continued entries joined
    std::optional<uint32_t> childLink;  // CL: a folder moved elsewhere by the mastering tool
    bool relocated = false;             // RE: the moved folder at its stand-in place
    std::optional<std::string> symlink; // SL: the path a symbolic link points to
    std::optional<uint32_t> mode;       // PX: the POSIX file mode
  };
  RockRidge ReadRockRidge(std::string_view systemUse);
  std::optional<uint32_t> RelocatedFolderLength(uint32_t extent);
  void ReadBootCatalog();
  uint64_t LcdPassOver(uint64_t offset) const;
  void PrepareLcdPlan();
  // Reads `length` bytes laid out in 2048-byte pieces every `stride` bytes from `start`, in large
  // reads; the pieces go to `out` one batch at a time. Fails on a short read or a refused batch.
  template <class Out>
  io::Status ReadStrided(uint64_t start, uint64_t stride, uint64_t length, Out&& out);

  const io::RandomAccessInput* input_ = nullptr;
  const io::ProgressFn* progress_ = nullptr;  // while Open runs: told the directory bytes read
  uint64_t size_ = 0;
  IsoImageLayout layout_ = IsoImageLayout::Plain;
  uint32_t headerSize_ = 0, trailerSize_ = 0, rawSectorSize_ = 0;
  uint32_t blockSize_ = 0;
  std::vector<IsoVolumeDescriptor> descriptors_;
  size_t mainDescriptor_ = 0;
  bool joliet_ = false;
  bool bootRecordSeen_ = false;
  IsoBootRecord bootRecord_;
  std::vector<IsoBootEntry> bootEntries_;
  bool susp_ = false;
  uint8_t suspSkip_ = 0;
  bool relocated_ = false;  // a folder moved out of a too-deep primary tree was met
  std::vector<IsoDirItem> items_;
  std::vector<IsoExtent> moreExtents_;
  std::unordered_map<uint32_t, std::string> linkTargets_;  // by item: symbolic links' targets
  std::vector<formats::Member> members_;
  uint64_t directoryBudget_ = 0;
  std::unordered_set<uint32_t> visitedDirs_;
  std::vector<char> batch_;  // one read of file data or directory sectors
  std::vector<LcdPlacement> lcdPlan_;
  uint64_t lcdLead_ = 0;
  bool lcdPlanned_ = false;
};

namespace formats {
// The reader of the iso, nrg and lcd rows: the layout comes from the content.
std::unique_ptr<ArchiveReader> MakeIsoReader();
}  // namespace formats

}  // namespace kestrel
