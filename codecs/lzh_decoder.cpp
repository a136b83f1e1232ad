#include "codecs/lzh_decoder.h"

#include <algorithm>
#include <array>

#include "io/crc32.h"

namespace kestrel::codecs {

namespace {
constexpr size_t kInputBufferSize = 64 * 1024;
// Larger than the longest distance (65,535) plus the longest match, so match sources never
// need a second buffer.
constexpr uint32_t kWindowSize = 1u << 17;
constexpr uint32_t kWindowMask = kWindowSize - 1;
// The bit buffer reads up to eight bytes ahead of the bits it hands out, so filling it may run
// that far past the member's data; nothing more is ever read.
constexpr uint64_t kMaxOverrun = 16;
// Bits a stream may take past its data (an end mark the writer left out) before it counts as cut.
constexpr uint64_t kMaxBitsPastEnd = 16;
// Codes that take no bits (single-value tables) come at most a block's count at a time; a longer
// run only happens in a block whose count of 0 never ends, and it would turn no input into
// output without bound.
constexpr uint64_t kMaxBitlessCodes = 65536;
constexpr unsigned kLevelSymbols = 19;
constexpr size_t kCopyBufferSize = 64 * 1024;

constexpr std::array<uint16_t, 256> kCrc16Table = [] {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
    t[i] = uint16_t(c);
  }
  return t;
}();
}  // namespace

uint16_t Crc16Update(uint16_t crc, const void* data, size_t size) {
  auto p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) crc = uint16_t(kCrc16Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

uint32_t UpdateCheck(CheckKind kind, uint32_t value, const void* data, size_t size) {
  switch (kind) {
    case CheckKind::kCrc16: return Crc16Update(uint16_t(value), data, size);
    case CheckKind::kCrc32: return io::Crc32Update(value, data, size);
    case CheckKind::kNone: break;
  }
  return value;
}

io::Status CopyStored(io::ByteSource& input, uint64_t size, io::ByteSink& output, const io::ProgressFn& progress,
                      CheckKind kind, uint32_t& check) {
  std::vector<uint8_t> buf(size_t(std::min<uint64_t>(kCopyBufferSize, size)));
  while (size) {
    int64_t got = input.Read(buf.data(), size_t(std::min<uint64_t>(buf.size(), size)));
    if (got < 0) return input.Failure();
    if (got == 0) return io::Truncated("stored data ends early");
    check = UpdateCheck(kind, check, buf.data(), size_t(got));
    if (!output.Write(buf.data(), size_t(got))) return io::WriteFailed();
    size -= uint64_t(got);
    if (!io::Report(progress, uint64_t(got))) return io::Stopped();
  }
  return io::Ok();
}

int GetLzhDictionaryBits(char methodChar) {
  switch (methodChar) {
    case '1': case '4': case '5': return 12;
    case '2': case '3': return 13;
    case '6': return 15;
    case '7': return 16;
    default: return 0;
  }
}

LzhStreamFormat LzhFormatForMethod(char methodChar) {
  LzhStreamFormat f;
  f.positionCountBits = GetLzhDictionaryBits(methodChar) > 13 ? 5 : 4;
  return f;
}

LzhStreamFormat ArjStreamFormat() {
  return {.positionCountBits = 5, .positionSymbols = 17, .charSymbols = 510, .completeCodes = true,
          .strictDistance = true, .check = CheckKind::kCrc32};
}

LzhStreamFormat ZooLh5StreamFormat() {
  return {.positionCountBits = 4, .positionSymbols = 14, .charSymbols = 510, .endOnZeroBlock = true,
          .strictDistance = true, .fillByte = 0};
}

struct CLzhDecoder::State {
  explicit State(const LzhStreamFormat& f)
      : format(f), levelTable(kLevelSymbols), charTable(f.charSymbols), positionTable(f.positionSymbols),
        input(kInputBufferSize), window(kWindowSize) {}

  const LzhStreamFormat& format;
  CHuffmanTable levelTable, charTable, positionTable;
  std::vector<uint8_t> input, window;

  io::ByteSource* source = nullptr;
  io::ByteSink* sink = nullptr;
  const io::ProgressFn* progress = nullptr;
  uint64_t inputLeft = 0;  // bytes of the member not yet taken from the source
  size_t inPos = 0, inLen = 0;
  uint64_t overrun = 0;
  uint64_t bytesIntoBits = 0;  // bytes shifted into the bit buffer, fill bytes included

  uint64_t bitBuffer = 0;  // unread bits at the top
  unsigned bitCount = 0;

  uint32_t windowPos = 0;  // bytes in the window not yet written
  uint64_t produced = 0, outSize = 0, written = 0;
  uint32_t check = 0;
  io::Status failure;  // the first fault; decoding ends at the next token

  uint8_t NextByte() {
    if (inPos < inLen) return input[inPos++];
    return Refill();
  }

  uint8_t Refill() {
    inPos = inLen = 0;
    if (inputLeft) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(input.size(), inputLeft));
      int64_t got = source->Read(input.data(), want);
      if (got < 0) Fail(source->Failure());
      inLen = got > 0 ? size_t(got) : 0;
      inputLeft = inLen ? inputLeft - inLen : 0;
      if (inLen && !io::Report(*progress, inLen)) Fail(io::Stopped());
    }
    if (inLen) return input[inPos++];
    if (++overrun > kMaxOverrun) Fail(io::Truncated("the data ends early"));
    return format.fillByte;
  }

  void Fail(io::Status status) {
    if (failure.ok()) failure = std::move(status);
  }

  void Fill() {
    while (bitCount <= 56) {
      bitBuffer |= static_cast<uint64_t>(NextByte()) << (56 - bitCount);
      bitCount += 8;
      ++bytesIntoBits;
    }
  }
  uint32_t Peek16() {
    if (bitCount < 16) Fill();
    return static_cast<uint32_t>(bitBuffer >> 48);
  }
  void Skip(unsigned n) {
    bitBuffer <<= n;
    bitCount -= n;
  }
  uint32_t ReadBits(unsigned n) {
    if (n == 0) return 0;
    if (bitCount < n) Fill();
    uint32_t v = static_cast<uint32_t>(bitBuffer >> (64 - n));
    Skip(n);
    return v;
  }
  int DecodeWith(const CHuffmanTable& table) {
    unsigned len = 0;
    int sym = table.Decode(Peek16(), len);
    Skip(len);
    return sym;
  }

  // Level and position code lengths: 3 bits, a 7 extended by each following 1 bit.
  bool ReadLengths(uint8_t* lengths, unsigned n, unsigned limit, int special) {
    std::fill(lengths, lengths + limit, 0);
    unsigned i = 0;
    while (i < n) {
      unsigned len = ReadBits(3);
      if (len == 7) {
        while (ReadBits(1)) {
          if (len == 17) return false;
          ++len;
        }
      }
      lengths[i++] = static_cast<uint8_t>(len);
      if (static_cast<int>(i) == special) {
        unsigned zeros = ReadBits(2);
        if (i + zeros > limit) return false;
        i += zeros;
      }
    }
    return true;
  }

  bool ReadSmallTable(CHuffmanTable& table, unsigned countBits, int special) {
    unsigned limit = table.SymbolCount();
    unsigned n = ReadBits(countBits);
    if (n == 0) {
      unsigned v = ReadBits(countBits);
      if (v >= limit) return false;
      table.SetSingleValue(static_cast<int>(v));
      return true;
    }
    if (n > limit) return false;
    uint8_t lengths[32];
    if (!ReadLengths(lengths, n, limit, special)) return false;
    return table.Build(lengths, format.completeCodes);
  }

  bool ReadCharTable() {
    unsigned limit = charTable.SymbolCount();
    unsigned n = ReadBits(9);
    if (n == 0) {
      unsigned v = ReadBits(9);
      if (v >= limit) return false;
      charTable.SetSingleValue(static_cast<int>(v));
      return true;
    }
    if (n > limit) return false;
    uint8_t lengths[512] = {};
    unsigned i = 0;
    while (i < n) {
      int c = DecodeWith(levelTable);
      if (c >= 3) {
        lengths[i++] = static_cast<uint8_t>(c - 2);
        continue;
      }
      unsigned zeros = c == 0 ? 1 : c == 1 ? ReadBits(4) + 3 : ReadBits(9) + 20;
      if (c < 0 && format.completeCodes) return false;
      if (i + zeros > limit) return false;
      i += zeros;
    }
    return charTable.Build(lengths, format.completeCodes);
  }

  bool ReadBlockTables() {
    return ReadSmallTable(levelTable, 5, 3) && ReadCharTable() &&
           ReadSmallTable(positionTable, format.positionCountBits, -1);
  }

  void Flush() {
    if (windowPos && failure.code() != io::StatusCode::kWriteFailed) {
      if (sink->Write(window.data(), windowPos)) {
        check = UpdateCheck(format.check, check, window.data(), windowPos);
        written += windowPos;
      } else {
        Fail(io::WriteFailed());
      }
    }
    windowPos = 0;
    if (!io::Report(*progress, 0)) Fail(io::Stopped());
  }

  void PutByte(uint8_t c) {
    window[windowPos] = c;
    ++produced;
    if (++windowPos == kWindowSize) Flush();
  }

  void CopyMatch(uint32_t dist, uint32_t len) {
    len = static_cast<uint32_t>(std::min<uint64_t>(len, outSize - produced));
    uint32_t src = (windowPos - dist - 1) & kWindowMask;
    produced += len;
    while (len) {
      // Runs that neither wrap the source nor fill the window copy without checks; bytes go
      // one at a time in increasing order so an overlapping source repeats.
      uint32_t run = std::min({len, kWindowSize - windowPos, kWindowSize - src});
      uint8_t* w = window.data();
      for (uint32_t k = 0; k < run; ++k) w[windowPos + k] = w[src + k];
      windowPos += run;
      src = (src + run) & kWindowMask;
      len -= run;
      if (windowPos == kWindowSize) Flush();
    }
  }

  uint64_t BitsTaken() const { return bytesIntoBits * 8 - bitCount; }

  // Input exhausted: every further code would be made of fill bytes, not of the member's data.
  bool PastData() const { return overrun && BitsTaken() > (bytesIntoBits - overrun) * 8 + kMaxBitsPastEnd; }

  io::Status Run() {
    uint32_t blockLeft = 0;
    bool haveBlock = false;
    uint64_t lastBits = 0, bitless = 0;
    while (produced < outSize) {
      if (!failure.ok()) return failure;
      if (PastData()) return io::Truncated("the data ends early");
      uint64_t bits = BitsTaken();
      bitless = bits == lastBits ? bitless + 1 : 0;
      lastBits = bits;
      if (bitless > kMaxBitlessCodes) return io::Damaged("a block of codes without bits that never ends");
      if (!haveBlock || blockLeft == 0) {
        blockLeft = ReadBits(16);
        if (blockLeft == 0 && format.endOnZeroBlock) return io::Ok();
        if (!ReadBlockTables()) return Damage("bad code table");
        haveBlock = true;
      }
      --blockLeft;  // a count of 0 wraps: the block lasts to the end of the member
      int c = DecodeWith(charTable);
      if (c < 0) return Damage("bad code");
      if (c < 256) {
        PutByte(static_cast<uint8_t>(c));
        continue;
      }
      uint32_t len = static_cast<uint32_t>(c) - 253;
      int p = DecodeWith(positionTable);
      if (p < 0) return Damage("bad code");
      uint32_t dist = p == 0 ? 0 : (1u << (p - 1)) + ReadBits(static_cast<unsigned>(p - 1));
      // Before the first output byte: damage where the format says so; LZH decoders take the
      // window as filled with spaces there, and the window starts out so.
      if (dist >= produced && format.strictDistance) return Damage("match before the first byte");
      CopyMatch(dist, len);
    }
    return failure;
  }

  // A fault met while reading the input (a cut, a read error, a stop) explains a bad code better.
  io::Status Damage(const char* what) { return failure.ok() ? io::Damaged(what) : failure; }
};

CLzhDecoder::CLzhDecoder(const LzhStreamFormat& format) : format_(format), s_(std::make_unique<State>(format_)) {}
CLzhDecoder::~CLzhDecoder() = default;

io::Status CLzhDecoder::Decode(io::ByteSource& input, uint64_t packedSize, io::ByteSink& output, uint64_t outSize,
                               const io::ProgressFn& progress) {
  State& s = *s_;
  s.source = &input;
  s.sink = &output;
  s.progress = &progress;
  s.inputLeft = packedSize;
  s.inPos = s.inLen = 0;
  s.overrun = 0;
  s.bytesIntoBits = 0;
  s.bitBuffer = 0;
  s.bitCount = 0;
  s.windowPos = 0;
  s.produced = s.written = 0;
  s.outSize = outSize;
  s.check = 0;
  s.failure = io::Ok();
  std::fill(s.window.begin(), s.window.end(), ' ');

  io::Status status = s.Run();
  if (status.ok()) {
    s.Flush();
    if (s.failure.code() == io::StatusCode::kWriteFailed) status = s.failure;
  }
  return status;
}

uint64_t CLzhDecoder::Produced() const { return s_->produced; }
uint64_t CLzhDecoder::Written() const { return s_->written; }
uint32_t CLzhDecoder::CheckValue() const { return s_->check; }

}  // namespace kestrel::codecs
