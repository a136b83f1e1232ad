#include "formats/rpm_reader.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "common/wintime.h"
#include "io/endian.h"
#include "platform/codepage.h"

namespace kestrel::formats {

io::Status RpmReader::FindPayload(const io::RandomAccessInput& input) {
  unsigned char lead[96] = {};
  int64_t got = input.ReadAt(0, lead, sizeof lead);
  if (got >= 6 && std::memcmp(lead, "0707", 4) == 0) {
    payloadStart_ = 0;  // a bare cpio archive
  } else {
    if (got < 96 || io::GetBe32(lead) != 0xEDABEEDBu) return io::Unsupported("not an RPM package");
    if (lead[4] < 3) return io::Unsupported("RPM lead version below 3");
    const unsigned sigType = io::GetBe16(lead + 78);
    uint64_t pos = 96;
    // A header structure: its 16-byte intro, then n index entries of 16 bytes and d data bytes.
    auto skipHeader = [&]() {
      unsigned char intro[16];
      if (!input.ReadExactAt(pos, intro, 16) || std::memcmp(intro, "\x8E\xAD\xE8\x01", 4) != 0) return false;
      pos += 16 + uint64_t(io::GetBe32(intro + 8)) * 16 + io::GetBe32(intro + 12);
      return true;
    };
    if (sigType == 1) {
      pos += 256;
    } else if (sigType == 5) {
      if (!skipHeader()) return io::Unsupported("bad signature header");
      pos = (pos + 7) / 8 * 8;  // the signature is padded to a multiple of 8
    } else if (sigType != 0) {
      return io::Unsupported("unknown RPM signature type");
    }
    if (!skipHeader()) return io::Unsupported("bad RPM header");
    if (pos > input.Size()) return io::Unsupported("payload past the end of the package");
    payloadStart_ = pos;
  }
  unsigned char magic[4] = {};
  input.ReadAt(payloadStart_, magic, sizeof magic);
  gzip_ = magic[0] == 0x1F && magic[1] == 0x8B;
  if (!gzip_ && std::memcmp(magic, "0707", 4) != 0) return io::Unsupported("payload compression not supported");
  return io::Ok();
}

void RpmReader::Restart(Walk& walk) const {
  walk.cpio.reset();
  walk.inflated.reset();
  walk.packed = std::make_unique<io::RangeSource>(*input_, payloadStart_);
  io::ByteSource* payload = walk.packed.get();
  if (gzip_) {
    walk.inflated = std::make_unique<codecs::InflateSource>(*walk.packed, codecs::InflateSource::Framing::kGzip);
    payload = walk.inflated.get();
  }
  walk.cpio = std::make_unique<CCpioReader>(*payload);
  walk.headersRead = 0;
}

io::Status RpmReader::Open(const io::RandomAccessInput& input, const OpenOptions& options) {
  input_ = &input;
  members_.clear();
  dataFrom_.clear();
  linkWalk_.headersRead = SIZE_MAX;
  if (io::Status found = FindPayload(input); !found.ok()) return found;
  Restart(walk_);
  walk_.headersRead = SIZE_MAX;  // the listing walk spends the stream: the first extraction starts another
  // newc and crc store a hard-linked file's data once, with one of its names (cpio puts it on the
  // last); the others are stored empty and get it from that one.
  struct Linked {
    uint32_t devMajor, devMinor, inode;
    size_t index;
    bool operator<(const Linked& o) const {
      return std::tie(devMajor, devMinor, inode, index) < std::tie(o.devMajor, o.devMinor, o.inode, o.index);
    }
  };
  std::vector<Linked> linked;
  uint64_t reported = payloadStart_;
  for (CpioEntry ce; walk_.cpio->Next(ce) == CCpioReader::kEntry;) {
    if (ce.newc && ce.links > 1 && ce.IsRegular()) linked.push_back({ce.devMajor, ce.devMinor, ce.inode, members_.size()});
    Member m;
    m.name = CpioDisplayName(ce);
    m.packedSize = m.size = ce.size;
    m.isFolder = ce.IsFolder();
    // A FIFO is made as one; devices and sockets are never made, and are named so. Symbolic links
    // become files holding their target.
    m.isLink = ce.IsSymlink();
    m.isFifo = (ce.mode & 0170000) == 0010000;
    if (!(ce.IsFolder() || ce.IsRegular() || ce.IsSymlink() || m.isFifo))
      m.unsupported = (ce.mode & 0170000) == 0140000 ? "a socket: not made" : "a device: not made";
    if (m.isFifo || !m.unsupported.empty()) m.packedSize = m.size = 0;
    m.mode = int(ce.mode & 07777);
    m.mtime = ce.mtime;
    m.listTime = wintime::UnixToLocalSystemTime(ce.mtime);
    members_.push_back(std::move(m));
    if (!io::Report(options.progress, walk_.packed->Position() - reported)) return io::Stopped();
    reported = walk_.packed->Position();
  }
  dataFrom_.resize(members_.size());
  for (size_t i = 0; i < dataFrom_.size(); ++i) dataFrom_[i] = i;
  std::sort(linked.begin(), linked.end());
  for (size_t first = 0, last; first < linked.size(); first = last) {
    const Linked& a = linked[first];
    size_t withData = SIZE_MAX;
    for (last = first; last < linked.size() && std::tie(linked[last].devMajor, linked[last].devMinor, linked[last].inode) ==
                                                  std::tie(a.devMajor, a.devMinor, a.inode);
         ++last)
      if (members_[linked[last].index].size > 0) withData = linked[last].index;
    if (withData == SIZE_MAX) continue;
    for (size_t k = first; k < last; ++k) {
      Member& m = members_[linked[k].index];
      if (m.size > 0) continue;
      m.packedSize = m.size = members_[withData].size;
      dataFrom_[linked[k].index] = withData;
    }
  }
  if (!walk_.cpio->Failure().ok()) return walk_.cpio->Failure();
  // What is left after the trailer is read too, so a damaged or cut stream is noticed.
  char rest[65536];
  io::ByteSource& payload = gzip_ ? static_cast<io::ByteSource&>(*walk_.inflated) : *walk_.packed;
  for (int64_t n; (n = payload.Read(rest, sizeof rest)) != 0;)
    if (n < 0) return payload.Failure();
  return io::Ok();
}

io::Status RpmReader::ExtractFrom(Walk& walk, size_t index, io::ByteSink& sink, const io::ProgressFn& progress) const {
  if (walk.headersRead > index) Restart(walk);
  for (CpioEntry ce; walk.headersRead <= index; ++walk.headersRead)
    if (walk.cpio->Next(ce) != CCpioReader::kEntry)
      return walk.cpio->Failure().ok() ? io::Damaged("the payload changed") : walk.cpio->Failure();
  return walk.cpio->ReadData(&sink, progress);
}

io::Status RpmReader::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (index < dataFrom_.size() && dataFrom_[index] != index) {
    // The data lies with another name of the file: a walk of its own fetches it.
    return ExtractFrom(linkWalk_, dataFrom_[index], sink, progress);
  }
  return ExtractFrom(walk_, index, sink, progress);
}

std::unique_ptr<ArchiveReader> MakeRpmReader() { return std::make_unique<RpmReader>(); }

std::string CpioDisplayName(const CpioEntry& entry) {
  std::string name = cp::AnsiToUtf8(entry.name);
  // Only a leading "./" component goes: hidden names such as ".profile" keep their dot.
  while (name.size() >= 2 && name[0] == '.' && name[1] == '/') name.erase(0, 2);
  return name;
}

}  // namespace kestrel::formats
