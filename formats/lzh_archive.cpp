#include "formats/lzh_archive.h"

#include <algorithm>

#include "codecs/lzh_decoder.h"
#include "io/endian.h"
#include "platform/codepage.h"

namespace kestrel::formats {

using io::GetLe16;
using io::GetLe32;

namespace {
constexpr size_t kScanWindow = 512;
constexpr uint64_t kScanStep = 256;
constexpr uint64_t kMinJump = 8;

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

bool CLzhArchive::ReadHeaderBytes(uint64_t pos, void* buffer, size_t size) const {
  return window_.ReadAt(*input_, pos, buffer, size) == int64_t(size);
}

bool CLzhArchive::ParseHeader(uint64_t pos, LzhHeader& m, Member& member, bool* pastEnd, bool* dataPastEnd) const {
  const io::RandomAccessInput& file = *input_;
  bool cut = false, dataCut = false;
  if (!pastEnd) pastEnd = &cut;
  if (!dataPastEnd) dataPastEnd = &dataCut;
  uint8_t base[26];
  if (pos + sizeof base > file.Size()) *pastEnd = true;
  if (!ReadHeaderBytes(pos, base, sizeof base)) return false;
  m = LzhHeader{};
  member = Member{};
  m.headerPos = pos;
  m.method = static_cast<char>(base[5]);
  m.methodIndex = GetLzhMethodIndex(m.method);
  m.packedSize = GetLe32(base + 7);
  member.size = GetLe32(base + 11);
  m.level = base[20];
  const uint64_t fileSize = file.Size();

  // The whole header is read into memory; every field is checked against what was read.
  std::vector<uint8_t> h;
  auto readHeader = [&](uint64_t len) {
    if (pos + len > fileSize) return !(*pastEnd = true);
    h.resize(len);
    return ReadHeaderBytes(pos, h.data(), len);
  };
  std::string folder, fileName;
  uint64_t extPos = 0, extSize = 0, extTotal = 0;
  if (m.level == 0 || m.level == 1) {
    m.headerSizeField = base[0];
    if (!readHeader(m.headerSizeField + 2ull) || h.size() < 22) return false;
    uint8_t sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum = uint8_t(sum + h[i]);
    if (sum != base[1]) return false;
    size_t n = h[21];
    if (22 + n > h.size()) return false;
    fileName.assign(reinterpret_cast<const char*>(&h[22]), n);
    if (24 + n <= h.size()) {
      m.crc = GetLe16(&h[22 + n]);
      m.hasCrc = true;
    }
    member.listTime = wintime::DosDateTimeToSystemTime(GetLe16(&h[17]), GetLe16(&h[15]));
    member.mtime = wintime::LocalSystemTimeToUnix(member.listTime);
    m.dataPos = pos + h.size();
    if (m.level == 1) {
      if (h.size() < 24) return false;
      extPos = pos + h.size();
      extSize = GetLe16(&h[h.size() - 2]);
    }
  } else {
    m.headerSizeField = GetLe16(base);
    if (m.headerSizeField < 26 || !readHeader(m.headerSizeField)) return false;
    m.crc = GetLe16(&h[21]);
    m.hasCrc = true;
    member.mtime = static_cast<int32_t>(GetLe32(&h[15])) >= 0 ? GetLe32(&h[15]) : 0;
    member.listTime = wintime::UnixToLocalSystemTime(member.mtime);
    m.dataPos = pos + h.size();
    extPos = pos + 26;
    extSize = GetLe16(&h[24]);
  }
  // Extended headers: type, data, size of the next one. A chain that leaves the file or loops
  // past the header makes the header unusable.
  std::vector<uint8_t> ext;
  size_t headerCrcAt = 0;  // level 2: where the header's own CRC lies in it
  while (extSize) {
    if (extPos + extSize > fileSize) *pastEnd = true;
    if (extSize < 3 || extPos + extSize > fileSize) return false;
    if (m.level == 2 && extPos + extSize > m.dataPos) return false;
    ext.resize(extSize);
    if (!ReadHeaderBytes(extPos, ext.data(), extSize)) return false;
    const uint8_t* data = ext.data() + 1;
    size_t dataLen = extSize - 3;
    if (ext[0] == 0x01) fileName.assign(reinterpret_cast<const char*>(data), dataLen);
    if (ext[0] == 0x02) folder = FolderPath(data, dataLen);
    if (ext[0] == 0x50 && dataLen >= 2) member.mode = GetLe16(data) & 07777;  // Unix permission
    if (ext[0] == 0x00 && dataLen >= 2 && m.level == 2 && !headerCrcAt) headerCrcAt = size_t(extPos - pos) + 1;
    extTotal += extSize;
    extPos += extSize;
    extSize = GetLe16(&ext[extSize - 2]);
  }
  if (headerCrcAt) {
    // The CRC of the whole header, taken with its own field zero.
    const uint16_t stored = GetLe16(&h[headerCrcAt]);
    h[headerCrcAt] = h[headerCrcAt + 1] = 0;
    if (codecs::Crc16Update(0, h.data(), h.size()) != stored) return false;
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
  member.name = folder + fileName;
  member.packedSize = m.dataSize;
  if (m.dataPos + m.dataSize > fileSize) *dataPastEnd = true;
  return true;
}

io::Status CLzhArchive::Open(const io::RandomAccessInput& input, const OpenOptions& options) {
  input_ = &input;
  window_ = io::ReadWindow(kHeaderWindow);
  members_.clear();
  headers_.clear();
  const uint64_t fileSize = input.Size();
  uint64_t pos = 0, reported = 0;
  uint64_t coveredEnd = 0;  // end of the last member's data: text in there is not a header
  bool cut = false;         // a header past the last member's data runs past the end
  bool badHeader = false;   // a header that does not read where a member was due
  uint8_t w[kScanWindow];
  while (pos < fileSize) {
    if (!io::Report(options.progress, pos > reported ? pos - reported : 0)) return io::Stopped();
    reported = std::max(reported, pos);
    int64_t got = window_.ReadAt(input, pos, w, sizeof w);
    if (got <= 0) break;
    size_t n = size_t(got);
    bool jumped = false;
    for (size_t k = 0; k + 4 < n; ++k) {
      if (pos + k < 2 || !IsMethodText(w + k)) continue;
      uint64_t headerPos = pos + k - 2;
      LzhHeader h;
      Member m;
      bool pastEnd = false, dataPastEnd = false;
      if (headerPos < coveredEnd || GetLzhMethodIndex(static_cast<char>(w[k + 3])) < 0 ||
          !ParseHeader(headerPos, h, m, &pastEnd, &dataPastEnd)) {
        cut |= pastEnd && headerPos >= coveredEnd;
        // Where a member was due (the start, or right behind the one before), a header that does
        // not read is damage, not text that only looks like one.
        badHeader |= !pastEnd && headerPos == coveredEnd;
        continue;
      }
      // Data running past the end is a member cut off only where a member was due: right behind
      // the one before, or at the start. Elsewhere it is text that only looks like a header.
      if (dataPastEnd && headerPos != coveredEnd) continue;
      headers_.push_back(h);
      members_.push_back(std::move(m));
      coveredEnd = std::max(coveredEnd, h.dataPos + h.dataSize);
      // Jump over the member's data without reading it: nothing in it counts as a header, so the
      // windows go on from its end.
      pos = std::max(headerPos + kMinJump, coveredEnd);
      jumped = true;
      break;
    }
    if (!jumped) pos += kScanStep;
  }
  bool any = false;
  cp::NameDecoder names(options.codePage);
  for (const Member& m : members_) names.Consider(m.name);
  for (size_t i = 0; i < members_.size(); ++i) {
    Member& m = members_[i];
    LzhHeader& h = headers_[i];
    m.name = names.Legacy(m.name);
    // 's' entries are not files.
    m.listed = m.extracted = h.methodIndex <= 8;
    if (h.methodIndex == 8) {
      // The target may hold separators of its own (Unix writers split the whole "name|target" at
      // its last one): it is a Unix path.
      if (size_t bar = m.name.find('|'); bar != std::string::npos) {
        h.linkTarget = m.name.substr(bar + 1);
        std::replace(h.linkTarget.begin(), h.linkTarget.end(), '\\', '/');
        m.name.resize(bar);
        m.isLink = true;
        m.size = m.packedSize = h.linkTarget.size();
      } else {
        m.isFolder = true;
      }
    } else if (h.methodIndex >= 0 && h.methodIndex <= 7 && m.size == 0 && !m.name.empty() &&
               (m.name.back() == '\\' || m.name.back() == '/')) {
      // Some writers store a folder as an empty member named with the separator at its end.
      m.isFolder = true;
    }
    if (m.isFolder) {
      while (m.name.size() > 1 && (m.name.back() == '\\' || m.name.back() == '/')) m.name.pop_back();
      m.size = m.packedSize = 0;
    }
    if (!m.isFolder && h.methodIndex >= 1 && h.methodIndex <= 3) m.unsupported = std::string("unsupported method -lh") + h.method + "-";
    any |= m.listed;
  }
  // What was read before the cut stays listed; the cut is damage, said.
  if (cut) return io::Truncated("a header runs past the end of the archive");
  if (badHeader && any) return io::Damaged("invalid LZH header where a member was due");
  if (any) return io::Ok();
  members_.clear();
  headers_.clear();
  return io::Unsupported("no LZH member");
}

io::Status CLzhArchive::DecodeFrom(size_t index, uint64_t dataPos, uint64_t dataLen, io::ByteSink& sink,
                                   const io::ProgressFn& progress, uint64_t& written, uint16_t& crc) const {
  const uint64_t size = members_[index].size;
  io::RangeSource source(*input_, dataPos, dataLen);
  codecs::CLzhDecoder decoder(codecs::LzhFormatForMethod(headers_[index].method));
  io::Status status = decoder.Decode(source, dataLen, sink, size, progress);
  written = decoder.Written();
  crc = uint16_t(decoder.CheckValue());
  if (status.ok() && decoder.Produced() != size) return io::Damaged("the data ends before the member's size");
  return status;
}

io::Status CLzhArchive::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (index >= members_.size()) return io::Damaged("no such member");
  const LzhHeader& h = headers_[index];
  const Member& m = members_[index];
  if (!m.unsupported.empty()) return io::Unsupported(m.unsupported);
  if (m.isFolder) return io::Ok();
  if (m.isLink) {
    if (!sink.Write(h.linkTarget.data(), h.linkTarget.size())) return io::WriteFailed();
    return io::Report(progress, 0) ? io::Ok() : io::Stopped();
  }
  if (h.methodIndex < 0 || h.methodIndex > 7) return io::Unsupported("not a file member");
  const uint64_t fileSize = input_->Size();
  if (h.dataPos > fileSize) return io::Truncated("member data beyond the end");

  io::Status status;
  uint16_t crc = 0;
  if (h.methodIndex == 0) {
    if (m.size > fileSize - h.dataPos) return io::Truncated("member data beyond the end");
    io::RangeSource source(*input_, h.dataPos, m.size);
    uint32_t check = 0;
    status = codecs::CopyStored(source, m.size, sink, progress, codecs::CheckKind::kCrc16, check);
    crc = uint16_t(check);
  } else {
    if (h.dataSize > fileSize - h.dataPos) return io::Truncated("member data beyond the end");
    uint64_t written = 0;
    status = DecodeFrom(index, h.dataPos, h.dataSize, sink, progress, written, crc);
    uint64_t altPos = h.headerPos + h.headerSizeField + 2;
    if (status.IsDataFault() && written == 0 && altPos != h.dataPos && altPos < fileSize)
      status = DecodeFrom(index, altPos, std::min(h.packedSize, fileSize - altPos), sink, progress, written, crc);
  }
  if (status.ok() && h.hasCrc && crc != h.crc) return io::Damaged("CRC-16 mismatch");
  return status;
}

std::unique_ptr<ArchiveReader> MakeLzhReader() { return std::make_unique<CLzhArchive>(); }

}  // namespace kestrel::formats
