#include "formats/lzh_archive.h"

#include <algorithm>
#include <cstring>

#include "codecs/lzh_decoder.h"

namespace kestrel {

namespace {
constexpr size_t kScanWindow = 512;
constexpr uint64_t kScanStep = 256;
constexpr uint64_t kMinJump = 8;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// CRC-16 (polynomial 0xA001, reflected) of everything written through it.
class Crc16Sink : public IByteSink {
 public:
  explicit Crc16Sink(IByteSink& inner) : inner_(inner) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 1 ? (c >> 1) ^ 0xA001 : c >> 1);
      table_[i] = c;
    }
  }
  bool Write(const void* data, size_t size) override {
    auto p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) crc_ = static_cast<uint16_t>(table_[(crc_ ^ p[i]) & 0xFF] ^ (crc_ >> 8));
    return inner_.Write(data, size);
  }
  uint16_t Crc() const { return crc_; }
  void Reset() { crc_ = 0; }

 private:
  IByteSink& inner_;
  uint16_t table_[256];
  uint16_t crc_ = 0;
};

bool IsMethodText(const uint8_t* p) { return p[0] == '-' && p[1] == 'l' && p[2] == 'h' && p[4] == '-'; }

// Folder bytes of a directory extended header: 0xFF separates levels.
std::string FolderPath(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  std::replace(s.begin(), s.end(), '\xFF', '\\');
  if (!s.empty() && s.back() != '\\' && s.back() != '/') s += '\\';
  return s;
}
}  // namespace

int GetLzhMethodIndex(char c) {
  if (c >= '0' && c <= '7') return c - '0';
  if (c == 'd') return 8;
  if (c == 's') return 9;
  return -1;
}

bool CLzhArchive::ParseHeader(uint64_t pos, LzhMember& m) const {
  uint8_t base[26];
  if (file_.ReadAt(pos, base, sizeof base) != sizeof base) return false;
  m = LzhMember{};
  m.headerPos = pos;
  m.method = static_cast<char>(base[5]);
  m.methodIndex = GetLzhMethodIndex(m.method);
  m.packedSize = U32(base + 7);
  m.size = U32(base + 11);
  m.level = base[20];
  const uint64_t fileSize = file_.Size();
  if (m.packedSize > fileSize) return false;

  // The whole header is read into memory; every field is checked against what was read.
  std::vector<uint8_t> h;
  auto readHeader = [&](uint64_t len) {
    if (pos + len > fileSize) return false;
    h.resize(len);
    return file_.ReadAt(pos, h.data(), len) == len;
  };
  std::string folder, fileName;
  uint64_t extPos = 0, extSize = 0, extTotal = 0;
  if (m.level == 0 || m.level == 1) {
    m.headerSizeField = base[0];
    if (!readHeader(m.headerSizeField + 2ull) || h.size() < 22) return false;
    size_t n = h[21];
    if (22 + n > h.size()) return false;
    fileName.assign(reinterpret_cast<const char*>(&h[22]), n);
    if (24 + n <= h.size()) {
      m.crc = U16(&h[22 + n]);
      m.hasCrc = true;
    }
    m.modifiedLocal = wintime::DosDateTimeToSystemTime(U16(&h[17]), U16(&h[15]));
    m.modifiedUnix = wintime::LocalSystemTimeToUnix(m.modifiedLocal);
    m.dataPos = pos + h.size();
    if (m.level == 1) {
      if (h.size() < 24) return false;
      extPos = pos + h.size();
      extSize = U16(&h[h.size() - 2]);
    }
  } else {
    m.headerSizeField = U16(base);
    if (m.headerSizeField < 26 || !readHeader(m.headerSizeField)) return false;
    m.crc = U16(&h[21]);
    m.hasCrc = true;
    m.modifiedUnix = static_cast<int32_t>(U32(&h[15])) >= 0 ? U32(&h[15]) : 0;
    m.modifiedLocal = wintime::UnixToLocalSystemTime(m.modifiedUnix);
    m.dataPos = pos + h.size();
    extPos = pos + 26;
    extSize = U16(&h[24]);
  }
  // Extended headers: type, data, size of the next one. A chain that leaves the file or loops
  // past the header makes the header unusable.
  std::vector<uint8_t> ext;
  while (extSize) {
    if (extSize < 3 || extPos + extSize > fileSize) return false;
    if (m.level == 2 && extPos + extSize > m.dataPos) return false;
    ext.resize(extSize);
    if (file_.ReadAt(extPos, ext.data(), extSize) != extSize) return false;
    const uint8_t* data = ext.data() + 1;
    size_t dataLen = extSize - 3;
    if (ext[0] == 0x01) fileName.assign(reinterpret_cast<const char*>(data), dataLen);
    if (ext[0] == 0x02) folder = FolderPath(data, dataLen);
    extTotal += extSize;
    extPos += extSize;
    extSize = U16(&ext[extSize - 2]);
  }
  if (m.level == 1) {
    if (extTotal > m.packedSize) return false;
    m.dataPos = extPos;
    m.dataSize = m.packedSize - extTotal;
  } else {
    m.dataSize = m.packedSize;
  }
  // A name field may carry more after a NUL (some writers add a comment).
  if (auto nul = fileName.find('\0'); nul != std::string::npos) fileName.resize(nul);
  m.name = folder + fileName;
  return true;
}

bool CLzhArchive::Open(const std::string& path, const ScanProgressFn& progress) {
  members_.clear();
  if (!file_.Open(path)) return false;
  const uint64_t fileSize = file_.Size();
  uint64_t pos = 0;
  uint64_t coveredEnd = 0;  // end of the last member's data: text in there is not a header
  uint8_t w[kScanWindow];
  while (pos < fileSize) {
    if (progress && !progress(pos)) break;
    int64_t got = file_.ReadAt(pos, w, sizeof w);
    if (got <= 0) break;
    size_t n = size_t(got);
    bool jumped = false;
    for (size_t k = 0; k + 4 < n; ++k) {
      if (pos + k < 2 || !IsMethodText(w + k)) continue;
      uint64_t headerPos = pos + k - 2;
      LzhMember m;
      if (headerPos < coveredEnd || GetLzhMethodIndex(static_cast<char>(w[k + 3])) < 0 || !ParseHeader(headerPos, m))
        continue;
      members_.push_back(m);
      coveredEnd = std::max(coveredEnd, m.dataPos + m.dataSize);
      // Jump over the member's data without reading it; the windows find the next header.
      pos = headerPos + std::max<uint64_t>(m.packedSize > kScanWindow ? m.packedSize - kScanWindow : 0, kMinJump);
      jumped = true;
      break;
    }
    if (!jumped) pos += kScanStep;
  }
  return true;
}

LzhExtractStatus CLzhArchive::DecodeFrom(const LzhMember& m, uint64_t dataPos, uint64_t dataLen,
                                         IByteSink& out, const io::ProgressFn& progress, uint64_t& written) {
  io::FileRangeSource source(file_, dataPos, dataLen);
  CLzhDecoder decoder(LzhFormatForMethod(m.method));
  DecodeResult r = decoder.Decode(source, dataLen, out, m.size, progress);
  written = r.written;
  switch (r.status) {
    case DecodeStatus::Stopped: return LzhExtractStatus::Stopped;
    case DecodeStatus::WriteError: return LzhExtractStatus::WriteError;
    case DecodeStatus::DataError: return LzhExtractStatus::DataError;
    case DecodeStatus::Ok: break;
  }
  return r.produced == m.size ? LzhExtractStatus::Ok : LzhExtractStatus::DataError;
}

LzhExtractStatus CLzhArchive::Extract(size_t index, IByteSink& out, const io::ProgressFn& progress) {
  if (index >= members_.size()) return LzhExtractStatus::DataError;
  Crc16Sink crcSink(out);
  LzhExtractStatus st = ExtractUnchecked(index, crcSink, progress, [&] { crcSink.Reset(); });
  const LzhMember& m = members_[index];
  if (st == LzhExtractStatus::Ok && m.hasCrc && crcSink.Crc() != m.crc) return LzhExtractStatus::DataError;
  return st;
}

LzhExtractStatus CLzhArchive::ExtractUnchecked(size_t index, IByteSink& out, const io::ProgressFn& progress,
                                               const std::function<void()>& restart) {
  const LzhMember& m = members_[index];
  const uint64_t fileSize = file_.Size();
  if (m.methodIndex < 0 || m.methodIndex > 7 || (m.methodIndex >= 1 && m.methodIndex <= 3))
    return LzhExtractStatus::UnsupportedMethod;
  if (m.dataPos > fileSize) return LzhExtractStatus::Truncated;

  if (m.methodIndex == 0) {
    if (m.size > fileSize - m.dataPos) return LzhExtractStatus::Truncated;
    io::FileRangeSource source(file_, m.dataPos, m.size);
    std::vector<uint8_t> buf(100240);
    uint64_t left = m.size;
    while (left) {
      size_t got = source.Read(buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), left)));
      if (got == 0) return LzhExtractStatus::Truncated;
      if (!out.Write(buf.data(), got)) return LzhExtractStatus::WriteError;
      left -= got;
      if (progress && !progress(got)) return LzhExtractStatus::Stopped;
    }
    return LzhExtractStatus::Ok;
  }

  if (m.dataSize > fileSize - m.dataPos) return LzhExtractStatus::Truncated;
  uint64_t written = 0;
  LzhExtractStatus st = DecodeFrom(m, m.dataPos, m.dataSize, out, progress, written);
  uint64_t altPos = m.headerPos + m.headerSizeField + 2;
  if (st == LzhExtractStatus::DataError && written == 0 && altPos != m.dataPos && altPos < fileSize) {
    uint64_t altLen = std::min(m.packedSize, fileSize - altPos);
    restart();
    st = DecodeFrom(m, altPos, altLen, out, progress, written);
  }
  return st;
}

}  // namespace kestrel
