#include "formats/zoo_reader.h"

#include <algorithm>
#include <set>

#include "codecs/lzh_decoder.h"

namespace kestrel {

namespace {
constexpr uint64_t kHeaderSize = 34;
constexpr uint64_t kEntrySize = 51;
constexpr unsigned kMaxCodes = 8192;
constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A version 2.1 reader takes majors below 2 and 2.0 / 2.1; the bytes are signed.
bool VersionAccepted(uint8_t majorByte, uint8_t minorByte) {
  int major = static_cast<int8_t>(majorByte), minor = static_cast<int8_t>(minorByte);
  return major < 2 || (major == 2 && minor <= 1);
}

// Codes packed least significant bit first.
class LsbBitReader {
 public:
  explicit LsbBitReader(IByteSource& in) : in_(in) {}
  // False when the input ends before the code does.
  bool Read(unsigned width, unsigned& code) {
    while (count_ < width) {
      if (pos_ == len_) {
        len_ = in_.Read(buf_, sizeof buf_);
        pos_ = 0;
        consumed_ += len_;
        if (len_ == 0) return false;
      }
      acc_ |= static_cast<uint32_t>(buf_[pos_++]) << count_;
      count_ += 8;
    }
    code = acc_ & ((1u << width) - 1);
    acc_ >>= width;
    count_ -= width;
    return true;
  }
  uint64_t TakeConsumed() {
    uint64_t c = consumed_;
    consumed_ = 0;
    return c;
  }

 private:
  IByteSource& in_;
  uint8_t buf_[4096];
  size_t pos_ = 0, len_ = 0;
  uint32_t acc_ = 0;
  unsigned count_ = 0;
  uint64_t consumed_ = 0;
};
}  // namespace

ZooExtractStatus CLzdDecoder::Decode(IByteSource& input, IByteSink& output, uint64_t maxOut, uint64_t& produced,
                                     const io::ProgressFn& progress) {
  std::vector<uint16_t> prefix(kMaxCodes);
  std::vector<uint8_t> suffix(kMaxCodes);
  std::vector<uint8_t> stack(kMaxCodes + 1);
  std::vector<uint8_t> out;
  out.reserve(8192);
  LsbBitReader bits(input);
  unsigned width = 9, limit = 512, next = kFirstFree;
  unsigned prev = 0;
  uint8_t last = 0;
  bool havePrev = false;
  produced = 0;
  auto flush = [&] {
    if (out.empty()) return true;
    bool ok = output.Write(out.data(), out.size());
    out.clear();
    return ok;
  };
  for (;;) {
    unsigned code;
    if (!bits.Read(width, code)) return ZooExtractStatus::DataError;  // no end code
    if (code == kEnd) break;
    if (code == kClear) {
      width = 9;
      limit = 512;
      next = kFirstFree;
      havePrev = false;
      continue;
    }
    if (!havePrev) {
      // The first code after a clear is a plain byte.
      if (code > 255) return ZooExtractStatus::DataError;
      prev = code;
      last = static_cast<uint8_t>(code);
      havePrev = true;
      out.push_back(last);
      ++produced;
    } else {
      unsigned incoming = code;
      size_t sp = 0;
      if (code >= next) {
        if (code > next) return ZooExtractStatus::DataError;
        stack[sp++] = last;
        code = prev;
      }
      while (code > 255) {
        if (sp >= kMaxCodes) return ZooExtractStatus::DataError;
        stack[sp++] = suffix[code];
        code = prefix[code];
      }
      last = static_cast<uint8_t>(code);
      stack[sp++] = last;
      if (produced + sp > maxOut) return ZooExtractStatus::DataError;
      produced += sp;
      while (sp) out.push_back(stack[--sp]);
      if (next < kMaxCodes) {
        prefix[next] = static_cast<uint16_t>(prev);
        suffix[next] = last;
        ++next;
        if (next >= limit && width < 13) {
          ++width;
          limit <<= 1;
        }
      }
      prev = incoming;
    }
    if (out.size() >= 8192) {
      if (!flush()) return ZooExtractStatus::WriteError;
      if (progress && !progress(bits.TakeConsumed())) return ZooExtractStatus::Stopped;
    }
  }
  if (!flush()) return ZooExtractStatus::WriteError;
  return ZooExtractStatus::Ok;
}

bool CZooReader::Open(const std::string& path) {
  entries_.clear();
  if (!file_.Open(path)) return false;
  const uint64_t size = file_.Size();
  uint8_t h[kHeaderSize];
  if (file_.ReadAt(0, h, kHeaderSize) != kHeaderSize) return false;
  uint64_t pos = U32(h + 24);
  // The chain ends at a next offset of 0, a short entry, or an offset seen before or outside
  // the file (a damaged or crafted chain would otherwise loop).
  std::set<uint64_t> seen;
  while (pos >= kHeaderSize && pos + kEntrySize <= size && seen.insert(pos).second) {
    uint8_t e[kEntrySize];
    if (file_.ReadAt(pos, e, kEntrySize) != kEntrySize) break;
    uint64_t next = U32(e + 6);
    if (next == 0) break;
    if (VersionAccepted(e[28], e[29])) {
      ZooEntry z;
      const char* name = reinterpret_cast<const char*>(e + 38);
      z.name.assign(name, std::find(name, name + 13, '\0'));
      z.method = e[5];
      z.dataPos = U32(e + 10);
      z.modifiedLocal = wintime::DosDateTimeToSystemTime(U16(e + 14), U16(e + 16));
      z.size = U32(e + 20);
      z.packedSize = U32(e + 24);
      z.deleted = e[30] != 0;
      entries_.push_back(z);
    }
    pos = next;
  }
  return true;
}

ZooExtractStatus CZooReader::ExtractEntry(size_t index, IByteSink& out, const io::ProgressFn& progress) {
  if (index >= entries_.size()) return ZooExtractStatus::DataError;
  const ZooEntry& z = entries_[index];
  const uint64_t fileSize = file_.Size();
  if (z.dataPos > fileSize) return ZooExtractStatus::DataError;
  io::FileRangeSource source(file_, z.dataPos, z.packedSize);
  switch (z.method) {
    case 0: {
      if (z.packedSize > fileSize - z.dataPos) return ZooExtractStatus::DataError;
      std::vector<uint8_t> buf(8192);
      uint64_t left = z.packedSize;
      while (left) {
        size_t got = source.Read(buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), left)));
        if (got == 0) return ZooExtractStatus::DataError;
        if (!out.Write(buf.data(), got)) return ZooExtractStatus::WriteError;
        left -= got;
        if (progress && !progress(got)) return ZooExtractStatus::Stopped;
      }
      return ZooExtractStatus::Ok;
    }
    case 1: {
      uint64_t produced = 0;
      ZooExtractStatus st = CLzdDecoder().Decode(source, out, z.size, produced, progress);
      if (st == ZooExtractStatus::Ok && produced != z.size) return ZooExtractStatus::DataError;
      return st;
    }
    case 2: {
      CLzhDecoder decoder(ZooLh5StreamFormat());
      DecodeResult r = decoder.Decode(source, z.packedSize, out, z.size, progress);
      if (r.status == DecodeStatus::Stopped) return ZooExtractStatus::Stopped;
      if (r.status == DecodeStatus::WriteError) return ZooExtractStatus::WriteError;
      if (r.status == DecodeStatus::DataError || r.produced != z.size) return ZooExtractStatus::DataError;
      return ZooExtractStatus::Ok;
    }
    default:
      return ZooExtractStatus::UnsupportedMethod;
  }
}

}  // namespace kestrel
