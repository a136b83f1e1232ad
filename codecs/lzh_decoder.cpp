#include "codecs/lzh_decoder.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

namespace {
constexpr size_t kInputBufferSize = 64 * 1024;
// Larger than the longest distance (65,535) plus the longest match, so match sources never
// need a second buffer.
constexpr uint32_t kWindowSize = 1u << 17;
constexpr uint32_t kWindowMask = kWindowSize - 1;
// A stream legitimately reads a few bytes past its end to fill the bit buffer; far more than
// that means the data is damaged and decoding would only turn fill bytes into garbage.
constexpr uint64_t kMaxOverrun = 4096;
constexpr unsigned kLevelSymbols = 19;
}  // namespace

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
  LzhStreamFormat f;
  f.positionCountBits = 5;
  f.positionSymbols = 17;
  f.charSymbols = 510;
  f.completeCodes = true;
  f.strictDistance = true;
  return f;
}

LzhStreamFormat ZooLh5StreamFormat() {
  LzhStreamFormat f;
  f.positionCountBits = 4;
  f.positionSymbols = 14;
  f.charSymbols = 510;
  f.endOnZeroBlock = true;
  f.strictDistance = true;
  f.fillByte = 0;
  return f;
}

struct CLzhDecoder::State {
  explicit State(const LzhStreamFormat& f)
      : format(f), levelTable(kLevelSymbols), charTable(f.charSymbols), positionTable(f.positionSymbols),
        input(kInputBufferSize), window(kWindowSize) {}

  const LzhStreamFormat& format;
  CHuffmanTable levelTable, charTable, positionTable;
  std::vector<uint8_t> input, window;

  IByteSource* source = nullptr;
  IByteSink* sink = nullptr;
  const io::ProgressFn* progress = nullptr;
  uint64_t inputLeft = 0;  // bytes of the member not yet taken from the source
  size_t inPos = 0, inLen = 0;
  uint64_t overrun = 0;
  uint64_t unreported = 0;

  uint64_t bitBuffer = 0;  // unread bits at the top
  unsigned bitCount = 0;

  uint32_t windowPos = 0;  // bytes in the window not yet written
  uint64_t produced = 0, outSize = 0, written = 0;
  bool damaged = false, stopped = false, writeFailed = false;

  uint8_t NextByte() {
    if (inPos < inLen) return input[inPos++];
    return Refill();
  }

  uint8_t Refill() {
    inPos = inLen = 0;
    if (inputLeft) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(input.size(), inputLeft));
      inLen = source->Read(input.data(), want);
      inputLeft = inLen ? inputLeft - inLen : 0;
      Report(inLen);
    }
    if (inLen) return input[inPos++];
    if (++overrun > kMaxOverrun) damaged = true;
    return format.fillByte;
  }

  void Report(uint64_t consumed) {
    unreported += consumed;
    if (progress && *progress) {
      if (!(*progress)(unreported)) stopped = true;
      unreported = 0;
    }
  }

  void Fill() {
    while (bitCount <= 56) {
      bitBuffer |= static_cast<uint64_t>(NextByte()) << (56 - bitCount);
      bitCount += 8;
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
    if (windowPos && !sink->Write(window.data(), windowPos)) writeFailed = true;
    if (!writeFailed) written += windowPos;
    windowPos = 0;
    if (progress && *progress && !(*progress)(0)) stopped = true;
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

  DecodeStatus Run() {
    uint32_t blockLeft = 0;
    bool haveBlock = false;
    while (produced < outSize) {
      if (damaged) return DecodeStatus::DataError;
      if (stopped) return DecodeStatus::Stopped;
      if (writeFailed) return DecodeStatus::WriteError;
      if (!haveBlock || blockLeft == 0) {
        blockLeft = ReadBits(16);
        if (blockLeft == 0 && format.endOnZeroBlock) return DecodeStatus::Ok;
        if (!ReadBlockTables()) return DecodeStatus::DataError;
        haveBlock = true;
      }
      --blockLeft;  // a count of 0 wraps: the block lasts to the end of the member
      int c = DecodeWith(charTable);
      if (c < 0) return DecodeStatus::DataError;
      if (c < 256) {
        PutByte(static_cast<uint8_t>(c));
        continue;
      }
      uint32_t len = static_cast<uint32_t>(c) - 253;
      int p = DecodeWith(positionTable);
      if (p < 0) return DecodeStatus::DataError;
      uint32_t dist = p == 0 ? 0 : (1u << (p - 1)) + ReadBits(static_cast<unsigned>(p - 1));
      if (dist >= produced) {
        // Before the first output byte: damage, though LZH lets a match that stays within its
        // own length pass with no output.
        if (format.strictDistance || dist >= produced + len || dist > outSize) return DecodeStatus::DataError;
        continue;
      }
      CopyMatch(dist, len);
    }
    return DecodeStatus::Ok;
  }
};

CLzhDecoder::CLzhDecoder(const LzhStreamFormat& format) : format_(format), s_(std::make_unique<State>(format_)) {}
CLzhDecoder::~CLzhDecoder() = default;

DecodeResult CLzhDecoder::Decode(IByteSource& input, uint64_t packedSize, IByteSink& output,
                                 uint64_t outSize, const io::ProgressFn& progress) {
  State& s = *s_;
  s.source = &input;
  s.sink = &output;
  s.progress = &progress;
  s.inputLeft = packedSize;
  s.inPos = s.inLen = 0;
  s.overrun = s.unreported = 0;
  s.bitBuffer = 0;
  s.bitCount = 0;
  s.windowPos = 0;
  s.produced = s.written = 0;
  s.outSize = outSize;
  s.damaged = s.stopped = s.writeFailed = false;
  std::fill(s.window.begin(), s.window.end(), 0);

  DecodeResult r;
  r.status = s.Run();
  if (r.status == DecodeStatus::Ok) {
    s.Flush();
    if (s.writeFailed) r.status = DecodeStatus::WriteError;
  }
  r.produced = s.produced;
  r.written = s.written;
  return r;
}

}  // namespace kestrel
