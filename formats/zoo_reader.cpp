/*
 * Lists a zoo archive by following its chain of directory entries, and unpacks an entry as stored
 * bytes, LZD or LZH. CZooReader::Open must run before Extract: it keeps the input pointer and
 * fills members_ and data_ in step, so one index means the same entry in both. For LZD, Extract
 * hands a range of the input to CLzdDecoder, which draws its codes from LsbBitReader. Whichever
 * method ran, its CRC-16 is compared with the entry's at the end, after the output has gone to the
 * sink.
 */
#include "formats/zoo_reader.h"

#include <algorithm>
#include <set>

#include "codecs/lzh_decoder.h"
#include "io/endian.h"
#include "platform/codepage.h"

namespace kestrel::formats {

namespace {
constexpr uint64_t kHeaderSize = 34;
constexpr uint64_t kEntrySize = 51;
// The number of values a 13-bit code can take, the widest the LZD decoder uses.
constexpr unsigned kMaxCodes = 8192;
constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258;

// A version 2.1 reader takes majors below 2 and 2.0 / 2.1; the bytes are signed.
bool VersionAccepted(uint8_t majorByte, uint8_t minorByte) {
  // Because of the sign, a major byte of 0xFF reads as -1 and is accepted, while 2.2 and 3.0 are
  // not.
  int major = static_cast<int8_t>(majorByte), minor = static_cast<int8_t>(minorByte);
  return major < 2 || (major == 2 && minor <= 1);
}

// Codes packed least significant bit first.
class LsbBitReader {
 public:
  explicit LsbBitReader(io::ByteSource& in) : in_(in) {}
  // False when the input ends or fails before the code does.
  bool Read(unsigned width, unsigned& code) {
    // For a 9-bit code two bytes are loaded and 7 bits stay for the next call. With widths up to
    // 13, at most 20 bits are held, so the 32-bit accumulator does not overflow.
    while (count_ < width) {
      if (pos_ == len_) {
        int64_t got = in_.Read(buf_, sizeof buf_);
        if (got < 0) failure = in_.Failure();
        if (got <= 0) return false;
        len_ = size_t(got);
        pos_ = 0;
        consumed_ += len_;
      }
      acc_ |= static_cast<uint32_t>(buf_[pos_++]) << count_;
      count_ += 8;
    }
    code = acc_ & ((1u << width) - 1);
    acc_ >>= width;
    count_ -= width;
    return true;
  }
  // Hands over the bytes fetched since the last call and resets the count, as progress is reported
  // in increments.
  uint64_t TakeConsumed() {
    uint64_t c = consumed_;
    consumed_ = 0;
    return c;
  }
  // Stands when the input simply runs out; a read error replaces it.
  io::Status failure = io::Truncated("no end code");

 private:
  io::ByteSource& in_;
  uint8_t buf_[4096];
  size_t pos_ = 0, len_ = 0;
  uint32_t acc_ = 0;
  unsigned count_ = 0;
  uint64_t consumed_ = 0;
};
}  // namespace

io::Status CLzdDecoder::Decode(io::ByteSource& input, io::ByteSink& output, uint64_t maxOut, uint64_t& produced,
                               uint16_t& crc, const io::ProgressFn& progress) {
  // A code from 258 up is stored as the code of its leading part and its last byte, so a string is
  // rebuilt by walking the prefixes back to a plain byte.
  std::vector<uint16_t> prefix(kMaxCodes);
  std::vector<uint8_t> suffix(kMaxCodes);
  // One more than the code count: the walk below may fill 8192 places and the final byte takes
  // another.
  std::vector<uint8_t> stack(kMaxCodes + 1);
  std::vector<uint8_t> out;
  out.reserve(8192);
  LsbBitReader bits(input);
  unsigned width = 9, limit = 512, next = kFirstFree;
  unsigned prev = 0;
  uint8_t last = 0;
  bool havePrev = false;
  produced = 0;
  crc = 0;
  auto flush = [&] {
    if (out.empty()) return true;
    crc = codecs::Crc16Update(crc, out.data(), out.size());
    bool ok = output.Write(out.data(), out.size());
    out.clear();
    return ok;
  };
  for (;;) {
    unsigned code;
    if (!bits.Read(width, code)) return bits.failure;
    if (code == kEnd) break;
    if (code == kClear) {
      width = 9;
      limit = 512;
      // Old table entries need no wiping, since a code above `next` is refused and the others are
      // written again before use.
      next = kFirstFree;
      havePrev = false;
      continue;
    }
    if (!havePrev) {
      // The first code after a clear is a plain byte.
      if (code > 255) return io::Damaged("bad LZD code");
      prev = code;
      last = static_cast<uint8_t>(code);
      havePrev = true;
      out.push_back(last);
      ++produced;
    } else {
      unsigned incoming = code;
      size_t sp = 0;
      // A code equal to `next` is not in the table yet: it means the previous string followed by
      // its own first byte. After 97, code 258 gives "aa", and the entry added below then makes
      // 258 exactly that string.
      if (code >= next) {
        if (code > next) return io::Damaged("bad LZD code");
        stack[sp++] = last;
        code = prev;
      }
      // Yields the bytes last to first, hence the stack. The bound stops a walk that would overrun
      // it.
      while (code > 255) {
        if (sp >= kMaxCodes) return io::Damaged("bad LZD code");
        stack[sp++] = suffix[code];
        code = prefix[code];
      }
      last = static_cast<uint8_t>(code);
      stack[sp++] = last;
      // Checked before the string is added, so no more than `maxOut` bytes are passed on.
      if (produced + sp > maxOut) return io::Damaged("more data than the entry's size");
      produced += sp;
      while (sp) out.push_back(stack[--sp]);
      // A full table stays as it is, and decoding goes on with its entries until a clear code.
      if (next < kMaxCodes) {
        prefix[next] = static_cast<uint16_t>(prev);
        suffix[next] = last;
        ++next;
        // When `next` reaches 512 the following code is read with 10 bits, and so on up to 13,
        // where the width stays.
        if (next >= limit && width < 13) {
          ++width;
          limit <<= 1;
        }
      }
      prev = incoming;
    }
    if (out.size() >= 8192) {
      if (!flush()) return io::WriteFailed();
      if (!io::Report(progress, bits.TakeConsumed())) return io::Stopped();
    }
  }
  // Writes what is left below the 8192-byte mark. The caller compares `produced` with the expected
  // size, as an early end code is not an error here.
  if (!flush()) return io::WriteFailed();
  return io::Ok();
}

io::Status CZooReader::Open(const io::RandomAccessInput& input, const OpenOptions&) {
  input_ = &input;
  members_.clear();
  data_.clear();
  const uint64_t size = input.Size();
  uint8_t h[kHeaderSize];
  if (!input.ReadExactAt(0, h, kHeaderSize)) return io::Unsupported("too short for a zoo header");
  uint64_t pos = io::GetLe32(h + 24);
  // The chain ends at a next offset of 0, a short entry, or an offset seen before or outside
  // the file (a damaged or crafted chain would otherwise loop).
  std::set<uint64_t> seen;
  // Zoo names are in the system's ANSI code page, whatever the caller chose for the archive.
  cp::NameDecoder names(cp::AnsiCodePage());
  // An entry has to lie wholly between the file header and the end of the file.
  while (pos >= kHeaderSize && pos + kEntrySize <= size && seen.insert(pos).second) {
    uint8_t e[kEntrySize];
    if (!input.ReadExactAt(pos, e, kEntrySize)) break;
    uint64_t next = io::GetLe32(e + 6);
    // The entry with a next offset of 0 only closes the chain and is not listed.
    if (next == 0) break;
    // An entry with another version is left out, but the chain is still followed past it.
    if (VersionAccepted(e[28], e[29])) {
      Member m;
      Data d;
      const char* name = reinterpret_cast<const char*>(e + 38);
      // A name that fills all 13 bytes has no terminator, so the search is bounded by the field.
      m.name = std::string(std::string_view(name, std::find(name, name + 13, '\0') - name));
      d.method = e[5];
      d.pos = io::GetLe32(e + 10);
      // The DOS date and time as they stand; the written file gets the matching UTC time.
      m.listTime = wintime::DosDateTimeToSystemTime(io::GetLe16(e + 14), io::GetLe16(e + 16));
      m.mtime = wintime::LocalSystemTimeToUnix(m.listTime);
      d.crc = io::GetLe16(e + 18);
      m.size = io::GetLe32(e + 20);
      m.packedSize = io::GetLe32(e + 24);
      members_.push_back(std::move(m));
      data_.push_back(d);
    }
    pos = next;
  }
  // Decoded once all names are known: they decide together how they read.
  for (const Member& m : members_) names.Consider(m.name);
  for (Member& m : members_) m.name = names.Legacy(m.name);
  return members_.empty() ? io::Unsupported("no zoo entry") : io::Ok();
}

io::Status CZooReader::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (index >= members_.size()) return io::Damaged("no such entry");
  const Member& m = members_[index];
  const Data& d = data_[index];
  const uint64_t fileSize = input_->Size();
  // Also keeps `fileSize - d.pos` below from wrapping.
  if (d.pos > fileSize) return io::Truncated("entry data beyond the end");
  io::RangeSource source(*input_, d.pos, m.packedSize);
  uint16_t crc = 0;
  switch (d.method) {
    case 0: {
      if (m.packedSize > fileSize - d.pos) return io::Truncated("entry data beyond the end");
      uint32_t check = 0;
      io::Status status = codecs::CopyStored(source, m.packedSize, sink, progress, codecs::CheckKind::kCrc16, check);
      if (!status.ok()) return status;
      crc = uint16_t(check);
      break;
    }
    case 1: {
      uint64_t produced = 0;
      io::Status status = CLzdDecoder().Decode(source, sink, m.size, produced, crc, progress);
      if (!status.ok()) return status;
      // Only a shortfall can show up here, as Decode itself refuses an excess.
      if (produced != m.size) return io::Damaged("the data ends before the entry's size");
      break;
    }
    case 2: {
      codecs::CLzhDecoder decoder(codecs::ZooLh5StreamFormat());
      io::Status status = decoder.Decode(source, m.packedSize, sink, m.size, progress);
      if (!status.ok()) return status;
      if (decoder.Produced() != m.size) return io::Damaged("the data ends before the entry's size");
      crc = uint16_t(decoder.CheckValue());
      break;
    }
    default:
      return io::Unsupported("unsupported method");
  }
  // The sink already holds the whole output by now, so on a mismatch the caller has to discard it.
  return crc == d.crc ? io::Ok() : io::Damaged("CRC-16 mismatch");
}

std::unique_ptr<ArchiveReader> MakeZooReader() { return std::make_unique<CZooReader>(); }

}  // namespace kestrel::formats
