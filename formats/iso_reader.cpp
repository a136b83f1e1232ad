#include "formats/iso_reader.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "common/large_lists.h"
#include "io/endian.h"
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
// Sectors per read when file data or a directory is read.
constexpr uint64_t kBatchSectors = 64;

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
const char kSignature[6] = {'\x01', 'C', 'D', '0', '0', '1'};

// A damaged image; Open turns it into a failed status with the text.
struct IsoFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The caller's progress callback said stop while directories were read.
struct OpenStopped {};

// Both-endian 32-bit number; nothing when the two copies disagree.
std::optional<uint32_t> Both32(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] != p[7 - i]) return std::nullopt;
  return io::GetLe32(p);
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

// The fixed part of a directory record (length byte at p[0]) into `item`; the identifier and the
// system use are viewed in place. False for a record to pass over (bad extent, extended attributes).
bool ParseRecord(const uint8_t* p, size_t length, IsoDirItem& item, std::string_view* identifier = nullptr,
                 std::string_view* systemUse = nullptr) {
  if (length < 34) throw IsoFormatError("directory record too short");
  uint8_t n = p[32];
  size_t need = 33 + n + ((n % 2 == 0) ? 1 : 0);
  if (length < need) throw IsoFormatError("directory record shorter than its identifier");
  auto extent = Both32(p + 2);
  auto size = Both32(p + 10);
  item.recordingTime = ReadRecordingTime(p + 18);
  item.fileFlags = p[25];
  item.fileUnitSize = p[26];
  item.interleaveGapSize = p[27];
  item.volumeSequenceNumber = io::GetLe16(p + 28);
  if (identifier) *identifier = std::string_view(reinterpret_cast<const char*>(p + 33), n);
  if (systemUse)
    *systemUse = length > need ? std::string_view(reinterpret_cast<const char*>(p + need), length - need) : "";
  if (!extent || !size) return false;
  item.extentLocation = *extent;
  item.dataLength = *size;
  // Extended attribute records are not read; empty files may carry extent 0, nothing else may.
  if (p[1] != 0) return false;
  return item.extentLocation != 0 || (item.dataLength == 0 && !item.IsFolder());
}

bool HasSpAt(std::string_view su, size_t at) {
  static const uint8_t sp[6] = {0x53, 0x50, 0x07, 0x01, 0xBE, 0xEF};
  return su.size() >= at + 7 && std::memcmp(su.data() + at, sp, 6) == 0;
}

// Up to `size` bytes at `offset`; a read error reads as the end.
size_t ReadUpTo(const io::RandomAccessInput& input, uint64_t offset, void* buffer, size_t size) {
  int64_t got = input.ReadAt(offset, buffer, size);
  return got < 0 ? 0 : size_t(got);
}

// The part after the last separator: a record whose name has none there is not extracted.
bool HasFileNamePart(const std::string& name) {
  size_t sep = name.rfind(CIsoReader::kSeparator);
  return sep == std::string::npos ? !name.empty() : sep + 1 < name.size();
}

// Room for one more element, grown 32-fold up to a million: moving a long list to bigger storage
// touches fresh memory, which costs more than room never used (never touched, it takes only
// address space).
template <class T>
void MakeRoom(std::vector<T>& list) {
  size_t n = list.capacity();
  if (list.size() == n) ReserveLarge(list, n < 256 ? 256 : n < (1u << 20) ? n * 32 : n * 2);
}

// Instants to the local times the list shows: an image holds few distinct times, and each
// conversion asks the time zone anew.
class LocalTimes {
 public:
  const SYSTEMTIME& ToLocal(int64_t unixSeconds) {
    auto [it, added] = cache_.try_emplace(unixSeconds);
    if (added) it->second = wintime::UnixToLocalSystemTime(unixSeconds);
    return it->second;
  }

 private:
  std::unordered_map<int64_t, SYSTEMTIME> cache_;
};

}  // namespace

// ---- small records ----

std::optional<SYSTEMTIME> IsoRecordingTime::ToSystemTime() const {
  SYSTEMTIME st;
  st.wYear = uint16_t(year + 1900);
  st.wMonth = month, st.wDay = day, st.wHour = hour, st.wMinute = minute, st.wSecond = second;
  if (!wintime::SystemTimeToFileTime(st)) return std::nullopt;
  return st;
}

std::optional<int64_t> IsoRecordingTime::ToUnix() const {
  std::optional<SYSTEMTIME> st = ToSystemTime();
  if (!st) return std::nullopt;
  // Offsets run from -48 to +52 quarter hours; one beyond that is damage and reads as GMT.
  int offset = gmtOffset >= -48 && gmtOffset <= 52 ? gmtOffset : 0;
  return wintime::UtcSystemTimeToUnix(*st) - int64_t(offset) * 15 * 60;
}

bool IsoVolumeDescriptor::IsJoliet() const {
  const uint8_t* e = escapeSequences;
  return (volumeFlags & 1) == 0 && e[0] == 0x25 && e[1] == 0x2F && (e[2] == 0x40 || e[2] == 0x43 || e[2] == 0x45);
}

// ---- opening ----

io::Status CIsoReader::Open(const io::RandomAccessInput& input, const formats::OpenOptions& options) {
  input_ = &input;
  progress_ = &options.progress;
  io::Status status = io::Damaged("no files in the image");
  try {
    Parse();
    if (!items_.empty()) status = io::Ok();
  } catch (const IsoFormatError& e) {
    status = io::Damaged(e.what());
  } catch (const OpenStopped&) {
    status = io::Stopped();
  } catch (const std::bad_alloc&) {
    status = io::Damaged("image structures too large");
  }
  progress_ = nullptr;
  if (!status.ok()) Clear();
  return status;
}

void CIsoReader::Clear() {
  items_.clear();
  linkTargets_.clear();
  moreExtents_.clear();
  members_.clear();
  descriptors_.clear();
  bootEntries_.clear();
  bootRecordSeen_ = false;
  bootRecord_ = IsoBootRecord();
  susp_ = false;
  suspSkip_ = 0;
  joliet_ = false;
  relocated_ = false;
  mainDescriptor_ = 0;
  visitedDirs_.clear();
  lcdPlan_.clear();
  lcdLead_ = 0;
  lcdPlanned_ = false;
}

void CIsoReader::Parse() {
  size_ = input_->Size();
  DetectLayout();
  uint64_t first = FindFirstDescriptor();
  Clear();
  blockSize_ = kSectorSize;
  ReadDescriptors(first);
  // On Linux the Rock Ridge names are the whole names (case, ':' and all): they win over Joliet's.
  // An LCD image's data is placed by its Joliet tree, which its writer made it from.
  if (joliet_ && layout_ != IsoImageLayout::Lcd && PrimaryHasRockRidge()) {
    mainDescriptor_ = 0;
    joliet_ = false;
  }
  ReadDirectoryTree();
  ReadBootCatalog();
}

void CIsoReader::DetectLayout() {
  layout_ = IsoImageLayout::Plain;
  headerSize_ = trailerSize_ = rawSectorSize_ = 0;
  auto rawMode = [&](uint64_t at) -> int {
    uint8_t head[16];
    if (size_ < at + 16 || !input_->ReadExactAt(at, head, 16) || std::memcmp(head, kSync, 12) != 0) return 0;
    return (head[15] == 1 || head[15] == 2) ? head[15] : 0;
  };
  auto signatureAt = [&](uint64_t at) {
    char sig[6];
    return size_ > at && input_->ReadExactAt(at, sig, 6) && std::memcmp(sig, kSignature, 6) == 0;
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
    size_t got = ReadUpTo(*input_, offset, buf, sizeof buf);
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
    if (!input_->ReadExactAt(expected, sig, 6) || std::memcmp(sig, kSignature, 6) != 0)
      throw IsoFormatError("no volume descriptor");
    return expected;
  }
  // A plain image must show its first descriptor signature exactly at sector 16.
  std::string head(expected + 6, '\0');
  size_t got = ReadUpTo(*input_, 0, head.data(), head.size());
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
        size_t got = ReadUpTo(*input_, offset + kSectorSize, window.data(), window.size());
        auto hit = std::string_view(window.data(), got).find("CD001");
        if (hit == std::string_view::npos || hit == 0) throw IsoFormatError("volume descriptor signature missing");
        offset = offset + kSectorSize + hit - 1;
      } else {
        offset = SectorOffset(sector);
      }
    }
    if (!input_->ReadExactAt(offset, d.data(), d.size())) throw IsoFormatError("volume descriptors cut short");
    if (std::memcmp(d.data() + 1, "CD001", 5) != 0) throw IsoFormatError("volume descriptor signature missing");
    // (version 2: the enhanced supplementary descriptor of ISO 9660:1999 images, genisoimage's
    // -iso-level 4, whose names are stored as they were given)
    if (d[6] != 1 && !(d[0] == 2 && d[6] == 2)) throw IsoFormatError("unknown volume descriptor version");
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
    v.volumeSetSize = io::GetLe16(p + 120);
    v.volumeSequenceNumber = io::GetLe16(p + 124);
    v.logicalBlockSize = io::GetLe16(p + 128);
    v.pathTableSize = Both32(p + 132).value_or(0);
    v.lPathTable = io::GetLe32(p + 140);
    v.optionalLPathTable = io::GetLe32(p + 144);
    v.mPathTable = io::GetBe32(p + 148);
    v.optionalMPathTable = io::GetBe32(p + 152);
    if (!ParseRecord(p + 156, std::min<size_t>(p[156], 34), v.root) || !v.root.IsFolder())
      throw IsoFormatError("bad root directory record");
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

template <class Out>
io::Status CIsoReader::ReadStrided(uint64_t start, uint64_t stride, uint64_t length, Out&& out) {
  std::vector<char>& buf = batch_;
  for (uint64_t at = start; length > 0; at += kBatchSectors * stride) {
    uint64_t pieces = std::min<uint64_t>(kBatchSectors, (length + kSectorSize - 1) / kSectorSize);
    size_t data = size_t(std::min<uint64_t>(pieces * kSectorSize, length));
    size_t span = size_t((pieces - 1) * stride) + (data - size_t(pieces - 1) * kSectorSize);
    buf.resize(span);
    int64_t got = input_->ReadAt(at, buf.data(), span);
    if (got < 0) return io::Damaged("read error");
    if (size_t(got) != span) return io::Truncated("data beyond the end of the image");
    for (size_t k = 1; k < pieces && stride != kSectorSize; ++k)
      std::memmove(buf.data() + k * kSectorSize, buf.data() + k * stride,
                   std::min<size_t>(kSectorSize, data - k * kSectorSize));
    if (io::Status s = out(buf.data(), data); !s.ok()) return s;
    length -= data;
  }
  return io::Ok();
}

bool CIsoReader::PrimaryHasRockRidge() {
  const IsoDirItem& root = descriptors_[0].root;
  std::string bytes;
  const uint64_t length = std::min<uint64_t>(root.dataLength, kSectorSize);
  auto append = [&](const char* p, size_t n) {
    bytes.append(p, n);
    return io::Ok();
  };
  io::Status read = layout_ == IsoImageLayout::Lcd
                        ? ReadStrided(LcdPassOver(SectorOffset(root.extentLocation)), kSectorSize, length, append)
                        : ReadStrided(SectorOffset(root.extentLocation), rawSectorSize_ ? rawSectorSize_ : kSectorSize,
                                      length, append);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!read.ok() || bytes.size() < 34 || p[0] < 34 || p[0] > bytes.size()) return false;
  IsoDirItem item;
  std::string_view su;
  try {
    ParseRecord(p, p[0], item, nullptr, &su);
  } catch (const IsoFormatError&) {
    return false;  // a broken primary leaves the Joliet tree in charge
  }
  return HasSpAt(su, 0) || (su.size() >= 21 && HasSpAt(su, 14));
}

void CIsoReader::ReadDirectoryBytes(uint32_t extent, uint64_t length, std::string& bytes) {
  if (length > size_ || length > directoryBudget_) throw IsoFormatError("directory extent out of range");
  directoryBudget_ -= length;
  bytes.clear();
  bytes.reserve(length);
  auto append = [&](const char* p, size_t n) {
    bytes.append(p, n);
    return io::Ok();
  };
  // Directory bytes of an LCD image run on from the first byte that is no filler; elsewhere they
  // go sector by sector, so raw framing never counts against the directory length.
  io::Status read =
      layout_ == IsoImageLayout::Lcd
          ? ReadStrided(LcdPassOver(SectorOffset(extent)), kSectorSize, length, append)
          : ReadStrided(SectorOffset(extent), rawSectorSize_ ? rawSectorSize_ : kSectorSize, length, append);
  if (!read.ok()) throw IsoFormatError("directory beyond the end of the image");
  if (progress_ && !io::Report(*progress_, length)) throw OpenStopped();
}

// A directory being read: its folder, the bytes and where the next record starts.
struct CIsoReader::Directory {
  uint32_t item = IsoDirItem::kInRoot;  // the folder's item
  std::string path;                     // the folder's name before the name rules
  std::string bytes;
  size_t next = 0;
  bool first = true;                  // no record read yet
  uint32_t last = kNone;              // the item of the record before, which later extents join
  size_t lastId = 0, lastIdSize = 0;  // its identifier within the bytes
};

// What names and times are made with, once per open.
struct CIsoReader::Naming {
  cp::NameDecoder decoder{cp::OemCodePage()};
  std::vector<bool> plain;  // by member: its own name is an ISO 9660 one, '\' parting folders
  LocalTimes localTimes;
  int64_t now = int64_t(std::time(nullptr));
  std::string level;  // the level being named
};

void CIsoReader::ReadDirectoryTree() {
  const IsoDirItem& root = descriptors_[mainDescriptor_].root;
  // Directories of a sound image hold far fewer bytes than the image; a damaged one that
  // points many records at big extents must not keep the reader busy for long.
  directoryBudget_ = 2 * size_ + (1u << 20);
  visitedDirs_.clear();
  visitedDirs_.insert(root.extentLocation);
  Naming naming;
  // Items come in tree order as they are read: a folder's directory is opened at its record, and
  // its items follow it before its next sibling. One open directory per level keeps deep trees
  // off the call stack.
  std::vector<Directory> open(1);
  ReadDirectoryBytes(root.extentLocation, root.dataLength, open[0].bytes);
  // Directories read before lend their storage to the next ones: fresh memory for every
  // directory would cost more than reading it.
  std::vector<std::string> spare;
  while (!open.empty()) {
    Directory& dir = open.back();
    if (dir.next >= dir.bytes.size()) {
      spare.push_back(std::move(dir.bytes));
      open.pop_back();
      continue;
    }
    std::string path;
    uint32_t index = ReadRecord(dir, naming, path);
    if (index == kNone || !items_[index].IsFolder()) continue;
    if (open.size() >= size_t(kMaxDepth)) throw IsoFormatError("folder tree too deep");
    const IsoDirItem& folder = items_[index];
    if (!visitedDirs_.insert(folder.extentLocation).second) throw IsoFormatError("directory loop");
    Directory sub;
    sub.item = index;
    sub.path = std::move(path);
    if (!spare.empty()) {
      sub.bytes = std::move(spare.back());
      spare.pop_back();
    }
    ReadDirectoryBytes(folder.extentLocation, folder.dataLength, sub.bytes);
    open.push_back(std::move(sub));
  }
  // Names without Joliet were kept as stored: they decide together how they read.
  if (!joliet_) {
    for (size_t i = 0; i < members_.size(); ++i) {
      std::string& name = members_[i].name;
      name = naming.decoder.Legacy(name);
      if (i < naming.plain.size() && naming.plain[i]) {
        std::replace(name.begin(), name.end(), '\\', kSeparator);
        members_[i].extracted = members_[i].isFolder || HasFileNamePart(name);
      }
    }
  }
  // The folder a mastering tool moved too-deep folders into holds nothing once they are shown at
  // their true places: not shown, as bsdtar does not show it.
  if (!relocated_) return;
  for (uint32_t i = 0; i < items_.size(); ++i) {
    if (items_[i].parent != IsoDirItem::kInRoot || !items_[i].IsFolder() || members_[i].name != "rr_moved") continue;
    bool holds = false;
    for (const IsoDirItem& item : items_) holds = holds || item.parent == i;
    if (!holds) members_[i].listed = members_[i].extracted = false;
  }
}

uint32_t CIsoReader::ReadRecord(Directory& dir, Naming& naming, std::string& folderPath) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(dir.bytes.data());
  while (dir.next < dir.bytes.size() && p[dir.next] == 0) ++dir.next;  // padding up to the next record
  if (dir.next >= dir.bytes.size()) return kNone;
  const size_t at = dir.next;
  const uint8_t length = p[at];
  if (at + length > dir.bytes.size()) throw IsoFormatError("directory record runs past its directory");
  dir.next += length;
  IsoDirItem item;
  std::string_view id, su;
  bool keep = ParseRecord(p + at, length, item, &id, &su);  // a bad record is passed over by its length
  const bool isRoot = dir.item == IsoDirItem::kInRoot;
  if (isRoot && std::exchange(dir.first, false) && keep) {
    if (HasSpAt(su, 0)) {
      susp_ = true, suspSkip_ = uint8_t(su[6]);
    } else if (su.size() >= 21 && HasSpAt(su, 14)) {
      susp_ = true, suspSkip_ = uint8_t(su[20]);
    }
  }
  if (!keep || (id.size() == 1 && (id[0] == 0 || id[0] == 1))) return kNone;
  // Later extents of a multi-extent file join the record before them.
  if (dir.last != kNone && (items_[dir.last].fileFlags & 0x80) && !items_[dir.last].IsFolder() && !item.IsFolder() &&
      std::string_view(dir.bytes).substr(dir.lastId, dir.lastIdSize) == id) {
    IsoDirItem& file = items_[dir.last];
    if (file.moreExtentsCount++ == 0) file.moreExtentsBegin = uint32_t(moreExtents_.size());
    moreExtents_.push_back({item.extentLocation, item.dataLength});
    file.fileFlags = item.fileFlags;
    members_[dir.last].packedSize = members_[dir.last].size += item.dataLength;
    return kNone;
  }
  std::optional<std::string> rrName, symlink;
  std::optional<uint32_t> rrMode;
  if (susp_) {
    RockRidge rr = ReadRockRidge(su);
    rrMode = rr.mode;
    // Folders moved out of a too-deep primary tree: shown at their true place only.
    if (rr.relocated && item.IsFolder()) {
      relocated_ = true;
      return kNone;
    }
    rrName = std::move(rr.name);
    if (!item.IsFolder()) symlink = std::move(rr.symlink);
    if (rr.childLink && !item.IsFolder()) {
      auto moved = RelocatedFolderLength(*rr.childLink);
      if (!moved) return kNone;
      item.fileFlags |= 2;
      item.extentLocation = *rr.childLink;
      item.dataLength = *moved;
    }
  }
  if (items_.size() >= kNone - 1) throw IsoFormatError("too many items");
  item.parent = dir.item;
  const uint32_t index = uint32_t(items_.size());
  if (symlink) linkTargets_[index] = std::move(*symlink);
  dir.last = index;
  dir.lastId = size_t(id.data() - dir.bytes.data());
  dir.lastIdSize = id.size();
  MakeRoom(items_);
  items_.push_back(item);

  // The name: the folder's name and this level. Names other than Joliet ones stay as stored
  // until the whole tree is read, then all decode alike.
  MakeRoom(members_);
  std::string& level = naming.level;
  level.clear();
  if (joliet_) {
    cp::NameDecoder::AppendUtf16Be(level, id);
    // Joliet and ISO 9660 names come from DOS ways: a '\' there parts folders, as in zip.
    std::replace(level.begin(), level.end(), '\\', kSeparator);
  } else {
    level = rrName ? std::string_view(*rrName) : id;
    naming.decoder.Consider(level);
    naming.plain.resize(members_.size() + 1);
    naming.plain[members_.size()] = !rrName;
  }
  formats::Member& m = members_.emplace_back();
  m.name.reserve(dir.path.size() + 1 + level.size());
  m.name = dir.path;
  if (!isRoot) m.name += kSeparator;
  m.name += level;
  m.isFolder = item.IsFolder();
  if (m.isFolder) folderPath = m.name;
  size_t semi = m.name.rfind(';');
  if (semi != std::string::npos && semi + 2 == m.name.size() && m.name.back() == '1') m.name.erase(semi);
  if (!m.name.empty() && m.name.back() == '.') m.name.pop_back();
  m.packedSize = m.size = item.dataLength;
  if (rrMode) m.mode = int(*rrMode & 07777);
  if (auto link = linkTargets_.find(index); link != linkTargets_.end()) {
    m.isLink = true;
    m.size = link->second.size();
  }
  m.extracted = m.isFolder || HasFileNamePart(m.name);
  // Recording times carry the recorder's zone; the list shows the instant in ours. A record
  // without a valid date lists an empty date and gives its file the time of extraction.
  std::optional<int64_t> when = item.recordingTime.ToUnix();
  m.listTime = when ? naming.localTimes.ToLocal(*when) : SYSTEMTIME{};
  m.mtime = when.value_or(naming.now);
  return index;
}

CIsoReader::RockRidge CIsoReader::ReadRockRidge(std::string_view systemUse) {
  RockRidge rr;
  std::string area(systemUse.size() > suspSkip_ ? systemUse.substr(suspSkip_) : std::string_view());
  std::string name, link;
  bool nameOpen = true;  // until an NM entry without the continue flag, or a broken entry
  bool linkOpen = true, componentOpen = false;  // SL entries and their components continue likewise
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
      } else if (p[0] == 'S' && p[1] == 'L' && p[3] == 1 && len >= 5 && linkOpen) {
        // Components: flags (1 continues, 2 ".", 4 "..", 8 the root), length, text.
        for (size_t c = 5; c + 2 <= len;) {
          uint8_t flags = p[c], size = p[c + 1];
          if (c + 2 + size > len) break;
          if (!componentOpen && !link.empty() && link.back() != '/') link += '/';
          if (flags & 2) link += '.';
          else if (flags & 4) link += "..";
          else if (flags & 8) link += '/';
          else link.append(reinterpret_cast<const char*>(p + c + 2), size);
          componentOpen = flags & 1;
          c += 2 + size;
        }
        rr.symlink = link;
        if (!(p[4] & 1)) linkOpen = false;
      } else if (p[0] == 'P' && p[1] == 'X' && len >= 12) {
        rr.mode = Both32(p + 4);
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
      if (!input_->ReadExactAt(base + within, area.data() + done, chunk)) return rr;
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
  if (!input_->ReadExactAt(at, dot, sizeof dot) || dot[0] < 34 || !(dot[25] & 2) || dot[32] != 1 || dot[33] != 0)
    return std::nullopt;
  auto self = Both32(dot + 2);
  if (!self || *self != extent) return std::nullopt;
  return Both32(dot + 10);
}

void CIsoReader::ReadBootCatalog() {
  static const char kElTorito[32] = "EL TORITO SPECIFICATION";
  if (!bootRecordSeen_ || bootRecord_.bootSystemIdentifier != std::string_view(kElTorito, 32)) return;
  const uint8_t* use = reinterpret_cast<const uint8_t*>(bootRecord_.bootSystemUse.data());
  uint64_t at = SectorOffset(io::GetLe32(use));
  // A damaged catalog only costs the boot entry: the file tree is already read.
  try {
    if (layout_ == IsoImageLayout::Lcd) at = LcdPassOver(at);
  } catch (const IsoFormatError&) {
    return;
  }
  uint8_t c[64];
  if (!input_->ReadExactAt(at, c, sizeof c)) return;
  if (c[0] != 1 || io::GetLe16(c + 2) != 0 || c[30] != 0x55 || c[31] != 0xAA) return;
  if (c[37] != 0 || c[44] != 0) return;
  if (c[32] != 0x88 && c[32] != 0x00) return;
  IsoBootEntry e;
  e.bootable = c[32] == 0x88;
  e.bootMediaType = c[33];
  e.loadSegment = io::GetLe16(c + 34);
  e.systemType = c[36];
  e.sectorCount = io::GetLe16(c + 38);
  e.loadSector = io::GetLe32(c + 40);
  bootEntries_.push_back(e);
}

// ---- names ----

std::string CIsoReader::VolumeLabel() const {
  if (descriptors_.empty()) return {};
  const std::string& id = descriptors_[0].volumeIdentifier;
  size_t end = id.find_first_of(std::string_view(" \0", 2));
  std::string label = cp::LegacyToUtf8(id.substr(0, end), cp::OemCodePage());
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

std::vector<CIsoReader::LcdPlacement> CIsoReader::OrderLcd(const std::vector<LcdRecord>& records, uint64_t imageLength,
                                                           size_t* slot0Ref) {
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

void CIsoReader::PrepareLcdPlan() {
  if (lcdPlanned_) return;
  std::vector<LcdRecord> records(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    const IsoDirItem& item = Item(i);
    if (item.IsFolder()) continue;
    const std::string& name = members_[i].name;
    size_t sep = name.rfind(kSeparator);
    records[i].position = SectorOffset(item.extentLocation);
    records[i].size = members_[i].size;
    records[i].nameEmpty = sep != std::string::npos && sep != 0 ? sep + 1 == name.size() : name.empty();
  }
  size_t slot0 = 0;
  lcdPlan_ = OrderLcd(records, size_, &slot0);
  lcdLead_ = 0;
  if (!lcdPlan_.empty()) {
    // The lead is counted at the data of whatever record slot 0 refers to.
    char buf[512];
    for (uint64_t at = lcdPlan_[slot0].position; lcdLead_ < kSearchWindow;) {
      size_t got = ReadUpTo(*input_, at, buf, sizeof buf), k = 0;
      while (k < got && (buf[k] == 0 || buf[k] == 'S')) ++k;
      lcdLead_ += k;
      if (k < sizeof buf) break;
      at += got;
    }
  }
  lcdPlanned_ = true;
}

io::Status CIsoReader::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (index >= items_.size()) return io::Damaged("no such member");
  const IsoDirItem& item = Item(index);
  if (item.IsFolder()) return io::Ok();
  auto write = [&](const char* data, size_t size) {
    if (!sink.Write(data, size)) return io::WriteFailed();
    return io::Report(progress, size) ? io::Ok() : io::Stopped();
  };
  if (auto link = linkTargets_.find(uint32_t(index)); link != linkTargets_.end())
    return write(link->second.data(), link->second.size());
  if (layout_ == IsoImageLayout::Lcd) {
    // Data runs on from its planned place, one byte passed over after every 2048.
    PrepareLcdPlan();
    const LcdPlacement& place = lcdPlan_[index];
    if (place.position == 0) return io::Damaged("no data place for the file");
    return ReadStrided(place.position + lcdLead_ + place.shift, kSectorSize + 1, members_[index].size, write);
  }
  const uint64_t stride = rawSectorSize_ ? rawSectorSize_ : kSectorSize;
  for (const IsoExtent& e : Extents(index))
    if (io::Status s = ReadStrided(SectorOffset(e.location), stride, e.length, write); !s.ok()) return s;
  return io::Ok();
}

std::vector<IsoExtent> CIsoReader::Extents(size_t i) const {
  const IsoDirItem& item = items_[i];
  std::vector<IsoExtent> out{{item.extentLocation, item.dataLength}};
  out.insert(out.end(), moreExtents_.begin() + item.moreExtentsBegin,
             moreExtents_.begin() + item.moreExtentsBegin + item.moreExtentsCount);
  return out;
}

namespace formats {
std::unique_ptr<ArchiveReader> MakeIsoReader() { return std::make_unique<CIsoReader>(); }
}  // namespace formats

}  // namespace kestrel
