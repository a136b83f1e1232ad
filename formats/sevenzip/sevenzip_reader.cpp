/*
 * Parses the headers of a 7z archive into a SevenZipDatabase. ReadDatabase wraps
 * ReadDatabaseInner, which checks the signature header, loads the header it points to and unpacks
 * encoded headers through the folder decoder until a plain one appears. ReadHeader then reads the
 * stream records, builds the pack-stream tables and matches the files with the substreams. The
 * parsing functions share one HeaderReader cursor, so each must consume exactly its own record
 * before the next one runs. Bad input throws from any depth, and ReadDatabase turns that into a
 * status and empties the database.
 */
#include "formats/sevenzip/sevenzip_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "io/crc32.h"
#include "io/endian.h"

namespace kestrel::sevenzip {
namespace {

constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

enum : uint64_t {
  kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreams = 0x03,
  kMainStreams = 0x04, kFilesInfo = 0x05, kPackInfo = 0x06, kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08, kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B, kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D, kEmptyStream = 0x0E, kEmptyFile = 0x0F, kName = 0x11, kMTime = 0x14, kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
};

// Parse failures travel as this and become the reader's result at the top.
struct ParseError {
  io::Status status;
};
[[noreturn]] void Fail() { throw ParseError{io::Damaged("7z header")}; }
// Kept apart from Fail so that a header which is merely too large for the limits here is reported
// as unsupported, not as damaged.
[[noreturn]] void FailUnsupported() { throw ParseError{io::Unsupported("7z header beyond this reader's limits")}; }

// A cursor over header bytes.
class HeaderReader {
 public:
  HeaderReader(const uint8_t* p, size_t n) : p_(p), left_(n) {}
  size_t Left() const { return left_; }
  const uint8_t* Ptr() const { return p_; }

  uint8_t ReadByte() {
    if (left_ == 0) Fail();
    --left_;
    return *p_++;
  }
  void ReadBytes(uint8_t* out, size_t n) {
    if (n > left_) Fail();
    std::memcpy(out, p_, n);
    Skip(n);
  }
  // The bound is tested on the full 64-bit value before the cast to size_t, so a huge length from
  // the header cannot be cut down to a small one.
  void Skip(uint64_t n) {
    if (n > left_) Fail();
    p_ += n;
    left_ -= size_t(n);
  }
  uint32_t ReadUInt32() {
    if (left_ < 4) Fail();
    uint32_t v = io::GetLe32(p_);
    Skip(4);
    return v;
  }
  uint64_t ReadUInt64() {
    if (left_ < 8) Fail();
    uint64_t v = io::GetLe64(p_);
    Skip(8);
    return v;
  }
  // Reads a number of one to nine bytes. The leading one bits of the first byte tell how many
  // bytes follow, lowest byte first, and the bits below the first zero bit become the top of the
  // value. For 0x81 0x02 one byte follows, value is 0x02, the remaining low bits give 1, and the
  // result is 0x02 | (1 << 8) = 0x102. A first byte of 0xFF takes all eight bytes that follow.
  uint64_t ReadNumber() {
    uint8_t first = ReadByte();
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= uint64_t(ReadByte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  // A count: not supported at 2^26 or more, a damaged header when it exceeds what the header
  // could describe (`perItem` bytes at least per item, 0 for no check).
  uint32_t ReadCount(double perItem = 1.0, uint64_t extra = 0) {
    uint64_t n = ReadNumber();
    if (n >= CSevenZipReader::kMaxCount) FailUnsupported();
    // Callers size vectors by the result, so this test ties the memory they ask for to the bytes
    // really present.
    if (perItem > 0 && double(n) * perItem > double(left_) + double(extra)) Fail();
    return uint32_t(n);
  }
  uint64_t ReadId() { return ReadNumber(); }
  void SkipData() { Skip(ReadNumber()); }
  // Skips records until the wanted one and leaves the cursor just behind its id. Reaching the end
  // mark first is a failure, because the callers cannot go on without that record.
  void WaitAttribute(uint64_t id) {
    for (;;) {
      uint64_t t = ReadId();
      if (t == id) return;
      if (t == kEnd) Fail();
      SkipData();
    }
  }
  void ReadSwitch() {
    if (ReadByte() != 0) Fail();  // data stored outside the header
  }
  // Bits are taken from the highest down, and the last byte may be partly used: three flags from
  // 0xA0 give 1, 0, 1. The length is checked before the vector is allocated.
  std::vector<uint8_t> ReadBoolVector(size_t n) {
    if ((n + 7) / 8 > left_) Fail();
    std::vector<uint8_t> v(n);
    uint8_t b = 0, mask = 0;
    for (size_t i = 0; i < n; ++i) {
      if (mask == 0) {
        b = ReadByte();
        mask = 0x80;
      }
      v[i] = (b & mask) ? 1 : 0;
      mask >>= 1;
    }
    return v;
  }
  // A nonzero first byte means that all items are defined and no bits follow; zero means that a
  // bit vector comes next.
  std::vector<uint8_t> ReadBoolVector2(size_t n) {
    if (ReadByte() == 0) return ReadBoolVector(n);
    return std::vector<uint8_t>(n, 1);
  }
  // CRCs are stored only for the defined items, so the flags must be read first. Undefined entries
  // keep 0 and take no bytes from the header.
  void ReadHashDigests(size_t n, std::vector<uint8_t>& defined, std::vector<uint32_t>& crcs) {
    defined = ReadBoolVector2(n);
    crcs.assign(n, 0);
    for (size_t i = 0; i < n; ++i)
      if (defined[i]) crcs[i] = ReadUInt32();
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

struct SubStreams {
  std::vector<uint64_t> sizes;
  std::vector<uint8_t> crcDefined;
  std::vector<uint32_t> crcs;
};

// The start position read here counts from the end of the signature header. The callers add 32 to
// it before FillPackIndexes compares it with the file size.
void ReadPackInfo(HeaderReader& r, SevenZipDatabase& db) {
  db.DataStartPosition = r.ReadNumber();
  uint32_t n = r.ReadCount();
  r.WaitAttribute(kSize);
  db.PackSizes.resize(n);
  for (auto& s : db.PackSizes) s = r.ReadNumber();
  db.PackCrcsDefined.assign(n, 0);
  db.PackCrcs.assign(n, 0);
  for (;;) {
    uint64_t t = r.ReadId();
    if (t == kEnd) break;
    if (t == kCrc) {
      r.ReadHashDigests(n, db.PackCrcsDefined, db.PackCrcs);
      continue;
    }
    r.SkipData();
  }
}

// Reads the coders, then the bind pairs, then the packed streams. The later counts are not stored
// but derived from the stream totals of the coders, so those totals must be complete first.
void ReadFolder(HeaderReader& r, SevenZipFolder& f) {
  uint32_t numCoders = r.ReadCount();
  if (numCoders == 0) Fail();
  if (numCoders > 64) FailUnsupported();
  f.Coders.resize(numCoders);
  uint64_t numIn = 0, numOut = 0;
  for (auto& c : f.Coders) {
    uint8_t b = r.ReadByte();
    // The low four bits give the length of the method id. 0x10 announces explicit stream counts,
    // 0x20 properties and 0x80 a further alternative method. Without 0x10 the defaults of one
    // in-stream and one out-stream stay.
    unsigned idSize = b & 0x0F;
    if (idSize > 8) Fail();
    uint8_t id[8];
    r.ReadBytes(id, idSize);
    c.MethodId = 0;
    for (unsigned i = 0; i < idSize; ++i) c.MethodId = (c.MethodId << 8) | id[i];
    if (b & 0x10) {
      c.NumInStreams = r.ReadCount();
      c.NumOutStreams = r.ReadCount();
      if (c.NumInStreams > 64 || c.NumOutStreams > 64) FailUnsupported();
    }
    if (b & 0x20) {
      uint64_t size = r.ReadNumber();
      if (size > r.Left()) Fail();
      c.Properties.assign(r.Ptr(), r.Ptr() + size);
      r.Skip(size);
    }
    // Alternative methods are listed for old readers and never used.
    while (b & 0x80) {
      b = r.ReadByte();
      r.Skip(b & 0x0F);
      if (b & 0x10) {
        r.ReadNumber();
        r.ReadNumber();
      }
      if (b & 0x20) r.SkipData();
    }
    numIn += c.NumInStreams;
    numOut += c.NumOutStreams;
  }
  // All out-streams but one are bound, which fixes the number of bind pairs at numOut - 1. The
  // second test keeps the subtraction for numPack below from wrapping.
  if (numOut == 0 || numIn < numOut - 1) Fail();
  f.BindPairs.resize(size_t(numOut - 1));
  for (auto& bp : f.BindPairs) {
    bp.InIndex = r.ReadCount();
    bp.OutIndex = r.ReadCount();
    if (bp.InIndex >= numIn || bp.OutIndex >= numOut) Fail();
  }
  uint64_t numPack = numIn - f.BindPairs.size();
  if (numPack == 0) Fail();
  f.PackStreams.resize(size_t(numPack));
  // A single packed stream has no index in the header: it feeds the one in-stream without a bind
  // pair. Two coders with one in-stream and one out-stream each leave 2 - 1 = 1 packed stream and
  // take this path. One coder with four in-streams and one out-stream leaves four, and their
  // indexes are listed.
  if (numPack == 1) {
    uint32_t i = 0;
    while (i < numIn && f.FindBindPairForInStream(i) >= 0) ++i;
    if (i == numIn) Fail();
    f.PackStreams[0] = i;
  } else {
    for (auto& ps : f.PackStreams) {
      ps = r.ReadCount();
      if (ps >= numIn) Fail();
    }
  }
}

void ReadUnpackInfo(HeaderReader& r, SevenZipDatabase& db) {
  r.WaitAttribute(kFolder);
  uint32_t n = r.ReadCount(2.0);  // a folder takes at least two bytes
  r.ReadSwitch();
  db.Folders.resize(n);
  for (auto& f : db.Folders) ReadFolder(r, f);
  // The sizes of all folders follow in one run after the last folder, one per out-stream, so every
  // coder must be parsed before the first size can be placed.
  r.WaitAttribute(kCodersUnpackSize);
  for (auto& f : db.Folders) {
    f.UnpackSizes.resize(f.GetNumOutStreams());
    for (auto& s : f.UnpackSizes) s = r.ReadNumber();
  }
  for (;;) {
    uint64_t t = r.ReadId();
    if (t == kEnd) return;
    if (t == kCrc) {
      std::vector<uint8_t> defined;
      std::vector<uint32_t> crcs;
      r.ReadHashDigests(n, defined, crcs);
      for (uint32_t i = 0; i < n; ++i) {
        db.Folders[i].UnpackCrcDefined = defined[i] != 0;
        db.Folders[i].UnpackCrc = crcs[i];
      }
      continue;
    }
    r.SkipData();
  }
}

void ReadSubStreamsInfo(HeaderReader& r, SevenZipDatabase& db, SubStreams& ss) {
  for (auto& f : db.Folders) f.NumUnpackStreams = 1;
  uint64_t t;
  for (;;) {
    t = r.ReadId();
    if (t == kNumUnpackStream) {
      // The count is not checked against the bytes left, since a folder with one file stores no
      // size for it. Zero is allowed and means that the folder holds no files.
      for (auto& f : db.Folders) f.NumUnpackStreams = r.ReadCount(0);
      continue;
    }
    if (t == kCrc || t == kSize || t == kEnd) break;
    r.SkipData();
  }
  uint64_t total = 0, sizesNeeded = 0;
  for (const auto& f : db.Folders) {
    total += f.NumUnpackStreams;
    if (f.NumUnpackStreams > 1) sizesNeeded += f.NumUnpackStreams - 1;
  }
  // Every file but a folder's last needs a size of at least one byte in the header.
  if (sizesNeeded > 0 && (t != kSize || sizesNeeded > r.Left())) Fail();
  if (total >= CSevenZipReader::kMaxCount) FailUnsupported();
  ss.sizes.clear();
  ss.sizes.reserve(size_t(total));
  for (const auto& f : db.Folders) {
    if (f.NumUnpackStreams == 0) continue;
    const uint64_t folderSize = f.GetUnpackSize();
    uint64_t sum = 0;
    // Only the sizes before the last are stored; the last file takes the rest. A folder of 100
    // bytes with three files and stored sizes 30 and 50 gives 30, 50 and 20. As sum never passes
    // folderSize, the subtraction cannot wrap.
    for (uint32_t j = 1; j < f.NumUnpackStreams; ++j) {
      uint64_t s = r.ReadNumber();
      if (s > folderSize - sum) Fail();
      ss.sizes.push_back(s);
      sum += s;
    }
    ss.sizes.push_back(folderSize - sum);
  }
  if (t == kSize) t = r.ReadId();

  // Digests are stored only for files whose CRC is not already known from a one-file folder. This
  // condition must stay the exact opposite of the one in fillFromFolders, or CRCs would land on
  // the wrong files.
  size_t numDigests = 0;
  for (const auto& f : db.Folders)
    if (f.NumUnpackStreams != 1 || !f.UnpackCrcDefined) numDigests += f.NumUnpackStreams;
  ss.crcDefined.assign(size_t(total), 0);
  ss.crcs.assign(size_t(total), 0);
  // Without a digest record a one-file folder's own CRC still stands for its file.
  auto fillFromFolders = [&](const std::vector<uint8_t>* defined, const std::vector<uint32_t>* crcs) {
    // k counts all files, d only those with an entry in the digest record.
    size_t k = 0, d = 0;
    for (const auto& f : db.Folders) {
      if (f.NumUnpackStreams == 1 && f.UnpackCrcDefined) {
        ss.crcDefined[k] = 1;
        ss.crcs[k] = f.UnpackCrc;
        ++k;
        continue;
      }
      for (uint32_t j = 0; j < f.NumUnpackStreams; ++j, ++k, ++d) {
        if (defined) {
          ss.crcDefined[k] = (*defined)[d];
          ss.crcs[k] = (*crcs)[d];
        }
      }
    }
  };
  bool haveDigests = false;
  while (t != kEnd) {
    if (t == kCrc) {
      std::vector<uint8_t> defined;
      std::vector<uint32_t> crcs;
      if (numDigests > r.Left() * 8 + 8) Fail();
      r.ReadHashDigests(numDigests, defined, crcs);
      fillFromFolders(&defined, &crcs);
      haveDigests = true;
    } else {
      r.SkipData();
    }
    t = r.ReadId();
  }
  if (!haveDigests) fillFromFolders(nullptr, nullptr);
}

// haveSubStreams tells the caller whether ss was filled; when it stays false, ReadHeader builds
// the entries with DefaultSubStreams.
void ReadStreamsInfo(HeaderReader& r, SevenZipDatabase& db, SubStreams& ss, bool& haveSubStreams) {
  haveSubStreams = false;
  for (;;) {
    uint64_t t = r.ReadId();
    if (t > 0x7FFFFFFF) Fail();
    switch (t) {
      case kEnd:
        return;
      case kPackInfo:
        ReadPackInfo(r, db);
        break;
      case kUnpackInfo:
        ReadUnpackInfo(r, db);
        break;
      case kSubStreamsInfo:
        ReadSubStreamsInfo(r, db, ss);
        haveSubStreams = true;
        break;
      default:
        Fail();
    }
  }
}

// Without a substreams record every folder holds one file of the folder's size and CRC.
void DefaultSubStreams(SevenZipDatabase& db, SubStreams& ss) {
  ss = SubStreams();
  for (auto& f : db.Folders) {
    f.NumUnpackStreams = 1;
    ss.sizes.push_back(f.GetUnpackSize());
    ss.crcDefined.push_back(f.UnpackCrcDefined ? 1 : 0);
    ss.crcs.push_back(f.UnpackCrc);
  }
}

// Folder and pack-stream tables: every index in range, every packed stream inside the file.
void FillPackIndexes(SevenZipDatabase& db, uint64_t fileSize) {
  db.PackStreamStartPositions.resize(db.PackSizes.size());
  // Packed streams lie back to back, so each start is the sum of the sizes before it: sizes 10 and
  // 20 start at 0 and 10. pos never exceeds fileSize, so neither the sum nor the subtractions can
  // wrap.
  uint64_t pos = 0;
  for (size_t i = 0; i < db.PackSizes.size(); ++i) {
    db.PackStreamStartPositions[i] = pos;
    if (db.PackSizes[i] > fileSize || pos > fileSize - db.PackSizes[i]) Fail();
    pos += db.PackSizes[i];
  }
  if (db.DataStartPosition > fileSize || pos > fileSize - db.DataStartPosition) Fail();
  db.FolderStartPackStreamIndex.resize(db.Folders.size());
  uint64_t next = 0;
  // Folders take their packed streams in order. With two and one streams, the folders start at
  // indexes 0 and 2.
  for (size_t i = 0; i < db.Folders.size(); ++i) {
    db.FolderStartPackStreamIndex[i] = uint32_t(next);
    next += db.Folders[i].PackStreams.size();
    if (next > db.PackSizes.size()) Fail();
  }
}

std::string NameToUtf8(const uint8_t* p, size_t units) {
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8;
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t lo = uint32_t(p[2 * i + 2]) | uint32_t(p[2 * i + 3]) << 8;  // checked by the caller
      // Joins a surrogate pair into one code point. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600, which is written as the four bytes F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Names are kept as stored (UTF-16), turned into UTF-8; an unpaired surrogate is a damaged header.
void ReadFileNames(HeaderReader& r, std::vector<SevenZipFileItem>& files) {
  const uint8_t* p = r.Ptr();
  size_t units = r.Left() / 2;
  size_t u = 0;
  for (auto& file : files) {
    // Each name runs to a zero unit. The pair checks in this loop are what allows NameToUtf8 to
    // read the second half of a pair without a bound of its own.
    size_t start = u;
    for (;;) {
      if (u >= units) Fail();
      uint32_t c = uint32_t(p[2 * u]) | uint32_t(p[2 * u + 1]) << 8;
      if (c == 0) break;
      if (c >= 0xDC00 && c <= 0xDFFF) Fail();
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (u + 1 >= units) Fail();
        uint32_t lo = uint32_t(p[2 * u + 2]) | uint32_t(p[2 * u + 3]) << 8;
        if (lo < 0xDC00 || lo > 0xDFFF) Fail();
        ++u;
      }
      ++u;
    }
    file.Name = NameToUtf8(p + 2 * start, u - start);
    ++u;
  }
  r.Skip(2 * u);
}

// Reads a plain header in its fixed order: optional archive properties, optional main streams,
// then the file records. File properties may depend on one another, so the final Size, CRC and
// folder of a file are settled only after all records were read.
void ReadHeader(HeaderReader& r, SevenZipDatabase& db, uint64_t fileSize) {
  uint64_t t = r.ReadId();
  if (t == kArchiveProperties) {
    for (;;) {
      uint64_t p = r.ReadId();
      if (p == kEnd) break;
      r.SkipData();
    }
    t = r.ReadId();
  }
  if (t == kAdditionalStreams) Fail();
  SubStreams ss;
  bool haveSubStreams = false;
  if (t == kMainStreams) {
    ReadStreamsInfo(r, db, ss, haveSubStreams);
    if (!haveSubStreams) DefaultSubStreams(db, ss);
    db.DataStartPosition += db.StartPositionAfterHeader;
    t = r.ReadId();
  }
  // Must run after the start position was moved to an archive offset, because the table check
  // compares it with the file size.
  FillPackIndexes(db, fileSize);
  if (t == kEnd) return;
  if (t != kFilesInfo) Fail();

  // Files with data need a substream entry; the others need a bit of the empty-stream vector.
  uint32_t numFiles = r.ReadCount(1.0 / 8, ss.sizes.size() / 8 + 1);
  db.Files.resize(numFiles);
  std::vector<uint8_t> emptyStream, emptyFile;
  size_t numEmptyStreams = 0;
  for (;;) {
    uint64_t type = r.ReadId();
    if (type == kEnd) break;
    uint64_t size = r.ReadNumber();
    if (size > r.Left()) Fail();
    // Each property gets a cursor limited to its own bytes, and the outer cursor is already past
    // it. A property can therefore neither read into the next one nor leave the outer cursor
    // misplaced.
    HeaderReader prop(r.Ptr(), size_t(size));
    r.Skip(size);
    switch (type) {
      case kEmptyStream:
        emptyStream = prop.ReadBoolVector(numFiles);
        // The empty-file vector has one bit per file without data, not per file, so its length is
        // known only from here. An older empty-file vector is dropped because it would no longer
        // match.
        numEmptyStreams = size_t(std::count(emptyStream.begin(), emptyStream.end(), 1));
        emptyFile.clear();
        break;
      case kEmptyFile:
        emptyFile = prop.ReadBoolVector(numEmptyStreams);
        break;
      case kName:
        prop.ReadSwitch();
        ReadFileNames(prop, db.Files);
        break;
      case kMTime: {
        std::vector<uint8_t> defined = prop.ReadBoolVector2(numFiles);
        prop.ReadSwitch();
        for (uint32_t i = 0; i < numFiles; ++i) {
          db.Files[i].MTimeDefined = defined[i] != 0;
          db.Files[i].MTime = defined[i] ? prop.ReadUInt64() : 0;
        }
        break;
      }
      case kWinAttributes: {
        std::vector<uint8_t> defined = prop.ReadBoolVector2(numFiles);
        prop.ReadSwitch();
        for (uint32_t i = 0; i < numFiles; ++i)
          if (defined[i]) db.Files[i].Attributes = prop.ReadUInt32(), db.Files[i].AttributesDefined = true;
        break;
      }
      default:
        break;  // other times, anti items: not used
    }
  }

  // Two counters run beside the file index: one over the substream entries, one over the files
  // without data. With empty-stream bits 0, 1, 1 and empty-file bits 0, 1, the first file has
  // data, the second is a directory and the third an empty file.
  size_t emptyIndex = 0, streamIndex = 0;
  for (uint32_t i = 0; i < numFiles; ++i) {
    SevenZipFileItem& file = db.Files[i];
    file.IsAnti = false;
    file.HasStream = emptyStream.empty() || !emptyStream[i];
    if (file.HasStream) {
      if (streamIndex >= ss.sizes.size()) Fail();
      file.IsDirectory = false;
      file.Size = ss.sizes[streamIndex];
      file.CrcDefined = ss.crcDefined[streamIndex] != 0;
      file.Crc = ss.crcs[streamIndex];
      ++streamIndex;
    } else {
      file.Size = 0;
      file.CrcDefined = false;
      file.IsDirectory = emptyIndex >= emptyFile.size() || !emptyFile[emptyIndex];
      ++emptyIndex;
    }
  }
  // Leftover entries mean that the folders hold more files than the header lists.
  if (streamIndex != ss.sizes.size()) Fail();

  // Which folder holds each file, and the first file of each folder. A file without data belongs
  // to no folder, also when it is listed between two files of one: it never waits on their method.
  db.FolderStartFileIndex.assign(db.Folders.size(), numFiles);
  db.FileIndexToFolderIndexMap.assign(numFiles, SevenZipDatabase::kNoFolder);
  // Files with data fill the folders in order, and folders without files are passed over. With
  // counts 2, 0 and 1, the first two such files go to folder 0 and the third to folder 2. A passed
  // folder still records the index of the file that came next, while folders never reached keep
  // numFiles.
  size_t folder = 0;
  uint32_t inFolder = 0;
  for (uint32_t i = 0; i < numFiles; ++i) {
    if (!db.Files[i].HasStream) continue;
    if (inFolder == 0) {
      for (;;) {
        if (folder >= db.Folders.size()) Fail();
        db.FolderStartFileIndex[folder] = i;
        if (db.Folders[folder].NumUnpackStreams != 0) break;
        ++folder;
      }
    }
    db.FileIndexToFolderIndexMap[i] = uint32_t(folder);
    if (++inFolder >= db.Folders[folder].NumUnpackStreams) {
      ++folder;
      inFolder = 0;
    }
  }
}

}  // namespace

// Compares six bytes without a length, so the caller must have at least that many readable.
bool IsSevenZipSignature(const uint8_t* p) { return std::memcmp(p, kSignature, 6) == 0; }

void CSevenZipReader::SetPassword(const std::string& utf8) {
  decoder_.SetPassword(utf8);
  havePassword_ = true;
}

// On failure the database is emptied again, so the caller never sees a half-filled one.
io::Status CSevenZipReader::ReadDatabase(SevenZipDatabase& db, const io::ProgressFn& progress) {
  db.Clear();
  io::Status r;
  try {
    r = ReadDatabaseInner(db, progress);
  } catch (const ParseError& e) {
    r = e.status;
  } catch (const std::bad_alloc&) {
    r = io::Unsupported("not enough memory for the 7z header");
  } catch (const std::length_error&) {
    r = io::Unsupported("not enough memory for the 7z header");
  }
  // An encrypted header that does not decode: the password is the likelier fault.
  if (r.IsDataFault() && HeaderEncrypted() && havePassword_) r = io::WrongPassword();
  if (!r.ok()) db.Clear();
  return r;
}

io::Status CSevenZipReader::ReadDatabaseInner(SevenZipDatabase& db, const io::ProgressFn& progress) {
  const uint64_t fileSize = in_.Size();
  uint8_t start[32];
  if (fileSize < 32 || !in_.ReadExactAt(0, start, 32)) return io::Truncated("7z signature header");
  if (!IsSevenZipSignature(start)) return io::Damaged("not a 7z archive");
  sig_.StartHeaderCRC = io::GetLe32(start + 8);
  sig_.NextHeaderOffset = io::GetLe64(start + 12);
  sig_.NextHeaderSize = io::GetLe64(start + 20);
  sig_.NextHeaderCRC = io::GetLe32(start + 28);
  // This CRC covers only the 20 bytes with the offset, size and CRC of the next header, so it is
  // checked before any of them is used.
  if (io::Crc32Of(start + 12, 20) != sig_.StartHeaderCRC) return io::Damaged("7z signature header CRC");
  db.StartPositionAfterHeader = 32;
  if (sig_.NextHeaderSize == 0) return io::Ok();  // an empty archive
  const uint64_t room = fileSize - 32;
  // Subtracting from the room left avoids adding two 64-bit values from the archive, whose sum
  // could wrap past the test.
  if (sig_.NextHeaderOffset > room || sig_.NextHeaderSize > room - sig_.NextHeaderOffset)
    return io::Truncated("7z header beyond the end");

  std::string header(size_t(sig_.NextHeaderSize), '\0');
  if (!in_.ReadExactAt(32 + sig_.NextHeaderOffset, header.data(), header.size())) return io::Damaged("read error");
  if (io::Crc32Of(header.data(), header.size()) != sig_.NextHeaderCRC) return io::Damaged("7z header CRC");

  // A decoded header may not be larger than this; real headers are far smaller than the archive.
  const uint64_t headerLimit = std::min<uint64_t>(uint64_t(1) << 30, (uint64_t(1) << 20) + fileSize * 64);
  // Each round parses the current header bytes; an encoded one is replaced by its decoded content
  // and parsed again. The cursor is rebuilt every time because the swap changes the buffer it
  // points into.
  for (unsigned depth = 0;; ++depth) {
    HeaderReader r(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    uint64_t id = r.ReadId();
    if (id == kHeader) {
      ReadHeader(r, db, fileSize);
      return io::Ok();
    }
    if (id != kEncodedHeader || depth >= kMaxHeaderNesting) return io::Damaged("7z header");
    // The streams of an encoded header go into a database of their own, so the result receives
    // only what the final plain header describes.
    SevenZipDatabase packed;
    SubStreams ss;
    bool haveSub = false;
    ReadStreamsInfo(r, packed, ss, haveSub);
    packed.DataStartPosition += 32;
    FillPackIndexes(packed, fileSize);
    if (packed.Folders.size() != 1) return io::Damaged("7z header");
    std::string decoded;
    if (io::Status s = decoder_.DecodeToBuffer(packed, 0, decoded, headerLimit, progress); !s.ok()) return s;
    header.swap(decoded);
  }
}

}  // namespace kestrel::sevenzip
