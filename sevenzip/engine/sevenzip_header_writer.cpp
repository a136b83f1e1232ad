/*
 * Serialises 7z headers into byte vectors. The two header builders turn folder and entry records
 * into tagged blocks, sharing PutFolder and PutCoderOutputSizes, while WriteNumber encodes the
 * variable-length counts and sizes. BuildEncodedHeaderRecord describes a raw header that the
 * caller has packed with LZMA, and BuildSignatureHeader locates whichever block ends the archive.
 * No state is kept between calls; the records must match the packed streams in number, order and
 * size.
 */
#include "sevenzip/engine/sevenzip_header_writer.h"

#include "io/crc32.h"
#include "io/endian.h"
#include "platform/codepage.h"

namespace kestrel::sevenzip {
namespace {

enum : uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kName = 0x11,
  kMTime = 0x14,
  kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
};

void PutUInt32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  io::PutLe32(b, v);
  out.insert(out.end(), b, b + 4);
}
void PutUInt64(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t b[8];
  io::PutLe64(b, v);
  out.insert(out.end(), b, b + 8);
}
void Put(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.push_back(b);
}

// Replacing single bytes before the conversion cannot hit part of a longer character, because
// UTF-8 uses values below 0x80 for ASCII alone.
std::string NameUtf16Le(const std::string& name) {
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  return cp::Utf8ToUtf16Le(n);
}

// The first byte of a coder holds the id length in its low bits and 0x20 when properties follow:
// id 0x030101 with properties gives 23 03 01 01. The id goes out high byte first.
void PutFolder(std::vector<uint8_t>& out, const SevenZipWriteFolder& f) {
  WriteNumber(out, f.Coders.size());
  for (const SevenZipWriteCoder& c : f.Coders) {
    int idSize = 1;
    while (idSize < 8 && (c.MethodId >> (8 * idSize)) != 0) ++idSize;
    out.push_back(static_cast<uint8_t>(idSize | (c.Properties.empty() ? 0 : 0x20)));
    for (int i = idSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(c.MethodId >> (8 * i)));
    if (!c.Properties.empty()) {
      WriteNumber(out, c.Properties.size());
      out.insert(out.end(), c.Properties.begin(), c.Properties.end());
    }
  }
  // Coder i + 1 reads what coder i writes.
  for (size_t i = 1; i < f.Coders.size(); ++i) {
    WriteNumber(out, i);
    WriteNumber(out, i - 1);
  }
}

// One size per coder, in coder order. AES yields the LZMA stream, hence CodedSize; LZMA and the
// x86 filter both yield UnpackSize, as the filter keeps the length.
void PutCoderOutputSizes(std::vector<uint8_t>& out, const SevenZipWriteFolder& f) {
  for (const SevenZipWriteCoder& c : f.Coders) WriteNumber(out, c.MethodId == kMethodAes ? f.CodedSize : f.UnpackSize);
}

}  // namespace

// The count of leading one bits in the first byte tells how many little-endian bytes follow, and
// its remaining bits hold the top of the value: 0x1234 becomes 92 34. From 2^56 on, the first byte
// is FF and eight bytes follow.
void WriteNumber(std::vector<uint8_t>& out, uint64_t value) {
  int n = 0;
  while (n < 8 && value >= (uint64_t(1) << (7 * (n + 1)))) ++n;
  uint8_t first = n == 8 ? 0xFF : static_cast<uint8_t>((0xFF00u >> n) | (value >> (8 * n)));
  out.push_back(first);
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> BuildPlainHeader(const SevenZipWriteFolder& folder, const SevenZipEntry& entry) {
  std::vector<uint8_t> h;
  Put(h, {kHeader, kMainStreamsInfo, kPackInfo, 0x00, 0x01, kSize});
  WriteNumber(h, folder.StoredPackSize());
  Put(h, {kEnd, kUnpackInfo, kFolder, 0x01, 0x00});
  PutFolder(h, folder);
  h.push_back(kCodersUnpackSize);
  PutCoderOutputSizes(h, folder);
  Put(h, {kEnd, kSubStreamsInfo, kCrc, 0x01});
  PutUInt32(h, entry.Crc);
  Put(h, {kEnd, kEnd, kFilesInfo, 0x01, kName});
  const std::string name = NameUtf16Le(entry.Name);
  // The block length covers the external flag and the two-byte terminator besides the name, so "a"
  // gives 2 + 3 = 5.
  WriteNumber(h, name.size() + 3);
  h.push_back(0x00);
  h.insert(h.end(), name.begin(), name.end());
  Put(h, {0x00, 0x00, kMTime, 0x0A, 0x01, 0x00});
  PutUInt64(h, entry.MTime);
  Put(h, {kWinAttributes, 0x06, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, kEnd, kEnd});
  return h;
}

// The FileCount values must add up to entries.size(), because `e` walks the entries across all
// folders.
std::vector<uint8_t> BuildRawHeader(const std::vector<SevenZipWriteFolder>& folders,
                                    const std::vector<SevenZipEntry>& entries) {
  std::vector<uint8_t> h;
  Put(h, {kHeader, kMainStreamsInfo, kPackInfo, 0x00});
  WriteNumber(h, folders.size());
  h.push_back(kSize);
  for (const auto& f : folders) WriteNumber(h, f.StoredPackSize());
  Put(h, {kEnd, kUnpackInfo, kFolder});
  WriteNumber(h, folders.size());
  h.push_back(0x00);
  for (const auto& f : folders) PutFolder(h, f);
  h.push_back(kCodersUnpackSize);
  for (const auto& f : folders) PutCoderOutputSizes(h, f);
  Put(h, {kEnd, kSubStreamsInfo, kNumUnpackStream});
  for (const auto& f : folders) WriteNumber(h, f.FileCount);
  bool sizeIdWritten = false;
  size_t e = 0;
  for (const auto& f : folders) {
    for (uint32_t i = 0; i < f.FileCount; ++i, ++e) {
      // Files of 10, 20 and 30 bytes in a 60-byte folder store just 10 and 20.
      if (i + 1 == f.FileCount) continue;  // the last size follows from the folder's
      if (!sizeIdWritten) {
        h.push_back(kSize);
        sizeIdWritten = true;
      }
      WriteNumber(h, entries[e].Size);
    }
  }
  // No folder CRC is written above, so single-file folders need their entry here too.
  Put(h, {kCrc, 0x01});
  for (const auto& entry : entries) PutUInt32(h, entry.Crc);
  Put(h, {kEnd, kEnd, kFilesInfo});
  WriteNumber(h, entries.size());
  std::string names;
  for (const auto& entry : entries) {
    names += NameUtf16Le(entry.Name);
    names.append(2, '\0');
  }
  h.push_back(kName);
  WriteNumber(h, names.size() + 1);
  h.push_back(0x00);
  h.insert(h.end(), names.begin(), names.end());
  h.push_back(kMTime);
  WriteNumber(h, 8 * entries.size() + 2);
  Put(h, {0x01, 0x00});
  for (const auto& entry : entries) PutUInt64(h, entry.MTime);
  h.push_back(kWinAttributes);
  WriteNumber(h, 4 * entries.size() + 2);
  Put(h, {0x01, 0x00});
  for (size_t i = 0; i < entries.size(); ++i) Put(h, {0x20, 0x00, 0x00, 0x00});
  Put(h, {kEnd, kEnd});
  return h;
}

std::vector<uint8_t> BuildEncodedHeaderRecord(uint64_t packPos, uint64_t packedSize, uint64_t rawSize,
                                              uint32_t rawCrc) {
  std::vector<uint8_t> h;
  Put(h, {kEncodedHeader, kPackInfo});
  WriteNumber(h, packPos);
  Put(h, {0x01, kSize});
  WriteNumber(h, packedSize);
  // One folder with one LZMA coder and five property bytes: 5D, then the dictionary size 0x400 in
  // little-endian order. The encoder that packs the raw header must use the same settings.
  Put(h, {kEnd, kUnpackInfo, kFolder, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01, 0x01, 0x05, 0x5D, 0x00, 0x04, 0x00, 0x00,
          kCodersUnpackSize});
  WriteNumber(h, rawSize);
  Put(h, {kCrc, 0x01});
  PutUInt32(h, rawCrc);
  Put(h, {kEnd, kEnd});
  return h;
}

std::vector<uint8_t> BuildSignatureHeader(const uint8_t version[2], uint64_t nextHeaderOffset,
                                          uint64_t nextHeaderSize, uint32_t nextHeaderCrc) {
  // These 20 bytes are built first because their CRC precedes them: 8 signature and version bytes
  // + 4 + 20 = 32.
  std::vector<uint8_t> start;
  PutUInt64(start, nextHeaderOffset);
  PutUInt64(start, nextHeaderSize);
  PutUInt32(start, nextHeaderCrc);
  std::vector<uint8_t> h = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, version[0], version[1]};
  PutUInt32(h, io::Crc32Of(start.data(), start.size()));
  h.insert(h.end(), start.begin(), start.end());
  return h;
}

std::vector<uint8_t> LzmaProperties(uint32_t dictionarySize) {
  // The byte packs (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93 = 0x5D.
  std::vector<uint8_t> p = {0x5D};
  PutUInt32(p, dictionarySize);
  return p;
}

}  // namespace kestrel::sevenzip
