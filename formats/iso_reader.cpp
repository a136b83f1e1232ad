#include "formats/iso_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "platform/codepage.h"

namespace kestrel {

namespace {

constexpr uint32_t kSectorSize = 2048;
constexpr uint64_t kNrgBase = 307200;
constexpr uint64_t kLcdBase = 4113;
constexpr uint64_t kRawAt4096Base = 4096;
constexpr uint64_t kFirstDescriptor = 16 * 2048;  // sector 16
// A pass-over or descriptor search longer than this means the image is not what it claims.
constexpr uint64_t kSearchWindow = 64 * 1024;
constexpr int kMaxContinuations = 16;

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
const char kSignature[] = "\x01" "CD001";

// A damaged image; Open turns it into result 1 with the text.
struct IsoFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// Both-endian 32-bit number; nothing when the two copies disagree.
std::optional<uint32_t> Both32(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] != p[7 - i]) return std::nullopt;
  return Le32(p);
}

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// ASCII digits, NUL read as "0"; nothing on any other byte.
std::optional<unsigned> Digits(const uint8_t* p, int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t c = p[i] == 0 ? '0' : p[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A volume date whose fields are not digits is left empty: nothing reads these dates, and a
// cosmetic field is no reason to refuse the whole image.
IsoVolumeDate ReadVolumeDate(const uint8_t* p) {
  IsoVolumeDate d;
  auto y = Digits(p, 4), mo = Digits(p + 4, 2), da = Digits(p + 6, 2), h = Digits(p + 8, 2), mi = Digits(p + 10, 2),
       s = Digits(p + 12, 2), hu = Digits(p + 14, 2);
  if (!y || !mo || !da || !h || !mi || !s || !hu) return d;
  d.year = uint16_t(*y);
  d.month = uint8_t(*mo), d.day = uint8_t(*da), d.hour = uint8_t(*h), d.minute = uint8_t(*mi);
  d.second = uint8_t(*s), d.hundredths = uint8_t(*hu);
  d.gmtOffset = int8_t(p[16]);
  return d;
}

IsoRecordingTime ReadRecordingTime(const uint8_t* p) {
  IsoRecordingTime t;
  t.year = p[0], t.month = p[1], t.day = p[2], t.hour = p[3], t.minute = p[4], t.second = p[5];
  t.gmtOffset = int8_t(p[6]);
  return t;
}

// The fixed part of a directory record (length byte at p[0]); system use only when asked.
// Nothing for a record to pass over (bad extent, extended attributes).
std::optional<IsoDirItem> ParseRecord(const uint8_t* p, size_t length, bool withSystemUse) {
  if (length < 34) throw IsoFormatError("directory record too short");
  uint8_t n = p[32];
  size_t need = 33 + n + ((n % 2 == 0) ? 1 : 0);
  if (length < need) throw IsoFormatError("directory record shorter than its identifier");
  std::optional<IsoDirItem> item(std::in_place);
  item->extAttrLength = p[1];
  auto extent = Both32(p + 2);
  auto size = Both32(p + 10);
  item->recordingTime = ReadRecordingTime(p + 18);
  item->fileFlags = p[25];
  item->fileUnitSize = p[26];
  item->interleaveGapSize = p[27];
  item->volumeSequenceNumber = Le16(p + 28);
  item->identifier = Bytes(p + 33, n);
  if (withSystemUse && length > need) item->systemUse = Bytes(p + need, length - need);
  if (!extent || !size) return std::nullopt;
  item->extentLocation = *extent;
  item->dataLength = *size;
  // Extended attribute records are not read; empty files may carry extent 0, nothing else may.
  if (item->extAttrLength != 0) return std::nullopt;
  if (item->extentLocation == 0 && (item->dataLength != 0 || item->IsFolder())) return std::nullopt;
  return item;
}

bool HasSpAt(const std::string& su, size_t at) {
  static const uint8_t sp[6] = {0x53, 0x50, 0x07, 0x01, 0xBE, 0xEF};
  return su.size() >= at + 7 && std::memcmp(su.data() + at, sp, 6) == 0;
}

std::string DecodeLegacy(const std::string& bytes) { return cp::LegacyToUtf8(bytes, cp::OemCodePage()); }

}  // namespace

// ---- byte sources ----

size_t IsoMemorySource::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (offset >= bytes_.size()) return 0;
  size_t n = std::min<uint64_t>(size, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, n);
  return n;
}

// ---- small records ----

std::optional<SYSTEMTIME> IsoRecordingTime::ToSystemTime() const {
  SYSTEMTIME st;
  st.wYear = uint16_t(year + 1900);
  st.wMonth = month, st.wDay = day, st.wHour = hour, st.wMinute = minute, st.wSecond = second;
  if (!wintime::SystemTimeToFileTime(st)) return std::nullopt;
  return st;
}

bool IsoRecordingTime::ToFileTime(FILETIME& out) const {
  auto st = ToSystemTime();
  if (!st) return false;
  out = *wintime::SystemTimeToFileTime(*st);
  return true;
}

uint64_t IsoDirItem::TotalSize() const {
  uint64_t total = dataLength;
  for (const auto& e : moreExtents) total += e.length;
  return total;
}

std::string IsoDirItem::BuildPath(bool useSusp) const {
  std::string path;
  for (const IsoDirItem* it = this; it && it->parent; it = it->parent) {
    const std::string& level = (useSusp && it->rockRidgeName) ? *it->rockRidgeName : it->identifier;
    path = it == this ? level : level + CIsoReader::kSeparator + path;
  }
  return path;
}

std::string IsoDirItem::BuildJolietPath() const {
  std::u16string path;
  for (const IsoDirItem* it = this; it && it->parent; it = it->parent) {
    std::u16string level;
    for (size_t i = 0; i + 1 < it->identifier.size(); i += 2)
      level += char16_t(uint8_t(it->identifier[i]) << 8 | uint8_t(it->identifier[i + 1]));
    path = it == this ? level : level + char16_t(CIsoReader::kSeparator) + path;
  }
  return cp::Utf16ToUtf8(path);
}

bool IsoVolumeDescriptor::IsJoliet() const {
  const uint8_t* e = escapeSequences;
  return (volumeFlags & 1) == 0 && e[0] == 0x25 && e[1] == 0x2F && (e[2] == 0x40 || e[2] == 0x43 || e[2] == 0x45);
}

// ---- opening ----

int CIsoReader::Open(const IsoByteSource& source) {
  source_ = &source;
  error_.clear();
  try {
    Parse();
    return 0;
  } catch (const IsoFormatError& e) {
    error_ = e.what();
  } catch (const std::bad_alloc&) {
    error_ = "image structures too large";
  }
  Clear();
  return 1;
}

void CIsoReader::Clear() {
  items_.clear();
  root_ = IsoDirItem();
  descriptors_.clear();
  bootEntries_.clear();
  bootRecordSeen_ = false;
  bootRecord_ = IsoBootRecord();
  susp_ = false;
  suspSkip_ = 0;
  joliet_ = false;
  mainDescriptor_ = 0;
  visitedDirs_.clear();
  lcdPlan_.clear();
  lcdLead_ = 0;
  lcdPlanned_ = false;
}

bool CIsoReader::ReadExact(uint64_t offset, void* buffer, size_t size) const {
  return source_->ReadAt(offset, buffer, size) == size;
}

void CIsoReader::Parse() {
  size_ = source_->Size();
  DetectLayout();
  uint64_t first = FindFirstDescriptor();
  Clear();
  blockSize_ = kSectorSize;
  ReadDescriptors(first);
  ReadDirectoryTree();
  CollectItems(root_);
  ReadBootCatalog();
}

void CIsoReader::DetectLayout() {
  layout_ = IsoImageLayout::Plain;
  headerSize_ = trailerSize_ = rawSectorSize_ = 0;
  auto rawMode = [&](uint64_t at) -> int {
    uint8_t head[16];
    if (size_ < at + 16 || !ReadExact(at, head, 16) || std::memcmp(head, kSync, 12) != 0) return 0;
    return (head[15] == 1 || head[15] == 2) ? head[15] : 0;
  };
  auto signatureAt = [&](uint64_t at) {
    char sig[6];
    return size_ > at && ReadExact(at, sig, 6) && std::memcmp(sig, kSignature, 6) == 0;
  };
  int mode = rawMode(0);
  if (mode) {
    layout_ = IsoImageLayout::Raw;
  } else if (size_ > kNrgBase + kFirstDescriptor && signatureAt(kNrgBase + kFirstDescriptor)) {
    layout_ = IsoImageLayout::Nrg;
  } else if (size_ > kLcdBase + kFirstDescriptor - 1 && signatureAt(kLcdBase + kFirstDescriptor)) {
    layout_ = IsoImageLayout::Lcd;
  } else if (size_ > kRawAt4096Base && (mode = rawMode(kRawAt4096Base)) != 0) {
    layout_ = IsoImageLayout::RawAt4096;
  }
  if (mode) {
    headerSize_ = mode == 1 ? 16 : 24;
    trailerSize_ = mode == 1 ? 288 : 280;
    rawSectorSize_ = 2352;
  }
}

uint64_t CIsoReader::SectorOffset(uint64_t n) const {
  switch (layout_) {
    case IsoImageLayout::Raw: return n * rawSectorSize_ + headerSize_;
    case IsoImageLayout::RawAt4096: return kRawAt4096Base + n * rawSectorSize_ + headerSize_;
    case IsoImageLayout::Nrg: return kNrgBase + n * kSectorSize;
    case IsoImageLayout::Lcd: return kLcdBase + n * kSectorSize;
    case IsoImageLayout::Plain: break;
  }
  return n * kSectorSize;
}

// LCD structures may sit behind a few 00 and "S" bytes at their nominal place.
uint64_t CIsoReader::LcdPassOver(uint64_t offset) const {
  char buf[512];
  for (uint64_t scanned = 0; scanned < kSearchWindow;) {
    size_t got = source_->ReadAt(offset, buf, sizeof buf);
    for (size_t i = 0; i < got; ++i)
      if (buf[i] != 0 && buf[i] != 'S') return offset + i;
    if (got < sizeof buf) return offset + got;
    offset += got;
    scanned += got;
  }
  throw IsoFormatError("no data at an LCD sector");
}

uint64_t CIsoReader::FindFirstDescriptor() {
  uint64_t expected = SectorOffset(16);
  if (layout_ != IsoImageLayout::Plain) {
    char sig[6];
    if (!ReadExact(expected, sig, 6) || std::memcmp(sig, kSignature, 6) != 0)
      throw IsoFormatError("no volume descriptor");
    return expected;
  }
  // A plain image must show its first descriptor signature exactly at sector 16.
  std::string head(expected + 6, '\0');
  size_t got = source_->ReadAt(0, head.data(), head.size());
  auto hit = std::string_view(head.data(), got).find(std::string_view(kSignature, 6));
  if (hit != expected) throw IsoFormatError("not a disc image");
  return expected;
}

void CIsoReader::ReadDescriptors(uint64_t offset) {
  descriptors_.emplace_back();  // the primary's place
  bool primarySeen = false;
  std::vector<uint8_t> d(kSectorSize);
  for (uint64_t sector = 16;; ++sector) {
    if (sector > 16) {
      if (layout_ == IsoImageLayout::Lcd) {
        // The next descriptor follows the block, maybe after some filler bytes.
        std::string window(kSectorSize + 256, '\0');
        size_t got = source_->ReadAt(offset + kSectorSize, window.data(), window.size());
        auto hit = std::string_view(window.data(), got).find("CD001");
        if (hit == std::string_view::npos || hit == 0) throw IsoFormatError("volume descriptor signature missing");
        offset = offset + kSectorSize + hit - 1;
      } else {
        offset = SectorOffset(sector);
      }
    }
    if (!ReadExact(offset, d.data(), d.size())) throw IsoFormatError("volume descriptors cut short");
    if (std::memcmp(d.data() + 1, "CD001", 5) != 0) throw IsoFormatError("volume descriptor signature missing");
    if (d[6] != 1) throw IsoFormatError("unknown volume descriptor version");
    uint8_t type = d[0];
    if (type == 255) break;
    if (type == 0) {
      bootRecordSeen_ = true;
      bootRecord_.bootSystemIdentifier = Bytes(&d[7], 32);
      bootRecord_.bootIdentifier = Bytes(&d[39], 32);
      bootRecord_.bootSystemUse = Bytes(&d[71], 1977);
      continue;
    }
    if (type != 1 && type != 2) throw IsoFormatError("unknown volume descriptor type");
    if (type == 1 && primarySeen) throw IsoFormatError("second primary volume descriptor");
    IsoVolumeDescriptor v;
    const uint8_t* p = d.data();
    v.volumeFlags = p[7];
    v.systemIdentifier = Bytes(p + 8, 32);
    v.volumeIdentifier = Bytes(p + 40, 32);
    v.volumeSpaceSize = Both32(p + 80).value_or(0);
    std::memcpy(v.escapeSequences, p + 88, 32);
    v.volumeSetSize = Le16(p + 120);
    v.volumeSequenceNumber = Le16(p + 124);
    v.logicalBlockSize = Le16(p + 128);
    v.pathTableSize = Both32(p + 132).value_or(0);
    v.lPathTable = Le32(p + 140);
    v.optionalLPathTable = Le32(p + 144);
    v.mPathTable = Be32(p + 148);
    v.optionalMPathTable = Be32(p + 152);
    auto root = ParseRecord(p + 156, std::min<size_t>(p[156], 34), false);
    if (!root || !root->IsFolder()) throw IsoFormatError("bad root directory record");
    v.root = std::move(*root);
    v.volumeSetIdentifier = Bytes(p + 190, 128);
    v.publisherIdentifier = Bytes(p + 318, 128);
    v.dataPreparerIdentifier = Bytes(p + 446, 128);
    v.applicationIdentifier = Bytes(p + 574, 128);
    v.copyrightFileIdentifier = Bytes(p + 702, 37);
    v.abstractFileIdentifier = Bytes(p + 739, 37);
    v.bibliographicFileIdentifier = Bytes(p + 776, 37);
    v.creation = ReadVolumeDate(p + 813);
    v.modification = ReadVolumeDate(p + 830);
    v.expiration = ReadVolumeDate(p + 847);
    v.effective = ReadVolumeDate(p + 864);
    v.fileStructureVersion = p[881];
    v.applicationUse = Bytes(p + 883, 512);
    if (type == 1) {
      // A primary is never taken for a Joliet volume.
      std::memset(v.escapeSequences, 0, sizeof v.escapeSequences);
      descriptors_[0] = std::move(v);
      primarySeen = true;
    } else {
      descriptors_.push_back(std::move(v));
    }
  }
  if (!primarySeen) throw IsoFormatError("no primary volume descriptor");
  mainDescriptor_ = 0;
  for (size_t i = descriptors_.size(); i-- > 1;)
    if (descriptors_[i].IsJoliet()) {
      mainDescriptor_ = i;
      break;
    }
  joliet_ = mainDescriptor_ != 0;
  if (descriptors_[mainDescriptor_].logicalBlockSize != kSectorSize) throw IsoFormatError("unsupported block size");
}

// ---- directory tree ----

std::string CIsoReader::ReadDirectoryBytes(uint32_t extent, uint64_t length) {
  if (length > size_ || length > directoryBudget_) throw IsoFormatError("directory extent out of range");
  directoryBudget_ -= length;
  std::string data(length, '\0');
  if (layout_ == IsoImageLayout::Lcd) {
    // Directory bytes run on from the first byte that is no filler.
    if (!ReadExact(LcdPassOver(SectorOffset(extent)), data.data(), length))
      throw IsoFormatError("directory beyond the end of the image");
    return data;
  }
  // Sector by sector, so raw framing never counts against the directory length.
  for (uint64_t done = 0, n = extent; done < length; ++n) {
    size_t chunk = size_t(std::min<uint64_t>(kSectorSize, length - done));
    if (!ReadExact(SectorOffset(n), data.data() + done, chunk))
      throw IsoFormatError("directory beyond the end of the image");
    done += chunk;
  }
  return data;
}

void CIsoReader::ReadDirectoryTree() {
  const IsoVolumeDescriptor& main = descriptors_[mainDescriptor_];
  root_ = IsoDirItem();
  root_.extentLocation = main.root.extentLocation;
  root_.dataLength = main.root.dataLength;
  root_.fileFlags = main.root.fileFlags;
  root_.recordingTime = main.root.recordingTime;
  // Directories of a sound image hold far fewer bytes than the image; a damaged one that
  // points many records at big extents must not keep the reader busy for long.
  directoryBudget_ = 2 * size_ + (1u << 20);
  visitedDirs_.clear();
  visitedDirs_.insert(root_.extentLocation);
  // Each directory is read whole before its sub-folders; an explicit stack keeps deep trees
  // off the call stack.
  std::vector<std::pair<IsoDirItem*, int>> pending{{&root_, 0}};
  while (!pending.empty()) {
    auto [folder, level] = pending.back();
    pending.pop_back();
    ReadDirectory(*folder, level, folder == &root_);
    for (size_t i = folder->children.size(); i-- > 0;) {
      IsoDirItem* child = &folder->children[i];
      if (!child->IsFolder()) continue;
      if (level + 1 >= kMaxDepth) throw IsoFormatError("folder tree too deep");
      if (!visitedDirs_.insert(child->extentLocation).second) throw IsoFormatError("directory loop");
      pending.emplace_back(child, level + 1);
    }
  }
}

void CIsoReader::ReadDirectory(IsoDirItem& folder, int level, bool isRoot) {
  std::string data = ReadDirectoryBytes(folder.extentLocation, folder.dataLength);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  bool first = true;
  size_t records = 0;
  for (size_t pos = 0; pos < data.size(); pos += p[pos] ? p[pos] : 1) records += p[pos] != 0;
  folder.children.reserve(records);
  IsoDirItem* last = nullptr;  // valid until the next push
  for (size_t pos = 0; pos < data.size();) {
    uint8_t length = p[pos];
    if (length == 0) {  // padding up to the next record
      ++pos;
      continue;
    }
    if (pos + length > data.size()) throw IsoFormatError("directory record runs past its directory");
    auto item = ParseRecord(p + pos, length, true);
    pos += length;
    if (isRoot && first && item) {
      const std::string& su = item->systemUse;
      if (HasSpAt(su, 0)) {
        susp_ = true, suspSkip_ = uint8_t(su[6]);
      } else if (su.size() >= 21 && HasSpAt(su, 14)) {
        susp_ = true, suspSkip_ = uint8_t(su[20]);
      }
    }
    first = false;
    if (!item) continue;  // a bad record is passed over by its length
    if (item->identifier.size() == 1 && (item->identifier[0] == 0 || item->identifier[0] == 1)) continue;
    // Later extents of a multi-extent file join the record before them.
    if (last && (last->fileFlags & 0x80) && !last->IsFolder() && !item->IsFolder() &&
        last->identifier == item->identifier) {
      last->moreExtents.push_back({item->extentLocation, item->dataLength});
      last->fileFlags = item->fileFlags;
      continue;
    }
    if (susp_) {
      RockRidge rr = ReadRockRidge(item->systemUse);
      // Folders moved out of a too-deep primary tree: shown at their true place only.
      if (rr.relocated && item->IsFolder()) continue;
      item->rockRidgeName = rr.name;
      if (rr.childLink && !item->IsFolder()) {
        auto length = RelocatedFolderLength(*rr.childLink);
        if (!length) continue;
        item->fileFlags |= 2;
        item->extentLocation = *rr.childLink;
        item->dataLength = *length;
      }
    }
    item->parent = &folder;
    folder.children.push_back(std::move(*item));
    last = &folder.children.back();
  }
}

CIsoReader::RockRidge CIsoReader::ReadRockRidge(const std::string& systemUse) {
  RockRidge rr;
  std::string area = systemUse.size() > suspSkip_ ? systemUse.substr(suspSkip_) : std::string();
  std::string name;
  bool nameOpen = true;  // until an NM entry without the continue flag, or a broken entry
  for (int hops = 0;; ++hops) {
    std::optional<IsoExtent> next;
    uint32_t nextOffset = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(area.data());
    size_t left = area.size();
    bool stop = false;
    while (left >= 4 && !stop) {
      uint8_t len = p[2];
      if (len < 4 || len > left) break;  // a zero or overlong entry ends the area
      if (p[0] == 'N' && p[1] == 'M' && p[3] == 1 && nameOpen) {
        if (len < 5) break;
        uint8_t flags = p[4];
        if ((flags & 6) == 0) {  // not "." or ".."
          name.append(reinterpret_cast<const char*>(p + 5), len - 5);
          rr.name = name;
          if (!(flags & 1)) nameOpen = false;
        }
      } else if (p[0] == 'C' && p[1] == 'L' && len >= 12) {
        if (auto at = Both32(p + 4)) rr.childLink = *at;
      } else if (p[0] == 'R' && p[1] == 'E') {
        rr.relocated = true;
      } else if (p[0] == 'C' && p[1] == 'E' && len >= 28) {
        auto block = Both32(p + 4), offset = Both32(p + 12), size = Both32(p + 20);
        if (block && offset && size) {
          next = IsoExtent{*block, *size};
          nextOffset = *offset;
        }
      } else if (p[0] == 'S' && p[1] == 'T') {
        stop = true;
      }
      p += len;
      left -= len;
    }
    if (!next || hops >= kMaxContinuations || next->length == 0 || next->length > kSearchWindow) break;
    // A continuation area: read through the sector mapping.
    uint64_t at = uint64_t(next->location) + nextOffset / kSectorSize;
    uint64_t within = nextOffset % kSectorSize;
    area.assign(next->length, '\0');
    for (size_t done = 0; done < next->length; within = 0, ++at) {
      size_t chunk = size_t(std::min<uint64_t>(kSectorSize - within, next->length - done));
      uint64_t base = layout_ == IsoImageLayout::Lcd ? LcdPassOver(SectorOffset(at)) : SectorOffset(at);
      if (!ReadExact(base + within, area.data() + done, chunk)) return rr;
      done += chunk;
    }
  }
  return rr;
}

// The data length of a moved folder, from the "." record at the start of its extent.
std::optional<uint32_t> CIsoReader::RelocatedFolderLength(uint32_t extent) {
  uint64_t at = SectorOffset(extent);
  if (layout_ == IsoImageLayout::Lcd) at = LcdPassOver(at);
  uint8_t dot[34];
  if (!ReadExact(at, dot, sizeof dot) || dot[0] < 34 || !(dot[25] & 2) || dot[32] != 1 || dot[33] != 0)
    return std::nullopt;
  auto self = Both32(dot + 2);
  if (!self || *self != extent) return std::nullopt;
  return Both32(dot + 10);
}

void CIsoReader::CollectItems(IsoDirItem& folder) {
  // Pre-order without recursion: a folder is followed by its whole subtree.
  std::vector<std::pair<IsoDirItem*, size_t>> stack{{&folder, 0}};
  while (!stack.empty()) {
    auto& [dir, next] = stack.back();
    if (next >= dir->children.size()) {
      stack.pop_back();
      continue;
    }
    size_t index = next++;
    IsoDirItem* child = &dir->children[index];
    child->parent = dir;
    items_.push_back({dir, index});
    if (!child->children.empty()) stack.emplace_back(child, 0);
  }
}

void CIsoReader::ReadBootCatalog() {
  static const char kElTorito[32] = "EL TORITO SPECIFICATION";
  if (!bootRecordSeen_ || bootRecord_.bootSystemIdentifier != std::string_view(kElTorito, 32)) return;
  const uint8_t* use = reinterpret_cast<const uint8_t*>(bootRecord_.bootSystemUse.data());
  uint64_t at = SectorOffset(Le32(use));
  // A damaged catalog only costs the boot entry: the file tree is already read.
  try {
    if (layout_ == IsoImageLayout::Lcd) at = LcdPassOver(at);
  } catch (const IsoFormatError&) {
    return;
  }
  uint8_t c[64];
  if (!ReadExact(at, c, sizeof c)) return;
  if (c[0] != 1 || Le16(c + 2) != 0 || c[30] != 0x55 || c[31] != 0xAA) return;
  if (c[37] != 0 || c[44] != 0) return;
  if (c[32] != 0x88 && c[32] != 0x00) return;
  IsoBootEntry e;
  e.bootable = c[32] == 0x88;
  e.bootMediaType = c[33];
  e.loadSegment = Le16(c + 34);
  e.systemType = c[36];
  e.sectorCount = Le16(c + 38);
  e.loadSector = Le32(c + 40);
  bootEntries_.push_back(e);
}

// ---- names ----

std::string CIsoReader::EntryName(size_t i) const {
  const IsoDirItem& item = Item(i);
  std::string name;
  if (joliet_) {
    name = item.BuildJolietPath();
  } else {
    // Each level is decoded alone, so one odd name does not change how its neighbours read.
    for (const IsoDirItem* it = &item; it && it->parent; it = it->parent) {
      std::string level = DecodeLegacy((susp_ && it->rockRidgeName) ? *it->rockRidgeName : it->identifier);
      name = it == &item ? level : level + kSeparator + name;
    }
  }
  size_t semi = name.rfind(';');
  if (semi != std::string::npos && semi + 2 == name.size() && name.back() == '1') name.erase(semi);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

std::string CIsoReader::VolumeLabel() const {
  if (descriptors_.empty()) return {};
  const std::string& id = descriptors_[0].volumeIdentifier;
  size_t end = id.find_first_of(std::string_view(" \0", 2));
  std::string label = DecodeLegacy(id.substr(0, end));
  // At most 64 characters, counted in UTF-8 code points.
  size_t chars = 0, cut = 0;
  while (cut < label.size() && chars < 64) {
    ++chars;
    ++cut;
    while (cut < label.size() && (uint8_t(label[cut]) & 0xC0) == 0x80) ++cut;
  }
  label.resize(cut);
  return label;
}

// ---- file data ----

std::vector<CIsoReader::LcdPlacement> CIsoReader::OrderLcd(const std::vector<LcdRecord>& records,
                                                         uint64_t imageLength, size_t* slot0Ref) {
  size_t n = records.size();
  std::vector<LcdPlacement> out(n);
  if (n == 0) return out;
  std::vector<char> open(n), taken(n);
  for (size_t i = 0; i < n; ++i) {
    out[i].position = records[i].position;
    open[i] = out[i].position >= 1 && !records[i].nameEmpty;
    if (!open[i]) out[i].position = 0, taken[i] = 1;
  }
  open[0] = 1;  // slot 0 is opened whatever record 0 is
  // Untaken candidates by position, record order breaking ties: each slot takes the first one
  // beyond the last position taken, which is what a selection over all records picks.
  std::set<std::pair<uint64_t, size_t>> candidates;
  for (size_t i = 0; i < n; ++i)
    if (!taken[i] && out[i].position >= 1 && out[i].position < imageLength) candidates.insert({out[i].position, i});
  uint64_t last = 0, shift = 0;
  for (size_t slot = 0; slot < n; ++slot) {
    if (!open[slot]) continue;
    auto it = candidates.upper_bound({last, SIZE_MAX});
    size_t ref = it == candidates.end() ? 0 : it->second;
    if (slot == 0 && slot0Ref) *slot0Ref = ref;
    if (!taken[ref]) {
      taken[ref] = 1;
      candidates.erase({out[ref].position, ref});
    }
    last = out[ref].position;
    out[ref].shift = shift;
    uint64_t size = records[ref].size;
    shift += size <= kSectorSize ? 1 : (size + kSectorSize - 1) / kSectorSize;
  }
  return out;
}

void CIsoReader::PrepareLcdPlan() const {
  if (lcdPlanned_) return;
  std::vector<LcdRecord> records(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    const IsoDirItem& item = Item(i);
    if (item.IsFolder()) continue;
    std::string name = EntryName(i);
    size_t sep = name.rfind(kSeparator);
    records[i].position = SectorOffset(item.extentLocation);
    records[i].size = item.TotalSize();
    records[i].nameEmpty = (sep == std::string::npos || sep == 0 ? name : name.substr(sep + 1)).empty();
  }
  size_t slot0 = 0;
  lcdPlan_ = OrderLcd(records, size_, &slot0);
  lcdLead_ = 0;
  if (!lcdPlan_.empty()) {
    // The lead is counted at the data of whatever record slot 0 refers to.
    char buf[512];
    for (uint64_t at = lcdPlan_[slot0].position; lcdLead_ < kSearchWindow;) {
      size_t got = source_->ReadAt(at, buf, sizeof buf), k = 0;
      while (k < got && (buf[k] == 0 || buf[k] == 'S')) ++k;
      lcdLead_ += k;
      if (k < sizeof buf) break;
      at += got;
    }
  }
  lcdPlanned_ = true;
}

CIsoReader::DataResult CIsoReader::ReadFileData(size_t i, const std::function<bool(const char*, size_t)>& sink) const {
  const IsoDirItem& item = Item(i);
  std::vector<char> buf(64 * 1024);
  if (layout_ == IsoImageLayout::Lcd) {
    PrepareLcdPlan();
    const LcdPlacement& place = lcdPlan_[i];
    if (place.position == 0) return DataResult::ShortRead;
    uint64_t at = place.position + lcdLead_ + place.shift;
    for (uint64_t left = item.TotalSize(); left > 0;) {
      size_t chunk = size_t(std::min<uint64_t>(kSectorSize, left));
      if (source_->ReadAt(at, buf.data(), chunk) != chunk) return DataResult::ShortRead;
      if (!sink(buf.data(), chunk)) return DataResult::Stopped;
      left -= chunk;
      at += chunk + 1;  // one byte follows every chunk
    }
    return DataResult::Done;
  }
  std::vector<IsoExtent> extents{{item.extentLocation, item.dataLength}};
  extents.insert(extents.end(), item.moreExtents.begin(), item.moreExtents.end());
  bool contiguous = layout_ == IsoImageLayout::Plain || layout_ == IsoImageLayout::Nrg;
  for (const IsoExtent& e : extents) {
    uint64_t sector = e.location;
    for (uint64_t left = e.length; left > 0;) {
      size_t chunk = size_t(std::min<uint64_t>(contiguous ? buf.size() : kSectorSize, left));
      if (source_->ReadAt(SectorOffset(sector), buf.data(), chunk) != chunk) return DataResult::ShortRead;
      if (!sink(buf.data(), chunk)) return DataResult::Stopped;
      left -= chunk;
      sector += (chunk + kSectorSize - 1) / kSectorSize;
    }
  }
  return DataResult::Done;
}

}  // namespace kestrel
