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

int64_t CTarReader::ReadEntries(int64_t count, const io::RandomAccessInput& input, int codePage) {
  entries_.clear();
  damaged_ = false;
  const uint64_t end = input.Size();
  uint8_t b[kBlock];
  std::string longName, longLink, paxPath, paxLink;
  uint64_t paxSize = UINT64_MAX;
  int64_t paxTime = INT64_MIN;
  bool ended = false;  // two zero blocks seen: what follows is padding or junk
  int zeroRun = 0;
  for (uint64_t pos = 0; pos + kBlock <= end;) {
    const uint64_t headerPos = pos;
    if (!input.ReadExactAt(pos, b, kBlock)) {
      damaged_ = true;
      break;
    }
    pos += kBlock;
    if (b[0] == 0) {
      if (++zeroRun >= 2) ended = true;
      continue;
    }
    zeroRun = 0;
    if (!LooksLikeHeader(b)) {
      if (!ended) damaged_ = true;
      continue;
    }
    if (!ChecksumMatches(b)) {
      if (!ended) damaged_ = true;
      continue;
    }
    const uint8_t type = b[156];
    uint64_t size = ParseNumber(b + 124, 12);
    if (HasNoData(type)) size = 0;
    const uint64_t dataPos = pos;
    pos += (size + kBlock - 1) / kBlock * kBlock;
    if (pos > end || dataPos + size > end) damaged_ = true;

    // Headers that name the next member or describe it.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      std::string data;
      if (size <= (1u << 20) && dataPos + size <= end) {
        data.resize(size);
        if (!input.ReadExactAt(dataPos, data.data(), size)) data.clear();
      }
      if (type == 'L') longName = data.substr(0, data.find('\0'));
      if (type == 'K') longLink = data.substr(0, data.find('\0'));
      if (type == 'x') ParsePax(data, &paxPath, &paxLink, &paxSize, &paxTime);
      continue;
    }
    std::string name;
    if (!paxPath.empty()) {
      name = paxPath;
    } else if (!longName.empty()) {
      name = longName;
    } else {
      name = Field(b, 100);
      // The prefix field is POSIX ustar's; GNU headers keep other data there.
      bool posix = std::memcmp(b + 257, "ustar\0", 6) == 0;
      if (posix && b[345]) name = Field(b + 345, 155) + "/" + name;
    }
    const bool link = type == '1' || type == '2';
    std::string linkTarget = !paxLink.empty() ? paxLink : !longLink.empty() ? longLink : Field(b + 157, 100);
    if (paxSize != UINT64_MAX && type != '5' && !HasNoData(type)) {
      // The real size of a large member: the data span follows it.
      pos = dataPos + (paxSize + kBlock - 1) / kBlock * kBlock;
      size = paxSize;
      if (dataPos + size > end) damaged_ = true;
    }
    int64_t mtime = paxTime != INT64_MIN ? paxTime : ParseTime(b + 136);
    longName.clear();
    longLink.clear();
    paxPath.clear();
    paxLink.clear();
    paxSize = UINT64_MAX;
    paxTime = INT64_MIN;

    name = CleanName(name);
    bool folder = !link && (type == '5' || name.back() == '/');
    if (type == '3' || type == '4' || type == '6') continue;
    if (static_cast<int64_t>(entries_.size()) >= count) continue;
    TarEntry e;
    if (folder && name.size() > 1 && name.back() == '/') name.pop_back();
    e.name = cp::LegacyToUtf8(name, codePage);
    e.headerOffset = headerPos;
    e.size = folder ? 0 : link ? linkTarget.size() : size;
    e.mtime = mtime;
    e.isFolder = folder;
    e.isLink = link;
    if (link) e.linkTarget = std::move(linkTarget);
    entries_.push_back(std::move(e));
  }
  // A partial block before the end-of-archive blocks: the file was cut.
  if (!ended && end % kBlock != 0) damaged_ = true;
  return static_cast<int64_t>(entries_.size());
}

io::Status CTarReader::Open(const io::RandomAccessInput& input, const OpenOptions&) {
  input_ = &input;
  members_.clear();
  int64_t count = CountEntries(input);
  if (count < 1) return io::Unsupported("no tar header");
  ReadEntries(count, input, cp::AnsiCodePage());
  if (entries_.empty() && damaged_) return io::Damaged("no readable tar header");
  for (const TarEntry& t : entries_) {
    Member m;
    m.name = t.name;
    m.packedSize = m.size = t.size;
    m.isFolder = t.isFolder;
    m.isLink = t.isLink;
    m.mtime = t.mtime;
    m.listTime = wintime::UnixToLocalSystemTime(t.mtime);
    members_.push_back(std::move(m));
  }
  // Years the list cannot show sensibly borrow the time the next entry had before this pass.
  for (size_t i = 0; i + 1 < members_.size(); ++i) {
    int year = members_[i].listTime.wYear;
    if (year < 1900 || year > 2100) members_[i].listTime = wintime::UnixToLocalSystemTime(entries_[i + 1].mtime);
  }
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
