/*
 * Locates a zip's central directory from the end of the file, walks its records through a block
 * buffer, and checks entries against each other and against their local headers. FindZipDirectory
 * comes first: it fills the ZipDirectory whose start, size and entry count steer the later walk.
 * ForEachZipEntry is the shared path, and both checks are visitors on it, so a malformed record
 * reaches their callers as the walk's own status. The entry a visitor receives points into the
 * block buffer and is reused for the next record, so a visitor copies what it wants to keep.
 */
#include "formats/zip_central.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "io/crc32.h"
#include "io/endian.h"
#include "platform/codepage.h"

namespace kestrel::formats {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50, kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50, kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30, kLocatorSize = 20, kZip64EndSize = 56;
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kZip64Field = 0x0001, kTimeField = 0x5455, kUnicodePathField = 0x7075, kAesField = 0x9901;
constexpr uint16_t kAesMethod = 99;

// The central directory read in blocks.
class BlockReader {
 public:
  // Input and progress are held by reference, so both must outlive the reader.
  BlockReader(const io::RandomAccessInput& input, uint64_t start, uint64_t size, const io::ProgressFn& progress)
      : in_(input), next_(start), end_(start + size), progress_(progress) {}
  // The next `n` bytes of the directory; false past its end or when the input fails.
  bool Take(size_t n, const uint8_t** out) {
    // Unread bytes move to the front before more are fetched, so a record that straddles two
    // blocks still comes out in one piece. With 20 bytes left and 46 wanted, 26 are needed. The
    // refill may reallocate the buffer, which ends the life of pointers from earlier calls.
    if (buf_.size() - at_ < n) {
      buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(at_));
      at_ = 0;
      const size_t need = n - buf_.size();
      const uint64_t left = end_ - next_;
      if (left < need) return false;
      // Fetches 64 KiB at a time, more when a single record needs it, and stops at the directory's
      // end.
      const size_t want = size_t(std::min<uint64_t>(left, std::max<size_t>(need, size_t(1) << 16)));
      const size_t old = buf_.size();
      buf_.resize(old + want);
      if (!in_.ReadExactAt(next_, buf_.data() + old, want)) return false;
      next_ += want;
      // A stop is only noted: the bytes are there and the call still succeeds, so the caller has
      // to ask Stopped().
      if (!io::Report(progress_, want)) stopped_ = true;
    }
    *out = buf_.data() + at_;
    at_ += n;
    return true;
  }
  bool Stopped() const { return stopped_; }
  // Both halves are needed: everything fetched, and everything fetched handed out.
  bool AtEnd() const { return next_ == end_ && at_ == buf_.size(); }

 private:
  const io::RandomAccessInput& in_;
  uint64_t next_, end_;
  const io::ProgressFn& progress_;
  std::vector<uint8_t> buf_;
  size_t at_ = 0;
  bool stopped_ = false;
};

// Extra fields as (id, data) pairs. A field that runs past the block is an inconsistent record,
// unless what is left is up to three zero bytes of padding.
template <class Fn>
bool ForEachField(const uint8_t* extra, size_t size, Fn&& fn) {
  // `fn` runs before the rest of the block has been looked at, so what it gathered counts only
  // once the function returns true.
  size_t x = 0;
  for (; x + 4 <= size;) {
    const size_t id = io::GetLe16(extra + x), len = io::GetLe16(extra + x + 2);
    if (x + 4 + len > size) break;
    fn(uint16_t(id), extra + x + 4, len);
    x += 4 + len;
  }
  // Four or more bytes are left only when a field overran the block, so the size test refuses that
  // case even if those bytes are all zero.
  return std::all_of(extra + x, extra + size, [](uint8_t b) { return b == 0; }) && size - x <= 3;
}

}  // namespace

// Candidates are tried from the end of the file backwards. An implausible one is passed over and
// the search goes on, while a multi-volume one ends it. `directory` is written only on success.
io::Status FindZipDirectory(const io::RandomAccessInput& input, ZipDirectory* directory) {
  const uint64_t size = input.Size();
  if (size < kEndSize) return io::Unsupported("no end of central directory");
  // The end record, searched back over the longest comment.
  const uint64_t tailStart = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
  std::vector<uint8_t> tail(size_t(size - tailStart));
  if (!input.ReadExactAt(tailStart, tail.data(), tail.size())) return io::Unsupported("cannot read the end record");
  // Starts at the last place where a whole 22-byte record fits: a 22-byte tail gives i = 1, which
  // the test lowers to 0.
  for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    const uint8_t* e = &tail[i];
    // Its comment must fit in the file.
    if (io::GetLe32(e) != kEndSignature || i + kEndSize + io::GetLe16(e + 20) > tail.size()) continue;
    const uint64_t endPos = tailStart + i;
    ZipDirectory d;
    d.entries = io::GetLe16(e + 10);
    uint64_t cdOffset = io::GetLe32(e + 16), cdEnd = endPos;
    d.size = io::GetLe32(e + 12);
    bool spanned = io::GetLe16(e + 4) != 0 || io::GetLe16(e + 6) != 0 || io::GetLe16(e + 8) != io::GetLe16(e + 10);
    // Holds both zip64 records, 56 + 20 bytes, read as one piece ending at the end record. When
    // both signatures match, the 64-bit values replace all three short ones.
    uint8_t z[kZip64EndSize + kLocatorSize];
    // A zip64 end record lies just before its locator, the cut-off fields in it.
    if (endPos >= sizeof z && input.ReadExactAt(endPos - sizeof z, z, sizeof z) &&
        io::GetLe32(z + kZip64EndSize) == kZip64LocatorSignature && io::GetLe32(z) == kZip64EndSignature) {
      d.entries = io::GetLe64(z + 32);
      d.size = io::GetLe64(z + 40);
      cdOffset = io::GetLe64(z + 48);
      // The directory now has to end before the zip64 record, so the limit moves back with it.
      cdEnd = endPos - sizeof z;
      spanned = io::GetLe32(z + 16) != 0 || io::GetLe32(z + 20) != 0 || io::GetLe64(z + 24) != d.entries;
    }
    if (spanned) return io::Unsupported("multi-volume zip");
    // The first test keeps `cdEnd - d.size` below from wrapping. The second ties the count to real
    // bytes: 100 entries need at least 4600, so a forged count cannot make later reservations
    // huge.
    if (d.size > cdEnd || d.entries > d.size / kCentralSize) continue;
    // The directory ends where the end records begin; the offset it states falls short by the
    // prefix. Taken only when a directory record is found there.
    if (cdEnd - d.size > cdOffset) {
      // With cdEnd 5000, size 1000 and a stated offset of 3000, the directory would really begin
      // at 4000, giving a prefix of 1000. Without a record signature there, the prefix stays 0 and
      // the stated offset is used.
      const uint64_t prefix = cdEnd - d.size - cdOffset;
      uint8_t sig[4];
      if (d.entries > 0 && input.ReadExactAt(prefix + cdOffset, sig, 4) && io::GetLe32(sig) == kCentralSignature)
        d.prefix = prefix;
    }
    if (d.prefix + cdOffset + d.size > cdEnd) continue;
    d.start = d.prefix + cdOffset;
    *directory = d;
    return io::Ok();
  }
  return io::Unsupported("no end of central directory");
}

io::Status ForEachZipEntry(const io::RandomAccessInput& input, const ZipDirectory& directory,
                           const ZipEntryVisitor& visit, const io::ProgressFn& progress) {
  BlockReader cd(input, directory.start, directory.size, progress);
  ZipCentralEntry e;
  for (uint64_t i = 0; i < directory.entries; ++i) {
    const uint8_t *h, *name;
    if (!cd.Take(kCentralSize, &h) || io::GetLe32(h) != kCentralSignature)
      return cd.Stopped() ? io::Stopped() : io::Unsupported("bad central directory record");
    // Cleared for each record, so optional values such as the AES strength or Unix time do not
    // carry over from the one before.
    e = ZipCentralEntry{};
    e.opsys = h[5];
    e.flags = io::GetLe16(h + 8);
    e.method = io::GetLe16(h + 10);
    e.dosTime = io::GetLe16(h + 12);
    e.dosDate = io::GetLe16(h + 14);
    e.crc = io::GetLe32(h + 16);
    e.packedSize = io::GetLe32(h + 20);
    e.size = io::GetLe32(h + 24);
    e.externalAttr = io::GetLe32(h + 38);
    e.localOffset = io::GetLe32(h + 42);
    const size_t nameLen = io::GetLe16(h + 28), extraLen = io::GetLe16(h + 30), commentLen = io::GetLe16(h + 32);
    // (The next take may move what `h` points at.)
    if (!cd.Take(nameLen + extraLen + commentLen, &name))
      return cd.Stopped() ? io::Stopped() : io::Unsupported("central directory record cut short");
    // Catches a stop noted by either take, before the visitor sees the entry.
    if (cd.Stopped()) return io::Stopped();
    const uint8_t* extra = name + nameLen;
    e.encrypted = e.flags & 1;
    e.strongEncryption = e.encrypted && (e.flags & 0x40);
    const std::string_view stored(reinterpret_cast<const char*>(name), nameLen);
    // `name` may be replaced by the Unicode path field below; `storedName` keeps the raw bytes,
    // which CheckZipForRewrite compares with the local header.
    e.name = e.storedName = stored;
    e.nameIsUtf8 = e.flags & 0x800;
    if (e.nameIsUtf8 && !cp::IsValidUtf8(stored)) return io::Unsupported("name flagged UTF-8 is not");
    // The field callback cannot return a failure, so problems are collected here and judged after
    // the whole block.
    bool zip64Short = false, timeSeen = false, aesSeen = false, aesBad = false;
    const bool fields = ForEachField(extra, extraLen, [&](uint16_t id, const uint8_t* p, size_t len) {
      if (id == kZip64Field) {
        // Only the fields whose 32-bit forms are full, in this order.
        size_t f = 0;
        // The position advances even when a value is missing. If both sizes are 0xFFFFFFFF and the
        // field holds 8 bytes, `size` is read, `packedSize` marks the field short, and the record
        // is refused. Without a zip64 field, 0xFFFFFFFF stands as the value.
        auto next = [&](uint64_t& v) {
          if (f + 8 <= len) v = io::GetLe64(p + f);
          else zip64Short = true;
          f += 8;
        };
        if (e.size == kMax32) next(e.size);
        if (e.packedSize == kMax32) next(e.packedSize);
        if (e.localOffset == kMax32) next(e.localOffset);
      } else if (id == kTimeField && !timeSeen) {
        timeSeen = true;
        // Set even when the time itself is not used; the reader looks in the local header only
        // when this is false.
        e.unixTimeField = len >= 5;
        e.hasUnixTime = e.unixTimeField && (p[0] & 1) && ExtendedTimeCounts(io::GetLe32(p + 1), e.dosDate);
        if (e.hasUnixTime) e.unixTime = io::GetLe32(p + 1);
      } else if (id == kUnicodePathField && !e.nameIsUtf8 && len >= 5 && p[0] == 1 &&
                 io::GetLe32(p + 1) == io::Crc32Of(stored.data(), stored.size())) {
        // The text follows a version byte and the CRC of the stored name. A CRC that no longer
        // matches means the field belongs to another name, and it is ignored.
        const std::string_view utf8(reinterpret_cast<const char*>(p + 5), len - 5);
        if (cp::IsValidUtf8(utf8)) {
          e.name = utf8;
          e.nameIsUtf8 = true;
        }
      } else if (id == kAesField && e.method == kAesMethod && !aesSeen) {
        aesSeen = true;
        const uint16_t version = len >= 7 ? io::GetLe16(p) : 0;
        // The length test comes first, so the later bytes are read only when they exist.
        aesBad = len < 7 || (version != 1 && version != 2) || p[2] != 'A' || p[3] != 'E' || p[4] < 1 || p[4] > 3;
        if (!aesBad) {
          e.aesStrength = p[4];
          // Method 99 is only a marker; from here on the entry carries the method its data was
          // packed with.
          e.method = io::GetLe16(p + 5);
        }
      }
    });
    if (!fields || zip64Short) return io::Unsupported("inconsistent extra field");
    // A valid AES field settles the matter whatever the flag bits say. Method 99 without one is
    // refused, since the real method is unknown.
    if (e.aesStrength) {
      e.encrypted = true;
      e.strongEncryption = false;
    } else if (e.method == kAesMethod && (!aesSeen || aesBad)) {
      return io::Unsupported("bad WinZip AES field");
    }
    // Ending early returns Ok without looking at the remaining records or the leftover check
    // below.
    if (!visit(e)) return io::Ok();
  }
  // Bytes left over mean the end records and the directory disagree.
  return cd.AtEnd() ? io::Ok() : io::Unsupported("central directory longer than its entries");
}

bool ExtendedTimeCounts(uint32_t value, uint16_t dosDate) {
  // DOS dates hold the year since 1980 from bit 9, the month from bit 5 and the day below: 58 << 9
  // | 1 << 5 | 18 is 29746. The value 0x80000000 falls on 2038-01-19 UTC, when a local date may
  // still read the 18th.
  constexpr uint16_t kDos20380118 = (2038 - 1980) << 9 | 1 << 5 | 18;
  return value < 0x80000000u || dosDate >= kDos20380118;
}

// `localHeaderAt` is a real file offset, so the caller adds the directory's prefix first.
bool LocalUnixTime(const io::RandomAccessInput& input, uint64_t localHeaderAt, uint16_t dosDate, int64_t* unixTime) {
  uint8_t h[kLocalSize];
  if (!input.ReadExactAt(localHeaderAt, h, sizeof h) || io::GetLe32(h) != kLocalSignature) return false;
  const size_t nameLen = io::GetLe16(h + 26), extraLen = io::GetLe16(h + 28);
  std::string extra(extraLen, '\0');
  if (!input.ReadExactAt(localHeaderAt + kLocalSize + nameLen, extra.data(), extraLen)) return false;
  bool seen = false, found = false;
  const bool fields = ForEachField(reinterpret_cast<const uint8_t*>(extra.data()), extraLen,
                                   [&](uint16_t id, const uint8_t* p, size_t len) {
                                     if (id != kTimeField || seen) return;
                                     seen = true;
                                     found = len >= 5 && (p[0] & 1) && ExtendedTimeCounts(io::GetLe32(p + 1), dosDate);
                                     // May be written although a later field makes the call return
                                     // false; the result is meaningful only on true.
                                     if (found) *unixTime = io::GetLe32(p + 1);
                                   });
  return fields && found;
}

io::Status CheckZipEntriesApart(const io::RandomAccessInput& input, const ZipDirectory& directory,
                                const io::ProgressFn& progress) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // local header offset, least length
  // FindZipDirectory has limited the count to what the directory's bytes can hold.
  spans.reserve(size_t(directory.entries));
  io::Status walked = ForEachZipEntry(
      input, directory,
      [&](const ZipCentralEntry& e) {
        spans.emplace_back(e.localOffset, kLocalSize + e.packedSize);
        return true;
      },
      progress);
  if (!walked.ok()) return walked;
  // Once sorted by offset, comparing neighbours is enough. An entry at 0 with 80 packed bytes
  // needs 110, so a next one at 100 overlaps it; two entries at the same offset are 0 apart and
  // fail as well.
  std::sort(spans.begin(), spans.end());
  // Each entry's local header and data end before the next one begins (its name and extra
  // field only make the span longer).
  for (size_t i = 0; i + 1 < spans.size(); ++i)
    if (spans[i + 1].first - spans[i].first < spans[i].second) return io::Damaged("overlapping entries");
  return io::Ok();
}

io::Status CheckZipForRewrite(const io::RandomAccessInput& input) {
  ZipDirectory directory;
  if (io::Status found = FindZipDirectory(input, &directory); !found.ok()) return found;
  if (directory.prefix != 0) return io::Unsupported("data in front of the archive");
  if (io::Status apart = CheckZipEntriesApart(input, directory); !apart.ok()) return apart;
  // Starts at the directory, so an archive without entries passes only if its directory begins the
  // file.
  uint64_t first = directory.start;
  std::string local;
  io::Status status = io::Ok();
  io::Status walked = ForEachZipEntry(input, directory, [&](const ZipCentralEntry& e) {
    uint8_t h[kLocalSize];
    // The walk replaced 99 by the real method, but the local header of an AES entry still says 99.
    const uint16_t method = e.aesStrength ? kAesMethod : e.method;
    local.resize(e.storedName.size());
    // (The sizes are checked one by one so that no sum wraps.)
    const bool fits = e.localOffset <= directory.start && e.packedSize <= directory.start &&
                      directory.start - e.localOffset >= kLocalSize + e.storedName.size() + e.packedSize;
    // `fits` is tested first so that nothing is read for an impossible offset. A 5-byte name and
    // 100 packed bytes need 135 bytes before the directory. Offsets serve as file positions
    // directly because the prefix is known to be 0.
    if (!fits || !input.ReadExactAt(e.localOffset, h, sizeof h) || io::GetLe32(h) != kLocalSignature ||
        io::GetLe16(h + 8) != method || io::GetLe16(h + 26) != e.storedName.size() ||
        !input.ReadExactAt(e.localOffset + kLocalSize, local.data(), local.size()) || local != e.storedName) {
      // Returning false makes the walk itself report Ok, so the reason is kept in `status` and
      // checked separately afterwards.
      status = io::Unsupported("local header disagrees with the central directory");
      return false;
    }
    first = std::min(first, e.localOffset);
    return true;
  });
  if (!walked.ok()) return walked;
  if (!status.ok()) return status;
  // Catches leading data that the offsets already count, for which the prefix is 0.
  return first == 0 ? io::Ok() : io::Unsupported("data in front of the archive");
}

}  // namespace kestrel::formats
