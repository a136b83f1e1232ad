// Reads the folder and file tree of an ISO 9660 disc image (plain, raw-sector, NRG and LCD files).
#pragma once
#include "codecs/file_source.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/wintime.h"

namespace kestrel {

// Random-access bytes of an image file. Reads past the end return fewer bytes.
class IsoByteSource {
 public:
  virtual ~IsoByteSource() = default;
  virtual uint64_t Size() const = 0;
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t size) const = 0;
};

// An image file opened read-only; reads are positioned, so one source serves any reader.
class IsoFileSource : public IsoByteSource {
 public:
  bool Open(const std::string& path) { return file_.Open(path); }
  bool IsOpen() const { return file_.IsOpen(); }
  uint64_t Size() const override { return file_.Size(); }
  size_t ReadAt(uint64_t offset, void* buffer, size_t size) const override {
    int64_t n = file_.ReadAt(offset, buffer, size);
    return n < 0 ? 0 : size_t(n);
  }

 private:
  io::InputFile file_;
};

class IsoMemorySource : public IsoByteSource {
 public:
  explicit IsoMemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, void* buffer, size_t size) const override;

 private:
  std::string bytes_;
};

enum class IsoImageLayout { Plain, Raw, RawAt4096, Nrg, Lcd };

// Seven bytes as on disc; the GMT offset is kept but does not move the time.
struct IsoRecordingTime {
  uint8_t year = 0;  // years since 1900
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int8_t gmtOffset = 0;  // 15-minute steps
  // The fields as a broken-down time; nothing when they are not a valid date.
  std::optional<SYSTEMTIME> ToSystemTime() const;
  bool ToFileTime(FILETIME& out) const;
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

// One directory record kept as a folder or file of the tree.
struct IsoDirItem {
  uint8_t extAttrLength = 0;
  uint32_t extentLocation = 0;
  uint32_t dataLength = 0;
  IsoRecordingTime recordingTime;
  uint8_t fileFlags = 0;
  uint8_t fileUnitSize = 0;
  uint8_t interleaveGapSize = 0;
  uint16_t volumeSequenceNumber = 0;
  std::string identifier;  // bytes as stored
  std::string systemUse;
  // Rock Ridge name (NM entries, continuation areas followed), when the volume uses SUSP.
  std::optional<std::string> rockRidgeName;
  // The records after the first of a file stored in several extents, in order.
  std::vector<IsoExtent> moreExtents;
  IsoDirItem* parent = nullptr;
  std::vector<IsoDirItem> children;  // complete once read, so pointers into it stay valid

  bool IsFolder() const { return (fileFlags & 2) != 0; }
  // Whole file size over all its extents.
  uint64_t TotalSize() const;
  // Path with "\" between levels; Rock Ridge names when useSusp and one was found. 8-bit bytes.
  std::string BuildPath(bool useSusp) const;
  // Path from identifiers read as big-endian UCS-2, as UTF-8.
  std::string BuildJolietPath() const;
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

struct IsoItemRef {
  IsoDirItem* folder = nullptr;
  size_t index = 0;
  IsoDirItem& Item() const { return folder->children[index]; }
};

class CIsoReader {
 public:
  // Deeper folder trees than this are taken for a damaged image.
  static constexpr int kMaxDepth = 255;
  static constexpr char kSeparator = '\\';

  CIsoReader() = default;
  CIsoReader(const CIsoReader&) = delete;
  CIsoReader& operator=(const CIsoReader&) = delete;

  // 0 when the image was read, 1 when it is not an image this reader accepts or is damaged
  // (ErrorText says why). The source is borrowed and must outlive the reader.
  int Open(const IsoByteSource& source);
  void Clear();
  const std::string& ErrorText() const { return error_; }

  const std::vector<IsoItemRef>& Items() const { return items_; }
  const IsoDirItem& Item(size_t i) const { return items_[i].Item(); }
  // The name both the listing and the extraction use: Joliet or 8-bit path, ";1" and one
  // trailing "." removed, UTF-8 with "\" between levels.
  std::string EntryName(size_t i) const;
  // The item time as recorded (taken as local time); nothing when the fields are no date.
  std::optional<SYSTEMTIME> ItemTime(size_t i) const { return Item(i).recordingTime.ToSystemTime(); }

  bool IsJoliet() const { return joliet_; }
  bool UsesSusp() const { return susp_; }
  uint8_t SuspSkipLength() const { return suspSkip_; }
  IsoImageLayout Layout() const { return layout_; }
  uint32_t HeaderSize() const { return headerSize_; }
  uint32_t TrailerSize() const { return trailerSize_; }
  uint32_t RawSectorSize() const { return rawSectorSize_; }
  uint32_t BlockSize() const { return blockSize_; }
  const std::vector<IsoVolumeDescriptor>& Descriptors() const { return descriptors_; }
  size_t MainDescriptorIndex() const { return mainDescriptor_; }
  bool BootRecordSeen() const { return bootRecordSeen_; }
  const IsoBootRecord& BootRecord() const { return bootRecord_; }
  const std::vector<IsoBootEntry>& BootEntries() const { return bootEntries_; }

  // The primary volume identifier up to its first blank, at most 64 characters, UTF-8.
  std::string VolumeLabel() const;

  // File offset of the first data byte of logical sector n (before the LCD passing-over).
  uint64_t SectorOffset(uint64_t n) const;

  enum class DataResult { Done, Stopped, ShortRead };
  // Streams a file item's bytes (all its extents) to the sink in chunks; the sink returns false
  // to stop.
  DataResult ReadFileData(size_t i, const std::function<bool(const char*, size_t)>& sink) const;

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
  void Parse();
  void DetectLayout();
  uint64_t FindFirstDescriptor();
  void ReadDescriptors(uint64_t firstOffset);
  void ReadDirectoryTree();
  void ReadDirectory(IsoDirItem& folder, int level, bool isRoot);
  std::string ReadDirectoryBytes(uint32_t extent, uint64_t length);
  struct RockRidge {
    std::optional<std::string> name;     // NM, continued entries joined
    std::optional<uint32_t> childLink;   // CL: a folder moved elsewhere by the mastering tool
    bool relocated = false;              // RE: the moved folder at its stand-in place
  };
  RockRidge ReadRockRidge(const std::string& systemUse);
  std::optional<uint32_t> RelocatedFolderLength(uint32_t extent);
  void CollectItems(IsoDirItem& folder);
  void ReadBootCatalog();
  uint64_t LcdPassOver(uint64_t offset) const;
  void PrepareLcdPlan() const;
  bool ReadExact(uint64_t offset, void* buffer, size_t size) const;

  const IsoByteSource* source_ = nullptr;
  uint64_t size_ = 0;
  std::string error_;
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
  IsoDirItem root_;
  std::vector<IsoItemRef> items_;
  uint64_t directoryBudget_ = 0;
  std::unordered_set<uint32_t> visitedDirs_;
  mutable std::vector<LcdPlacement> lcdPlan_;
  mutable uint64_t lcdLead_ = 0;
  mutable bool lcdPlanned_ = false;
};

}  // namespace kestrel
