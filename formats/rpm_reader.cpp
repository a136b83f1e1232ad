#include "formats/rpm_reader.h"

#include <cstring>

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

void RpmReader::Restart() {
  cpio_.reset();
  inflated_.reset();
  packed_ = std::make_unique<io::RangeSource>(*input_, payloadStart_);
  io::ByteSource* payload = packed_.get();
  if (gzip_) {
    inflated_ = std::make_unique<codecs::InflateSource>(*packed_, codecs::InflateSource::Framing::kGzip);
    payload = inflated_.get();
  }
  cpio_ = std::make_unique<CCpioReader>(*payload);
  headersRead_ = 0;
}

io::Status RpmReader::Open(const io::RandomAccessInput& input, const OpenOptions& options) {
  input_ = &input;
  members_.clear();
  if (io::Status found = FindPayload(input); !found.ok()) return found;
  Restart();
  headersRead_ = SIZE_MAX;  // the listing walk spends the stream: the first extraction starts another
  uint64_t reported = payloadStart_;
  for (CpioEntry ce; cpio_->Next(ce) == CCpioReader::kEntry;) {
    Member m;
    m.name = CpioDisplayName(ce);
    m.packedSize = m.size = ce.size;
    m.isFolder = ce.IsFolder();
    // Devices, pipes and sockets are never created; symbolic links become files holding their target.
    m.extracted = ce.IsFolder() || ce.IsRegular() || ce.IsSymlink();
    m.isLink = ce.IsSymlink();
    m.mode = int(ce.mode & 07777);
    m.mtime = ce.mtime;
    m.listTime = wintime::UnixToLocalSystemTime(ce.mtime);
    members_.push_back(std::move(m));
    if (!io::Report(options.progress, packed_->Position() - reported)) return io::Stopped();
    reported = packed_->Position();
  }
  if (!cpio_->Failure().ok()) return cpio_->Failure();
  // What is left after the trailer is read too, so a damaged or cut stream is noticed.
  char rest[65536];
  io::ByteSource& payload = gzip_ ? static_cast<io::ByteSource&>(*inflated_) : *packed_;
  for (int64_t n; (n = payload.Read(rest, sizeof rest)) != 0;)
    if (n < 0) return payload.Failure();
  return io::Ok();
}

io::Status RpmReader::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (headersRead_ > index) Restart();
  for (CpioEntry ce; headersRead_ <= index; ++headersRead_)
    if (cpio_->Next(ce) != CCpioReader::kEntry)
      return cpio_->Failure().ok() ? io::Damaged("the payload changed") : cpio_->Failure();
  return cpio_->ReadData(&sink, progress);
}

std::unique_ptr<ArchiveReader> MakeRpmReader() { return std::make_unique<RpmReader>(); }

std::string CpioDisplayName(const CpioEntry& entry) {
  std::string name = cp::AnsiToUtf8(entry.name);
  // Only a leading "./" component goes: hidden names such as ".profile" keep their dot.
  while (name.size() >= 2 && name[0] == '.' && name[1] == '/') name.erase(0, 2);
  return name;
}

}  // namespace kestrel::formats
