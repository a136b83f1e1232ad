/*
 * Turns a forward-only byte stream into cpio members. Next reads a header and a name and sets
 * pendingData_ to the member's data size; ReadData works that count down, and Next first passes
 * over whatever a caller left unread. Both share the stream position, so data must be taken before
 * the next header is asked for. A failure of the stream or the format is kept in failure_, for the
 * caller to fetch after kError.
 */
#include "formats/cpio_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrel::formats {
namespace {
const char kIncorrect[] = "Incorrect cpio archive";
}

CCpioReader::Result CCpioReader::Fail(io::Status status) {
  failure_ = std::move(status);
  return kError;
}

// False when the stream fails or ends first (Failure() then says which).
bool CCpioReader::ReadExact(void* buffer, size_t size, const char* cutShort) {
  int64_t n = io::ReadFull(src_, buffer, size);
  if (n < 0) failure_ = src_.Failure();
  if (n >= 0 && size_t(n) < size) failure_ = io::Truncated(cutShort);
  return n >= 0 && size_t(n) == size;
}

// Takes exactly eight digits of either case, with no sign, blank or terminator: "000001A4" gives
// 420. Eight digits fill 32 bits, so the sum can't overflow.
bool CCpioReader::ParseHex(const char* p, uint32_t& out) {
  out = 0;
  for (int i = 0; i < 8; ++i) {
    char c = p[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    out = out * 16 + uint32_t(d);
  }
  return true;
}

// A space or NUL may end the field early, so a blank field reads as 0. Eleven octal digits need 33
// bits, hence the 64-bit result.
bool CCpioReader::ParseOctal(const char* p, int width, uint64_t& out) {
  out = 0;
  int i = 0;
  for (; i < width && p[i] >= '0' && p[i] <= '7'; ++i) out = out * 8 + uint64_t(p[i] - '0');
  return i == width || p[i] == ' ' || p[i] == '\0';
}

CCpioReader::Result CCpioReader::Next(CpioEntry& entry) {
  if (ended_) return kEnd;
  if (pendingData_ > 0 && !ReadData(nullptr).ok()) return kError;
  // The next header starts at the next '0' after the data and its padding.
  char first = 0;
  // Skipping NULs here spares ReadData from working out the padding after the data. A byte other
  // than NUL or '0' means the stream is out of step.
  for (;;) {
    if (!ReadExact(&first, 1, "cpio stream ends without a trailer")) return kError;
    if (first == '0') break;
    if (first != '\0') return Fail(io::Damaged(kIncorrect));
  }
  char magic[6] = {first};
  if (!ReadExact(magic + 1, 5, kIncorrect)) return kError;
  uint64_t nameSize = 0;
  size_t headerSize;
  uint32_t dataAlign;
  if (std::memcmp(magic, "070701", 6) == 0 || std::memcmp(magic, "070702", 6) == 0) {
    // Thirteen fields of eight digits; with the six magic bytes already read they make the
    // 110-byte header.
    char h[104];
    if (!ReadExact(h, sizeof h, kIncorrect)) return kError;
    uint32_t f[13];
    for (int i = 0; i < 13; ++i)
      if (!ParseHex(h + 8 * i, f[i])) return Fail(io::Damaged(kIncorrect));
    entry.mode = f[1];
    entry.mtime = int64_t(f[5]);
    entry.size = f[6];
    entry.newc = true;
    entry.inode = f[0];
    entry.links = f[4];
    entry.devMajor = f[7];
    entry.devMinor = f[8];
    nameSize = f[11];
    // cpio sums a regular file's data only; other members carry 0 there.
    checked_ = magic[5] == '2' && entry.IsRegular();
    checksum_ = f[12];
    headerSize = 110;
    dataAlign = 4;
  } else if (std::memcmp(magic, "070707", 6) == 0) {
    char h[70];
    if (!ReadExact(h, sizeof h, kIncorrect)) return kError;
    // The widths add up to 70, which with the magic is the 76-byte header.
    static const int widths[10] = {6, 6, 6, 6, 6, 6, 6, 11, 6, 11};
    uint64_t f[10];
    int at = 0;
    for (int i = 0; i < 10; ++i) {
      if (!ParseOctal(h + at, widths[i], f[i])) return Fail(io::Damaged(kIncorrect));
      at += widths[i];
    }
    entry.newc = checked_ = false;
    entry.mode = uint32_t(f[2]);
    entry.mtime = int64_t(f[7]);
    nameSize = f[8];
    entry.size = f[9];
    headerSize = 76;
    dataAlign = 1;
  } else {
    return Fail(io::Damaged(kIncorrect));
  }
  // Checked before the buffer is allocated, as a damaged header could otherwise ask for up to 4
  // GB.
  if (nameSize == 0 || nameSize > 65536) return Fail(io::Damaged(kIncorrect));
  // Header and name are padded together: an 11-byte name after 110 bytes ends at 121, is rounded
  // up to 124, and so 14 bytes are read. With an alignment of 1 this is nameSize itself.
  uint64_t padded = (nameSize + headerSize + dataAlign - 1) / dataAlign * dataAlign - headerSize;
  std::vector<char> name(padded);
  if (!ReadExact(name.data(), name.size(), "cpio stream ends inside a name")) return kError;
  entry.name.assign(name.data(), strnlen(name.data(), size_t(nameSize)));
  if (entry.name == "TRAILER!!!") {
    ended_ = true;
    return kEnd;
  }
  pendingData_ = entry.size;
  return kEntry;
}

io::Status CCpioReader::ReadData(io::ByteSink* sink, const io::ProgressFn& progress) {
  char buf[65536];
  bool refused = false;
  // The crc format's checksum: the sum of the data's bytes, modulo 2^32.
  uint32_t sum = 0;
  while (pendingData_ > 0) {
    int64_t n = src_.Read(buf, size_t(std::min<uint64_t>(pendingData_, sizeof buf)));
    if (n <= 0) {
      // Cleared so that a later Next doesn't try to pass over data that can't be read.
      pendingData_ = 0;
      failure_ = n < 0 ? src_.Failure() : io::Truncated("cpio member data ends early");
      return failure_;
    }
    pendingData_ -= uint64_t(n);
    if (checked_)
      for (int64_t i = 0; i < n; ++i) sum += uint8_t(buf[i]);
    // Past a sink that refused, the rest is read only to keep the stream in step.
    if (sink && !refused && !sink->Write(buf, size_t(n))) refused = true;
    if (sink && !refused && !io::Report(progress, uint64_t(n))) return io::Stopped();
  }
  // A refusal is reported ahead of a bad checksum, and data passed over without a sink is not
  // compared at all.
  if (refused) return io::WriteFailed();
  if (sink && checked_ && sum != checksum_) return io::Damaged("cpio member data fails its checksum");
  return io::Ok();
}

}  // namespace kestrel::formats
