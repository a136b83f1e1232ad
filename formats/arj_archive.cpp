#include "formats/arj_archive.h"

#include <zlib.h>

#include <algorithm>

namespace kestrel {

namespace {
constexpr uint16_t kMaxBasicHeader = 2600;  // the format's own ceiling
constexpr int kHostUnix = 2;
constexpr int kFlagGarbled = 0x01;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Checks a CRC-32 of everything written through it.
class CrcSink : public IByteSink {
 public:
  explicit CrcSink(IByteSink& inner) : inner_(inner) {}
  bool Write(const void* data, size_t size) override {
    crc_ = crc32(crc_, static_cast<const Bytef*>(data), static_cast<uInt>(size));
    return inner_.Write(data, size);
  }
  uint32_t Crc() const { return static_cast<uint32_t>(crc_); }

 private:
  IByteSink& inner_;
  uLong crc_ = crc32(0, nullptr, 0);
};
}  // namespace

bool CArjArchive::ReadHeader(uint64_t pos, std::vector<uint8_t>& basic, uint64_t& next) const {
  const uint64_t size = file_.Size();
  uint8_t head[4];
  if (pos > size || size - pos < 4 || file_.ReadAt(pos, head, 4) != 4) return false;
  if (head[0] != 0x60 || head[1] != 0xEA) return false;
  uint16_t b = U16(head + 2);
  if (b == 0) {
    basic.clear();  // end of archive
    next = pos + 4;
    return true;
  }
  if (b < 30 || b > kMaxBasicHeader || size - pos - 4 < b + 4ull) return false;
  basic.resize(b);
  if (file_.ReadAt(pos + 4, basic.data(), b) != b) return false;
  uint64_t p = pos + 4 + b + 4;  // basic header and its CRC-32
  // Extended headers: size, bytes, CRC-32; a size of 0 ends them.
  for (;;) {
    uint8_t sz[2];
    if (p > size || size - p < 2 || file_.ReadAt(p, sz, 2) != 2) return false;
    p += 2;
    uint16_t e = U16(sz);
    if (e == 0) break;
    if (size - p < e + 4ull) return false;
    p += e + 4ull;
  }
  next = p;
  return true;
}

bool CArjArchive::Open(const std::string& path) {
  members_.clear();
  if (!file_.Open(path)) return false;
  std::vector<uint8_t> basic;
  uint64_t pos = 0;
  if (!ReadHeader(0, basic, pos) || basic.empty()) return false;
  const uint64_t fileSize = file_.Size();
  for (;;) {
    const uint64_t headerPos = pos;
    if (!ReadHeader(headerPos, basic, pos) || basic.empty()) break;
    ArjMember m;
    uint8_t first = basic[0];
    if (first < 30 || first > basic.size()) break;
    m.headerPos = headerPos;
    m.hostOs = basic[3];
    m.flags = basic[4];
    m.method = basic[5];
    m.fileType = basic[6];
    uint32_t stamp = U32(&basic[8]);
    m.packedSize = U32(&basic[12]);
    m.size = U32(&basic[16]);
    m.crc = U32(&basic[20]);
    const char* name = reinterpret_cast<const char*>(&basic[first]);
    m.name.assign(name, std::find(name, name + (basic.size() - first), '\0'));
    // Unix-hosted archivers store the stamp as Unix time, the others as a local DOS time.
    if (m.hostOs == kHostUnix) {
      m.modifiedUnix = stamp;
      m.modifiedLocal = wintime::UnixToLocalSystemTime(stamp);
    } else {
      m.modifiedLocal = wintime::DosDateTimeToSystemTime(stamp);
      m.modifiedUnix = wintime::LocalSystemTimeToUnix(m.modifiedLocal);
    }
    m.dataPos = pos;
    if (m.packedSize > fileSize - pos) break;  // data beyond the end: the archive is cut here
    members_.push_back(m);
    pos += m.packedSize;
  }
  return true;
}

ArjExtractStatus CArjArchive::Extract(size_t index, IByteSink& out, const io::ProgressFn& progress) {
  if (index >= members_.size()) return ArjExtractStatus::DataError;
  const ArjMember& m = members_[index];
  if (m.IsFolder()) return ArjExtractStatus::Ok;
  if (m.flags & kFlagGarbled) return ArjExtractStatus::Encrypted;
  if (m.method > 3) return ArjExtractStatus::UnsupportedMethod;
  CrcSink sink(out);
  io::FileRangeSource source(file_, m.dataPos, m.packedSize);
  if (m.method == 0) {
    if (m.packedSize != m.size) return ArjExtractStatus::DataError;
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t left = m.size;
    while (left) {
      size_t got = source.Read(buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), left)));
      if (got == 0) return ArjExtractStatus::DataError;
      if (!sink.Write(buf.data(), got)) return ArjExtractStatus::WriteError;
      left -= got;
      if (progress && !progress(got)) return ArjExtractStatus::Stopped;
    }
  } else {
    CArjDecoder decoder;
    DecodeResult r = decoder.Decode(source, m.packedSize, sink, m.size, progress);
    if (r.status == DecodeStatus::Stopped) return ArjExtractStatus::Stopped;
    if (r.status == DecodeStatus::WriteError) return ArjExtractStatus::WriteError;
    if (r.status == DecodeStatus::DataError || r.produced != m.size) return ArjExtractStatus::DataError;
  }
  return sink.Crc() == m.crc ? ArjExtractStatus::Ok : ArjExtractStatus::CrcMismatch;
}

}  // namespace kestrel
