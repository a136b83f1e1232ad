#include "formats/tar_reader.h"

#include <algorithm>
#include <cstring>

#include "common/wintime.h"
#include "platform/codepage.h"

namespace kestrel::formats {
namespace {

bool ChecksumMatches(const uint8_t* b) {
  uint64_t stored = CTarReader::ParseNumber(b + 148, 8);
  return stored == CTarReader::HeaderChecksum(b, false) || stored == CTarReader::HeaderChecksum(b, true);
}

// A full 100-byte name (after a GNU long-name header) has no NUL: the checksum vouches for it.
bool LooksLikeHeader(const uint8_t* b) {
  if (b[0] == 0) return false;
  uint8_t s = b[124];
  if (!((s >= '0' && s <= '9') || s == ' ' || s == 0x80 || s == 0xFF)) return false;
  return b[99] == 0 || ChecksumMatches(b);
}

std::string Field(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// '\' becomes '/', leading and repeated slashes go; "." and ".." stay for the extractor to judge.
std::string CleanName(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    if (c == '\\') c = '/';
    if (c == '/' && (out.empty() || out.back() == '/')) continue;
    out += c;
  }
  return out.empty() ? "/" : out;
}

// Times past what a file time can hold are clamped, so one odd member lists and extracts.
constexpr int64_t kLatestTime = 253402300799;  // 9999-12-31 23:59:59 UTC
constexpr int64_t kEarliestTime = -11644473600;  // 1601-01-01, the first file time
int64_t ClampTime(int64_t t) { return std::clamp<int64_t>(t, kEarliestTime, kLatestTime); }

// Bounded octal read of the mtime field: leading blanks, then digits up to the field's end.
int64_t ParseTime(const uint8_t* f) {
  if (f[0] & 0x80) return ClampTime(static_cast<int64_t>(CTarReader::ParseNumber(f, 12)));
  size_t i = 0;
  while (i < 12 && (f[i] == ' ' || f[i] == '\t')) ++i;
  uint64_t v = 0;
  for (; i < 12 && f[i] >= '0' && f[i] <= '7'; ++i) v = v * 8 + static_cast<uint64_t>(f[i] - '0');
  return ClampTime(static_cast<int64_t>(v));
}

// Links carry no data of their own, whatever their size field says (old hard-link headers give
// the size of the file linked to); devices and pipes have none either.
bool HasNoData(uint8_t type) { return type == '1' || type == '2' || type == '3' || type == '4' || type == '6'; }

// Records of a pax extended header: "LEN key=value\n".
void ParsePax(const std::string& data, std::string* path, std::string* link, uint64_t* size, int64_t* mtime) {
  size_t pos = 0;
  while (pos < data.size()) {
    size_t space = data.find(' ', pos);
    if (space == std::string::npos) return;
    uint64_t len = 0;
    for (size_t i = pos; i < space; ++i) {
      if (data[i] < '0' || data[i] > '9') return;
      len = len * 10 + static_cast<uint64_t>(data[i] - '0');
    }
    if (len == 0 || pos + len > data.size() || space + 1 >= pos + len) return;
    std::string record = data.substr(space + 1, pos + len - space - 2);  // without the newline
    size_t eq = record.find('=');
    if (eq != std::string::npos) {
      std::string key = record.substr(0, eq), value = record.substr(eq + 1);
      if (key == "path") *path = value;
      if (key == "linkpath") *link = value;
      if (key == "size" && !value.empty()) *size = std::strtoull(value.c_str(), nullptr, 10);
      if (key == "mtime" && !value.empty()) *mtime = ClampTime(std::strtoll(value.c_str(), nullptr, 10));
    }
    pos += len;
  }
}

}  // namespace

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
  for (size_t i = 0; i < length; ++i)
    if (field[i] >= '0' && field[i] <= '7') v = v * 8 + static_cast<uint64_t>(field[i] - '0');
  return v;
}

int64_t CTarReader::CountEntries(const io::RandomAccessInput& input) {
  uint8_t b[kBlock];
  int64_t count = 0;
  for (uint64_t pos = 0; pos + kBlock <= input.Size();) {
    if (!input.ReadExactAt(pos, b, kBlock)) break;
    pos += kBlock;
    if (!LooksLikeHeader(b)) continue;
    ++count;
    if (ChecksumMatches(b)) {
      uint8_t type = b[156];
      uint64_t size = ParseNumber(b + 124, 12);
      if (!HasNoData(type)) pos += (size + kBlock - 1) / kBlock * kBlock;
    }
  }
  return count;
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
  if (!ChecksumMatches(b)) {
    if (!ended_) damaged_ = true;
    return step;
  }
  const uint8_t type = b[156];
  uint64_t size = CTarReader::ParseNumber(b + 124, 12);
  if (HasNoData(type)) size = 0;
  step.fieldSize = step.size = size;

  // Headers that name the next member or describe it.
  if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
    namesType_ = type;
    step.kind = Step::kNames;
    return step;
  }
  std::string name;
  if (!paxPath_.empty()) {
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
  if (paxSize_ != UINT64_MAX && type != '5' && !HasNoData(type)) {
    // The real size of a large member: the data span follows it.
    step.size = paxSize_;
    step.sizeFromPax = true;
  }
  int64_t mtime = paxTime_ != INT64_MIN ? paxTime_ : ParseTime(b + 136);
  longName_.clear();
  longLink_.clear();
  paxPath_.clear();
  paxLink_.clear();
  paxSize_ = UINT64_MAX;
  paxTime_ = INT64_MIN;

  name = CleanName(name);
  bool folder = !link && (type == '5' || name.back() == '/');
  if (type == '3' || type == '4' || type == '6') {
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
  e.mode = int(CTarReader::ParseNumber(b + 100, 8) & 07777);
  if (link) e.linkTarget = std::move(linkTarget);
  return step;
}

void TarHeaderParser::TakeNames(const std::string& data) {
  if (namesType_ == 'L') longName_ = data.substr(0, data.find('\0'));
  if (namesType_ == 'K') longLink_ = data.substr(0, data.find('\0'));
  if (namesType_ == 'x') ParsePax(data, &paxPath_, &paxLink_, &paxSize_, &paxTime_);
}

int64_t CTarReader::ReadEntries(int64_t count, const io::RandomAccessInput& input, int codePage) {
  entries_.clear();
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
    if (static_cast<int64_t>(entries_.size()) >= count) continue;
    step.entry.headerOffset = headerPos;
    entries_.push_back(std::move(step.entry));
  }
  damaged_ = readFailed || parser.damaged();
  // A partial block before the end-of-archive blocks: the file was cut.
  if (!parser.ended() && end % kBlock != 0) damaged_ = true;
  return static_cast<int64_t>(entries_.size());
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
  char buffer[16 * 1024];
  while (bytes > 0) {
    int64_t n = source_.Read(buffer, size_t(std::min<uint64_t>(bytes, sizeof buffer)));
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
  if (!data_.failure_.ok() || !Skip(data_.remaining + padding_)) {
    over_ = true;
    return false;
  }
  data_.remaining = padding_ = 0;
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
    *entry = std::move(step.entry);
    entry->headerOffset = headerPos;
    data_.remaining = step.size;
    padding_ = span - step.size;
    data_.isLink = entry->isLink;
    data_.linkTarget = entry->linkTarget;
    data_.linkPos = 0;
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

io::Status TarStream::Finish() const {
  if (!failure_.ok()) return failure_;
  if (!parser_.sawHeader()) return io::Unsupported("no tar header");
  if (!any_ && (parser_.damaged() || cut_)) return io::Damaged("no readable tar header");
  if (parser_.damaged() || cut_) return io::Damaged("a bad header, or a member cut off by the end of the archive");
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
  m.mode = t.mode;
  m.mtime = t.mtime;
  m.listTime = wintime::UnixToLocalSystemTime(t.mtime);
  return m;
}

io::Status CTarReader::Open(const io::RandomAccessInput& input, const OpenOptions&) {
  input_ = &input;
  members_.clear();
  int64_t count = CountEntries(input);
  if (count < 1) return io::Unsupported("no tar header");
  ReadEntries(count, input, cp::AnsiCodePage());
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
  io::RangeSource data(*input_, t.DataOffset(), t.size);
  io::Status s = io::Copy(data, sink, progress);
  if (s.ok() && t.DataOffset() + t.size > input_->Size())
    return io::Truncated("the member runs past the end of the archive");
  return s;
}

}  // namespace kestrel::formats
