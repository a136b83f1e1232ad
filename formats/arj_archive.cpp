#include "formats/arj_archive.h"

#include <algorithm>

#include "codecs/lzh_decoder.h"
#include "io/endian.h"
#include "platform/codepage.h"

namespace kestrel::formats {

namespace {
constexpr uint16_t kMaxBasicHeader = 2600;  // the format's own ceiling
constexpr int kHostUnix = 2;
constexpr int kFlagGarbled = 0x01;
// A member split between volumes: it goes on in the next one, or began in the one before.
constexpr int kFlagSplit = 0x04 | 0x08;
constexpr int kTypeFolder = 3;
}  // namespace

bool CArjArchive::ReadHeader(uint64_t pos, std::vector<uint8_t>& basic, uint64_t& next) const {
  const uint64_t size = input_->Size();
  uint8_t head[4];
  if (pos > size || size - pos < 4 || !input_->ReadExactAt(pos, head, 4)) return false;
  if (head[0] != 0x60 || head[1] != 0xEA) return false;
  uint16_t b = io::GetLe16(head + 2);
  if (b == 0) {
    basic.clear();  // end of archive
    next = pos + 4;
    return true;
  }
  if (b < 30 || b > kMaxBasicHeader || size - pos - 4 < b + 4ull) return false;
  basic.resize(b);
  if (!input_->ReadExactAt(pos + 4, basic.data(), b)) return false;
  uint64_t p = pos + 4 + b + 4;  // basic header and its CRC-32
  // Extended headers: size, bytes, CRC-32; a size of 0 ends them.
  for (;;) {
    uint8_t sz[2];
    if (p > size || size - p < 2 || !input_->ReadExactAt(p, sz, 2)) return false;
    p += 2;
    uint16_t e = io::GetLe16(sz);
    if (e == 0) break;
    if (size - p < e + 4ull) return false;
    p += e + 4ull;
  }
  next = p;
  return true;
}

io::Status CArjArchive::Open(const io::RandomAccessInput& input, const OpenOptions&) {
  input_ = &input;
  members_.clear();
  data_.clear();
  std::vector<uint8_t> basic;
  uint64_t pos = 0;
  if (!ReadHeader(0, basic, pos) || basic.empty()) return io::Unsupported("no ARJ main header");
  const uint64_t fileSize = input.Size();
  // ARJ names are in the system's ANSI code page, whatever the caller chose for the archive.
  cp::NameDecoder names(cp::AnsiCodePage());
  // A header that cannot be read before the end mark is a cut or damage, said with what was read
  // before it; only the end mark itself may be cut (every member is whole then).
  bool cut = false;
  for (;;) {
    const uint64_t at = pos;
    if (!ReadHeader(at, basic, pos)) {
      cut = fileSize - std::min(at, fileSize) >= 4;
      break;
    }
    if (basic.empty()) break;
    uint8_t first = basic[0];
    if (first < 30 || first > basic.size()) {
      cut = true;
      break;
    }
    Member m;
    Data d;
    const int hostOs = basic[3];
    d.flags = basic[4];
    d.method = basic[5];
    m.isFolder = basic[6] == kTypeFolder;
    uint32_t stamp = io::GetLe32(&basic[8]);
    m.packedSize = io::GetLe32(&basic[12]);
    m.size = io::GetLe32(&basic[16]);
    d.crc = io::GetLe32(&basic[20]);
    const char* name = reinterpret_cast<const char*>(&basic[first]);
    m.name = std::string(std::string_view(name, std::find(name, name + (basic.size() - first), '\0') - name));
    // Unix-hosted archivers store the stamp as Unix time, the others as a local DOS time.
    if (hostOs == kHostUnix) {
      m.mtime = stamp;
      m.listTime = wintime::UnixToLocalSystemTime(stamp);
    } else {
      m.listTime = wintime::DosDateTimeToSystemTime(stamp);
      m.mtime = wintime::LocalSystemTimeToUnix(m.listTime);
    }
    if (!m.isFolder && d.method > 3) m.unsupported = "unsupported method";
    else if (!m.isFolder && (d.flags & kFlagGarbled)) m.unsupported = "encrypted";
    else if (!m.isFolder && (d.flags & kFlagSplit)) m.unsupported = "split across volumes";
    d.pos = pos;
    // Data beyond the end: the archive is cut here; the member is listed and fails as cut.
    const bool dataCut = m.packedSize > fileSize - pos;
    pos += m.packedSize;
    members_.push_back(std::move(m));
    data_.push_back(d);
    if (dataCut) break;
  }
  // Decoded once all names are known: they decide together how they read.
  for (const Member& m : members_) names.Consider(m.name);
  for (Member& m : members_) m.name = names.Legacy(m.name);
  if (members_.empty()) return io::Unsupported("no ARJ member");
  return cut ? io::Truncated("a header is cut or damaged") : io::Ok();
}

io::Status CArjArchive::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (index >= members_.size()) return io::Damaged("no such member");
  const Member& m = members_[index];
  const Data& d = data_[index];
  if (m.isFolder) return io::Ok();
  if (d.flags & kFlagGarbled) return io::Encrypted("garbled member");
  if (!m.unsupported.empty()) return io::Unsupported(m.unsupported);
  if (m.packedSize > input_->Size() - d.pos) return io::Truncated("member data beyond the end");
  io::RangeSource source(*input_, d.pos, m.packedSize);
  uint32_t crc = 0;
  if (d.method == 0) {
    if (m.packedSize != m.size) return io::Damaged("stored sizes differ");
    io::Status status = codecs::CopyStored(source, m.size, sink, progress, codecs::CheckKind::kCrc32, crc);
    if (!status.ok()) return status;
  } else {
    codecs::CLzhDecoder decoder(codecs::ArjStreamFormat());
    io::Status status = decoder.Decode(source, m.packedSize, sink, m.size, progress);
    if (!status.ok()) return status;
    if (decoder.Produced() != m.size) return io::Damaged("the data ends before the member's size");
    crc = decoder.CheckValue();
  }
  return crc == d.crc ? io::Ok() : io::Damaged("CRC-32 mismatch");
}

std::unique_ptr<ArchiveReader> MakeArjReader() { return std::make_unique<CArjArchive>(); }

}  // namespace kestrel::formats
