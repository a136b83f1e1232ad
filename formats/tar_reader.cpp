#include "formats/tar_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "common/wintime.h"
#include "platform/codepage.h"

namespace kestrel::formats {
namespace {

constexpr uint64_t kTarBlock = 512;

bool ChecksumMatches(const uint8_t* b) {
  uint64_t stored = CTarReader::ParseNumber(b + 148, 8);
  return stored == CTarReader::HeaderChecksum(b, false) || stored == CTarReader::HeaderChecksum(b, true);
}

// A full 100-byte name (after a GNU long-name header) has no NUL: the checksum vouches for it,
// as it does for the empty size field of a GNU volume label.
bool LooksLikeHeader(const uint8_t* b) {
  if (b[0] == 0) return false;
  uint8_t s = b[124];
  if (s == 0) return ChecksumMatches(b);
  if (!((s >= '0' && s <= '9') || s == ' ' || s == 0x80 || s == 0xFF)) return false;
  return b[99] == 0 || ChecksumMatches(b);
}

std::string Field(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Leading and repeated slashes go; '\' is a character of a POSIX name; "." and ".." stay for the
// extractor to judge.
std::string CleanName(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    if (c == '/' && (out.empty() || out.back() == '/')) continue;
    out += c;
  }
  return out.empty() ? "/" : out;
}

// Times past what a file time can hold are clamped, so one odd member lists and extracts.
constexpr int64_t kLatestTime = 253402300799;  // 9999-12-31 23:59:59 UTC
constexpr int64_t kEarliestTime = -11644473600;  // 1601-01-01, the first file time
int64_t ClampTime(int64_t t) { return std::clamp<int64_t>(t, kEarliestTime, kLatestTime); }

int64_t ParseTime(const uint8_t* f) { return ClampTime(static_cast<int64_t>(CTarReader::ParseNumber(f, 12))); }

// Links carry no data of their own, whatever their size field says (old hard-link headers give
// the size of the file linked to); devices, pipes and folders have none either.
bool HasNoData(uint8_t type) {
  return type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6';
}

// Records of a pax extended header: "LEN key=value\n".
template <class Fn>
void ForEachPaxRecord(const std::string& data, Fn take) {
  size_t pos = 0;
  while (pos < data.size()) {
    size_t space = data.find(' ', pos);
    if (space == std::string::npos) return;
    uint64_t len = 0;
    for (size_t i = pos; i < space; ++i) {
      if (data[i] < '0' || data[i] > '9' || len > data.size()) return;
      len = len * 10 + static_cast<uint64_t>(data[i] - '0');
    }
    if (len == 0 || pos + len > data.size() || space + 1 >= pos + len) return;
    std::string record = data.substr(space + 1, pos + len - space - 2);  // without the newline
    size_t eq = record.find('=');
    if (eq != std::string::npos) take(record.substr(0, eq), record.substr(eq + 1));
    pos += len;
  }
}

uint64_t Decimal(const std::string& value) { return std::strtoull(value.c_str(), nullptr, 10); }

// Offsets and sizes of an old GNU sparse map: 12-byte numeric fields in pairs; an unused entry
// is left empty.
void TakeOldMap(const uint8_t* entries, int count, std::vector<SparseRegion>& map) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = entries + 24 * i;
    if (e[0] == 0) break;
    map.push_back({CTarReader::ParseNumber(e, 12), CTarReader::ParseNumber(e + 12, 12)});
  }
}

}  // namespace

const char kDeviceNotMade[] = "a device: not made";
const char kBadSize[] = "a pax size out of range";
const char kNoLinkedFile[] = "a hard link to a file the archive does not hold before it";

void ShareData(const TarEntry& from, TarEntry& link) {
  if (from.isFolder || from.node || !from.unsupported.empty()) {
    link.unsupported = from.unsupported.empty() ? kNoLinkedFile : from.unsupported;
    return;
  }
  link.isLink = from.isLink;
  link.linkTarget = from.linkTarget;
  link.dataOffset = from.dataOffset;
  link.size = from.size;
  link.stored = from.stored;
  link.isSparse = from.isSparse;
  link.badMap = from.badMap;
  link.badSize = from.badSize;
  link.sparse = from.sparse;
}

uint32_t CTarReader::HeaderChecksum(const uint8_t* block, bool signedBytes) {
  int64_t sum = 8 * ' ';
  for (int i = 0; i < 512; ++i) {
    if (i >= 148 && i < 156) continue;
    sum += signedBytes ? static_cast<int8_t>(block[i]) : block[i];
  }
  return static_cast<uint32_t>(sum);
}

uint64_t CTarReader::ParseNumber(const uint8_t* field, size_t length) {
  uint64_t v = 0;
  if (field[0] & 0x80) {  // base-256 (GNU): big-endian, the first byte's top bit is the marker
    v = field[0] & 0x3F;
    for (size_t i = 1; i < length; ++i) v = (v << 8) | field[i];
    return v;
  }
  // Leading blanks, then octal digits up to the first other byte: a field that starts with NULs
  // is 0, as tar reads it.
  size_t i = 0;
  while (i < length && (field[i] == ' ' || field[i] == '\t')) ++i;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) v = v * 8 + static_cast<uint64_t>(field[i] - '0');
  return v;
}

int64_t CTarReader::CountEntries(const io::RandomAccessInput& input) {
  // The listing's own walk, so both passes go over the same data: a member sized by a pax
  // record is passed over by that size, not scanned for headers.
  return Walk(INT64_MAX, input, cp::AnsiCodePage(), nullptr);
}

TarHeaderParser::Step TarHeaderParser::Take(const uint8_t* b) {
  Step step;
  if (b[0] == 0) {
    if (++zeroRun_ >= 2) ended_ = true;
    return step;
  }
  zeroRun_ = 0;
  if (!LooksLikeHeader(b)) {
    if (!ended_) damaged_ = true;
    return step;
  }
  sawHeader_ = true;
  ++headers_;
  if (!ChecksumMatches(b)) {
    if (!ended_) damaged_ = true;
    return step;
  }
  const uint8_t type = b[156];
  uint64_t size = CTarReader::ParseNumber(b + 124, 12);
  if (HasNoData(type)) size = 0;
  step.fieldSize = step.size = size;

  // Headers that name the next member or describe it.
  // 'X' is the Solaris form of a pax extended header.
  if (type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g') {
    namesType_ = type;
    // A global header describes the archive; the others wait for the member they describe.
    if (type != 'g') namesPending_ = true;
    step.kind = Step::kNames;
    return step;
  }
  namesPending_ = false;
  std::string name;
  if (!paxSparse_.name.empty()) {
    name = paxSparse_.name;  // the header names a GNUSparseFile.N folder in its stead
  } else if (!paxPath_.empty()) {
    name = paxPath_;
  } else if (!longName_.empty()) {
    name = longName_;
  } else {
    name = Field(b, 100);
    // The prefix field is POSIX ustar's; GNU headers keep other data there.
    bool posix = std::memcmp(b + 257, "ustar\0", 6) == 0;
    if (posix && b[345]) name = Field(b + 345, 155) + "/" + name;
  }
  const bool link = type == '1' || type == '2';
  std::string linkTarget = !paxLink_.empty() ? paxLink_ : !longLink_.empty() ? longLink_ : Field(b + 157, 100);
  const bool badSize = paxBadSize_;
  if (paxSize_ != UINT64_MAX && type != '5' && !HasNoData(type)) {
    // The real size of a large member: the data span follows it.
    step.size = paxSize_;
    step.sizeFromPax = true;
  }
  int64_t mtime = paxTime_ != INT64_MIN ? paxTime_ : ParseTime(b + 136);
  PaxSparse sparse = std::move(paxSparse_);
  paxSparse_ = PaxSparse();
  longName_.clear();
  longLink_.clear();
  paxPath_.clear();
  paxLink_.clear();
  paxSize_ = UINT64_MAX;
  paxBadSize_ = false;
  paxTime_ = INT64_MIN;

  name = CleanName(name);
  const bool node = type == '3' || type == '4' || type == '6';  // a device or a FIFO
  bool folder = !link && !node && (type == '5' || name.back() == '/');
  // A GNU volume label names the archive, not a member.
  if (type == 'V') {
    step.device = true;
    return step;
  }
  step.kind = Step::kMember;
  TarEntry& e = step.entry;
  if (folder && name.size() > 1 && name.back() == '/') name.pop_back();
  e.name = cp::LegacyToUtf8(name, codePage_);
  e.size = folder ? 0 : link ? linkTarget.size() : step.size;
  e.mtime = mtime;
  e.isFolder = folder;
  e.isLink = link;
  e.node = node ? char(type) : 0;
  e.badSize = badSize;
  e.mode = int(CTarReader::ParseNumber(b + 100, 8) & 07777);
  if (type == '1') {
    // A hard link names an earlier member as that member's name reads.
    std::string to = CleanName(linkTarget);
    if (to.size() > 1 && to.back() == '/') to.pop_back();
    e.hardLinkTo = cp::LegacyToUtf8(to, codePage_);
  }
  if (link) e.linkTarget = std::move(linkTarget);
  e.stored = e.size;
  mapIn_ = Step::kNoMap;
  if (folder || link || node) return step;
  if (type == 'S') {
    // Old GNU sparse: four map entries in the header, more in extension blocks after it.
    e.isSparse = true;
    e.size = CTarReader::ParseNumber(b + 483, 12);
    TakeOldMap(b + 386, 4, e.sparse);
    if (b[482]) mapIn_ = Step::kExtensionBlocks;
  } else if (sparse.any) {
    e.isSparse = true;
    e.size = sparse.realSize;
    e.sparse = std::move(sparse.map);
    if (sparse.mapInData) {
      mapIn_ = Step::kDataBlocks;
      mapText_.clear();
      mapNumbers_.clear();
      mapBlocks_ = 0;
    }
  }
  step.mapIn = mapIn_;
  if (e.isSparse && mapIn_ == Step::kNoMap) CheckMap(e);
  return step;
}

bool TarHeaderParser::TakeMapBlock(const uint8_t* b, TarEntry& e) {
  if (mapIn_ == Step::kExtensionBlocks) {
    // 21 entries, then the flag that says another extension block follows.
    TakeOldMap(b, 21, e.sparse);
    if (b[504] && e.sparse.size() < (1u << 24)) return true;
  } else if (mapIn_ == Step::kDataBlocks) {
    // Decimal lines: the number of regions, then each region's offset and size; the map fills
    // whole blocks before the stored bytes.
    ++mapBlocks_;
    mapText_.append(reinterpret_cast<const char*>(b), kTarBlock);
    bool complete = false, bad = false;
    size_t pos = 0;
    for (size_t nl; !complete && !bad && (nl = mapText_.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      std::string line = mapText_.substr(pos, nl - pos);
      bad = line.empty() || line.size() > 20 || line.find_first_not_of("0123456789") != std::string::npos;
      if (bad) break;
      mapNumbers_.push_back(Decimal(line));
      // Each region costs at least four bytes of map.
      bad = mapNumbers_[0] > e.stored / 4;
      complete = !bad && mapNumbers_.size() == 1 + 2 * mapNumbers_[0];
    }
    mapText_.erase(0, pos);
    // A map that does not end within the member's bytes is damage.
    bad = bad || mapText_.find('\0') != std::string::npos || mapBlocks_ * kTarBlock >= e.stored;
    if (!complete && !bad) return true;
    if (complete && mapBlocks_ * kTarBlock <= e.stored) {
      for (size_t i = 1; i + 1 < mapNumbers_.size(); i += 2) e.sparse.push_back({mapNumbers_[i], mapNumbers_[i + 1]});
      e.dataOffset += mapBlocks_ * kTarBlock;
      e.stored -= mapBlocks_ * kTarBlock;
    } else {
      e.badMap = true;
    }
    mapNumbers_.clear();
    mapText_.clear();
  }
  mapIn_ = Step::kNoMap;
  CheckMap(e);
  return false;
}

void TarHeaderParser::CheckMap(TarEntry& e) {
  uint64_t end = 0, stored = 0;
  for (const SparseRegion& r : e.sparse) {
    if (r.offset < end || r.size > e.size || r.offset > e.size - r.size) e.badMap = true;
    end = r.offset + r.size;
    stored += r.size;
  }
  if (stored != e.stored) e.badMap = true;
  if (e.badMap) damaged_ = true;
}

void TarHeaderParser::TakeNames(const std::string& data) {
  if (namesType_ == 'L') longName_ = data.substr(0, data.find('\0'));
  if (namesType_ == 'K') longLink_ = data.substr(0, data.find('\0'));
  if (namesType_ != 'x' && namesType_ != 'X') return;
  PaxSparse& sp = paxSparse_;
  ForEachPaxRecord(data, [&](const std::string& key, const std::string& value) {
    if (key == "path") paxPath_ = value;
    if (key == "linkpath") paxLink_ = value;
    if (key == "size") {
      // tar takes a size that is no count of bytes it could seek past for damage.
      errno = 0;
      unsigned long long v = std::strtoull(value.c_str(), nullptr, 10);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || errno == ERANGE ||
          v > uint64_t(INT64_MAX)) {
        paxBadSize_ = damaged_ = true;
        paxSize_ = UINT64_MAX;
      } else {
        paxSize_ = v;
      }
    }
    if (key == "mtime" && !value.empty()) paxTime_ = ClampTime(std::strtoll(value.c_str(), nullptr, 10));
    if (key.rfind("GNU.sparse.", 0) != 0) return;
    // GNU tar's sparse forms: 0.0 gives each region in two records, 0.1 the whole map in one,
    // 1.0 keeps the map at the start of the member's data.
    const std::string k = key.substr(11);
    if (k == "size" || k == "realsize") {
      sp.any = true;
      sp.realSize = Decimal(value);
    } else if (k == "name") {
      sp.name = value;
    } else if (k == "major") {
      sp.any = true;
      sp.mapInData = value == "1";
    } else if (k == "offset") {
      sp.map.push_back({Decimal(value), 0});
    } else if (k == "numbytes" && !sp.map.empty()) {
      sp.map.back().size = Decimal(value);
    } else if (k == "map") {
      uint64_t pair[2];
      int n = 0;
      for (size_t pos = 0; pos <= value.size();) {
        size_t comma = std::min(value.find(',', pos), value.size());
        pair[n++] = Decimal(value.substr(pos, comma - pos));
        if (n == 2) {
          sp.map.push_back({pair[0], pair[1]});
          n = 0;
        }
        pos = comma + 1;
      }
    }
  });
}

int64_t CTarReader::ReadEntries(int64_t count, const io::RandomAccessInput& input, int codePage) {
  entries_.clear();
  Walk(count, input, codePage, &entries_);
  // Each name of a hard-linked file gets the data the archive stores once, with the member the
  // link names: the latest of that name before it, as tar extracts them.
  std::unordered_map<std::string, size_t> latest;
  for (size_t i = 0; i < entries_.size(); ++i) {
    TarEntry& e = entries_[i];
    if (!e.hardLinkTo.empty()) {
      auto it = latest.find(e.hardLinkTo);
      if (it == latest.end())
        e.unsupported = kNoLinkedFile;
      else
        ShareData(entries_[it->second], e);
    }
    latest[e.name] = i;
  }
  return static_cast<int64_t>(entries_.size());
}

int64_t CTarReader::Walk(int64_t count, const io::RandomAccessInput& input, int codePage,
                         std::vector<TarEntry>* entries) {
  int64_t listed = 0;
  TarHeaderParser parser(codePage);
  const uint64_t end = input.Size();
  uint8_t b[kBlock];
  bool readFailed = false;
  for (uint64_t pos = 0; pos + kBlock <= end;) {
    const uint64_t headerPos = pos;
    if (!input.ReadExactAt(pos, b, kBlock)) {
      readFailed = true;
      break;
    }
    pos += kBlock;
    TarHeaderParser::Step step = parser.Take(b);
    if (step.kind == TarHeaderParser::Step::kSkip && !step.device) continue;
    const uint64_t dataPos = pos;
    const uint64_t size = step.fieldSize;
    pos += (size + kBlock - 1) / kBlock * kBlock;
    if (pos > end || dataPos + size > end) readFailed = true;
    if (step.kind == TarHeaderParser::Step::kNames) {
      std::string data;
      if (size <= (1u << 20) && dataPos + size <= end) {
        data.resize(size);
        if (!input.ReadExactAt(dataPos, data.data(), size)) data.clear();
      }
      parser.TakeNames(data);
      continue;
    }
    if (step.sizeFromPax) {
      pos = dataPos + (step.size + kBlock - 1) / kBlock * kBlock;
      if (dataPos + step.size > end) readFailed = true;
    }
    if (step.kind != TarHeaderParser::Step::kMember) continue;
    TarEntry& e = step.entry;
    e.headerOffset = headerPos;
    e.dataOffset = dataPos;
    // The rest of a sparse map: extension blocks come before the data, a map in the data is
    // part of it.
    const bool extension = step.mapIn == TarHeaderParser::Step::kExtensionBlocks;
    uint64_t at = dataPos;
    for (bool more = step.mapIn != TarHeaderParser::Step::kNoMap; more; at += kBlock) {
      if (at + kBlock > end || !input.ReadExactAt(at, b, kBlock)) {
        readFailed = e.badMap = true;
        break;
      }
      if (extension) e.dataOffset = at + kBlock;
      more = parser.TakeMapBlock(b, e);
    }
    if (extension) {
      pos = e.dataOffset + (e.stored + kBlock - 1) / kBlock * kBlock;
      if (e.dataOffset + e.stored > end) readFailed = true;
    }
    if (listed >= count) continue;
    ++listed;
    if (entries) entries->push_back(std::move(e));
  }
  // A long name or extended header with no member after it: the archive was cut.
  damaged_ = readFailed || parser.damaged() || parser.namesPending();
  ended_ = parser.ended();
  // A partial block before the end-of-archive blocks: the file was cut.
  if (!parser.ended() && end % kBlock != 0) damaged_ = true;
  return parser.headers();
}

int64_t TarStream::ReadBlock(uint8_t* block) {
  int64_t n = io::ReadFull(source_, block, kBlock);
  if (n < 0) {
    failure_ = source_.Failure();
    return -1;
  }
  pos_ += uint64_t(n);
  // A partial block before the end-of-archive blocks: the stream was cut.
  if (n > 0 && n < int64_t(kBlock)) {
    if (!parser_.ended()) cut_ = true;
    return 0;
  }
  return n;
}

bool TarStream::Skip(uint64_t bytes) {
  while (bytes > 0) {
    int64_t n = source_.Skip(bytes);
    if (n < 0) {
      failure_ = source_.Failure();
      return false;
    }
    if (n == 0) {
      cut_ = true;
      return false;
    }
    pos_ += uint64_t(n);
    bytes -= uint64_t(n);
  }
  return true;
}

bool TarStream::Next(TarEntry* entry) {
  if (over_) return false;
  if (!data_.stored.failure_.ok() || !Skip(data_.stored.remaining + padding_)) {
    over_ = true;
    return false;
  }
  data_.stored.remaining = padding_ = 0;
  uint8_t b[kBlock];
  for (;;) {
    if (ReadBlock(b) <= 0) {
      over_ = true;
      return false;
    }
    const uint64_t headerPos = pos_ - kBlock;
    TarHeaderParser::Step step = parser_.Take(b);
    if (step.kind == TarHeaderParser::Step::kSkip && !step.device) continue;
    const uint64_t span = (step.size + kBlock - 1) / kBlock * kBlock;
    if (step.kind == TarHeaderParser::Step::kNames) {
      std::string data;
      if (step.size <= (1u << 20)) {
        data.resize(step.size);
        int64_t n = io::ReadFull(source_, data.data(), data.size());
        if (n < 0) {
          failure_ = source_.Failure();
          over_ = true;
          return false;
        }
        pos_ += uint64_t(n);
        if (uint64_t(n) < step.size) {
          cut_ = true;
          data.clear();
        }
        if (!Skip(span - uint64_t(n))) {
          parser_.TakeNames(data);
          over_ = true;
          return false;
        }
      } else if (!Skip(span)) {
        over_ = true;
        return false;
      }
      parser_.TakeNames(data);
      continue;
    }
    if (step.kind != TarHeaderParser::Step::kMember) continue;
    any_ = true;
    TarEntry& e = step.entry;
    e.headerOffset = headerPos;
    e.dataOffset = pos_;
    // The rest of a sparse map: extension blocks come before the data, a map in the data is
    // part of it.
    const bool extension = step.mapIn == TarHeaderParser::Step::kExtensionBlocks;
    uint64_t used = 0;  // of the data's span, by a map at its start
    for (bool more = step.mapIn != TarHeaderParser::Step::kNoMap; more;) {
      if (ReadBlock(b) <= 0) {
        cut_ = cut_ || failure_.ok();
        e.badMap = over_ = true;
        break;
      }
      if (extension)
        e.dataOffset = pos_;
      else
        used += kBlock;
      more = parser_.TakeMapBlock(b, e);
    }
    const uint64_t left = extension ? (e.stored + kBlock - 1) / kBlock * kBlock : span - used;
    data_.stored.remaining = e.badMap ? 0 : step.size - used;
    padding_ = left - data_.stored.remaining;
    data_.isLink = e.isLink;
    data_.linkTarget = e.linkTarget;
    data_.linkPos = 0;
    data_.badMap = e.badMap;
    data_.badSize = e.badSize;
    data_.sparse.reset();
    data_.map = e.sparse;
    if (e.isSparse && !e.badMap) data_.sparse.emplace(data_.stored, data_.map, e.size);
    *entry = std::move(e);
    return true;
  }
}

int64_t TarStream::MemberData::Read(void* buffer, size_t size) {
  if (isLink) {
    size_t n = std::min(size, linkTarget.size() - linkPos);
    std::memcpy(buffer, linkTarget.data() + linkPos, n);
    linkPos += n;
    return int64_t(n);
  }
  if (badMap || badSize) return -1;
  return sparse ? sparse->Read(buffer, size) : stored.Read(buffer, size);
}

io::Status TarStream::MemberData::Failure() const {
  if (badMap) return io::Damaged("a sparse member's map is wrong");
  if (badSize) return io::Damaged(kBadSize);
  return sparse ? sparse->Failure() : stored.Failure();
}

int64_t TarStream::StoredData::Read(void* buffer, size_t size) {
  if (!failure_.ok()) return -1;
  if (remaining == 0) return 0;
  int64_t n = tar_.source_.Read(buffer, size_t(std::min<uint64_t>(size, remaining)));
  if (n < 0) {
    failure_ = tar_.failure_ = tar_.source_.Failure();
    return -1;
  }
  if (n == 0) {
    tar_.cut_ = true;
    failure_ = io::Truncated("the member runs past the end of the archive");
    return -1;
  }
  tar_.pos_ += uint64_t(n);
  remaining -= uint64_t(n);
  return n;
}

int64_t SparseSource::Read(void* buffer, size_t size) {
  if (!failure_.ok()) return -1;
  if (pos_ >= size_ || size == 0) return 0;
  // Within a region: its stored bytes; before one (or past the last): zeros.
  while (region_ < map_.size() && pos_ >= map_[region_].offset + map_[region_].size) ++region_;
  uint64_t hole = region_ < map_.size() ? map_[region_].offset : size_;
  if (pos_ < hole) {
    size_t n = size_t(std::min<uint64_t>(size, hole - pos_));
    std::memset(buffer, 0, n);
    pos_ += n;
    return int64_t(n);
  }
  const SparseRegion& r = map_[region_];
  int64_t n = stored_.Read(buffer, size_t(std::min<uint64_t>(size, r.offset + r.size - pos_)));
  if (n <= 0) {
    failure_ = n < 0 ? stored_.Failure() : io::Truncated("a sparse member's data ends early");
    return -1;
  }
  pos_ += uint64_t(n);
  return n;
}

io::Status TarStream::Finish() const {
  if (!failure_.ok()) return failure_;
  if (!parser_.sawHeader()) {
    // An empty archive: its end-of-archive blocks alone, or a compressed stream of nothing.
    bool empty = (parser_.ended() || pos_ == 0) && !parser_.damaged() && !cut_;
    return empty ? io::Ok() : io::Unsupported("no tar header");
  }
  const bool damaged = parser_.damaged() || cut_ || parser_.namesPending();
  if (!any_ && damaged) return io::Damaged("no readable tar header");
  if (damaged) return io::Damaged("a bad header, or a member cut off by the end of the archive");
  return io::Ok();
}

void RepairListYears(std::vector<Member>& members) {
  // Years the list cannot show sensibly borrow the time the next entry had before this pass.
  for (size_t i = 0; i + 1 < members.size(); ++i) {
    int year = members[i].listTime.wYear;
    if (year < 1900 || year > 2100) members[i].listTime = wintime::UnixToLocalSystemTime(members[i + 1].mtime);
  }
}

Member MemberOf(const TarEntry& t) {
  Member m;
  m.name = t.name;
  m.packedSize = m.size = t.size;
  m.isFolder = t.isFolder;
  m.isLink = t.isLink;
  m.isFifo = t.node == '6';
  // Devices are listed, and named as not made.
  if (t.node == '3' || t.node == '4') m.unsupported = kDeviceNotMade;
  if (!t.unsupported.empty()) m.unsupported = t.unsupported;
  m.mode = t.mode;
  m.mtime = t.mtime;
  m.listTime = wintime::UnixToLocalSystemTime(t.mtime);
  return m;
}

io::Status CTarReader::Open(const io::RandomAccessInput& input, const OpenOptions&) {
  input_ = &input;
  members_.clear();
  int64_t count = CountEntries(input);
  ReadEntries(count, input, cp::AnsiCodePage());
  // Nothing but the end-of-archive blocks is an empty archive.
  if (count < 1) return ended_ && !damaged_ ? io::Ok() : io::Unsupported("no tar header");
  if (entries_.empty() && damaged_) return io::Damaged("no readable tar header");
  members_.reserve(entries_.size());
  for (const TarEntry& t : entries_) members_.push_back(MemberOf(t));
  RepairListYears(members_);
  return damaged_ ? io::Damaged("a bad header, or a member cut off by the end of the archive") : io::Ok();
}

io::Status CTarReader::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  const TarEntry& t = entries_.at(index);
  if (t.isLink) {
    if (!sink.Write(t.linkTarget.data(), t.linkTarget.size())) return io::WriteFailed();
    return io::Report(progress, 0) ? io::Ok() : io::Stopped();
  }
  if (t.badMap) return io::Damaged("a sparse member's map is wrong");
  if (t.badSize) return io::Damaged(kBadSize);
  io::RangeSource data(*input_, t.dataOffset, t.stored);
  io::Status s;
  if (t.isSparse) {
    SparseSource expanded(data, t.sparse, t.size);
    s = io::Copy(expanded, sink, progress);
  } else {
    s = io::Copy(data, sink, progress);
  }
  if (s.ok() && t.dataOffset + t.stored > input_->Size())
    return io::Truncated("the member runs past the end of the archive");
  return s;
}

}  // namespace kestrel::formats
