#include "formats/zip_central.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "io/endian.h"

namespace kestrel::formats {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50, kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50, kCentralSignature = 0x02014b50;
constexpr size_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;
constexpr uint32_t kMax32 = 0xFFFFFFFF;

// The central directory read in blocks.
class BlockReader {
 public:
  BlockReader(const io::RandomAccessInput& input, uint64_t start, uint64_t size)
      : in_(input), next_(start), end_(start + size) {}
  // The next `n` bytes of the directory; false past its end.
  bool Take(size_t n, const uint8_t** out) {
    if (buf_.size() - at_ < n) {
      buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(at_));
      at_ = 0;
      const size_t need = n - buf_.size();
      const uint64_t left = end_ - next_;
      if (left < need) return false;
      const size_t want = size_t(std::min<uint64_t>(left, std::max<size_t>(need, size_t(1) << 16)));
      const size_t old = buf_.size();
      buf_.resize(old + want);
      if (!in_.ReadExactAt(next_, buf_.data() + old, want)) return false;
      next_ += want;
    }
    *out = buf_.data() + at_;
    at_ += n;
    return true;
  }

 private:
  const io::RandomAccessInput& in_;
  uint64_t next_, end_;
  std::vector<uint8_t> buf_;
  size_t at_ = 0;
};

}  // namespace

io::Status CheckZipEntriesApart(const io::RandomAccessInput& input) {
  const uint64_t size = input.Size();
  if (size < kEndSize) return io::Ok();
  // The end record, searched back over the longest comment.
  const uint64_t tailStart = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
  std::vector<uint8_t> tail(size_t(size - tailStart));
  if (!input.ReadExactAt(tailStart, tail.data(), tail.size())) return io::Ok();
  size_t end = tail.size() - kEndSize + 1;
  do {
    --end;
  } while (end > 0 && io::GetLe32(&tail[end]) != kEndSignature);
  if (io::GetLe32(&tail[end]) != kEndSignature) return io::Ok();
  const uint8_t* e = &tail[end];
  uint64_t endPos = tailStart + end;
  uint64_t count = io::GetLe16(e + 10), cdSize = io::GetLe32(e + 12), cdAt = endPos;
  if (count == 0xFFFF || cdSize == kMax32 || io::GetLe32(e + 16) == kMax32) {
    uint8_t loc[20], z[56];
    if (endPos < 20 || !input.ReadExactAt(endPos - 20, loc, sizeof loc) || io::GetLe32(loc) != kZip64LocatorSignature)
      return io::Ok();
    // The zip64 end record lies just before the locator; its recorded offset may not count a
    // prefix in front of the archive.
    if (endPos < 20 + sizeof z || !input.ReadExactAt(endPos - 20 - sizeof z, z, sizeof z) ||
        io::GetLe32(z) != kZip64EndSignature)
      return io::Ok();
    count = io::GetLe64(z + 32);
    cdSize = io::GetLe64(z + 40);
    cdAt = endPos - 20 - sizeof z;
  }
  if (cdSize > cdAt || count > cdSize / kCentralSize) return io::Ok();
  BlockReader cd(input, cdAt - cdSize, cdSize);
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // local header offset, least length
  spans.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *h, *extra, *skip;
    if (!cd.Take(kCentralSize, &h) || io::GetLe32(h) != kCentralSignature) return io::Ok();
    uint64_t packed = io::GetLe32(h + 20), unpacked = io::GetLe32(h + 24), local = io::GetLe32(h + 42);
    const size_t nameLen = io::GetLe16(h + 28), extraLen = io::GetLe16(h + 30), commentLen = io::GetLe16(h + 32);
    const bool zip64Packed = packed == kMax32, zip64Local = local == kMax32;
    if (!cd.Take(nameLen, &skip) || !cd.Take(extraLen, &extra)) return io::Ok();
    for (size_t x = 0; x + 4 <= extraLen;) {
      const size_t id = io::GetLe16(extra + x), len = io::GetLe16(extra + x + 2);
      if (x + 4 + len > extraLen) break;
      if (id == 1) {
        // Only the fields whose 32-bit forms are full, in this order.
        size_t f = x + 4;
        auto next = [&](uint64_t& v) {
          if (f + 8 <= x + 4 + len) v = io::GetLe64(extra + f);
          f += 8;
        };
        if (unpacked == kMax32) next(unpacked);
        if (zip64Packed) next(packed);
        if (zip64Local) next(local);
      }
      x += 4 + len;
    }
    if (!cd.Take(commentLen, &skip)) return io::Ok();
    spans.emplace_back(local, kLocalSize + packed);
  }
  std::sort(spans.begin(), spans.end());
  // Each entry's local header and data end before the next one begins (its name and extra
  // field only make the span longer).
  for (size_t i = 0; i + 1 < spans.size(); ++i)
    if (spans[i + 1].first - spans[i].first < spans[i].second) return io::Damaged("overlapping entries");
  return io::Ok();
}

}  // namespace kestrel::formats
