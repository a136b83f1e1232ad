#include "codecs/lzh_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace kestrel::codecs {

namespace {
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 256;
constexpr unsigned kCharSymbols = 510;  // 256 literals and the lengths 3..256 as length + 253
constexpr unsigned kLevelSymbols = 19;  // code lengths 1..16 as length + 2, and three zero runs
constexpr unsigned kMaxCodeLength = 16;
constexpr uint32_t kPad = 16;  // readable bytes past the window for the word compares
// A block is what fits in 32 KiB as literal bytes, three bytes per match and a flag byte per
// eight symbols; it ends at a group of eight once fewer than 24 bytes are left.
constexpr uint32_t kBlockBytes = 32768;
constexpr uint32_t kBlockSlack = 24;
constexpr uint32_t kMaxBlockTokens = kBlockBytes;
constexpr size_t kOutputChunk = 64 * 1024;

// The search: 15-bit keys rolled over three bytes, chains of earlier positions with the same
// key. A chain walked this many steps marks its key overfull; later searches there look up a
// key further ahead instead, which keeps long runs of one byte cheap.
constexpr unsigned kKeyBits = 15;
constexpr uint32_t kKeyMask = (1u << kKeyBits) - 1;
constexpr unsigned kOverfullSteps = 256;

uint32_t BitLength(uint32_t v) {
  uint32_t n = 0;
  while (v) ++n, v >>= 1;
  return n;
}

}  // namespace

unsigned LzhCodeLengths(const uint32_t* freq, unsigned n, uint8_t* len) {
  std::fill(len, len + n, 0);
  std::array<uint16_t, kCharSymbols> sym;
  unsigned m = 0;
  for (unsigned s = 0; s < n; ++s)
    if (freq[s]) sym[m++] = uint16_t(s);
  if (m < 2) return m;
  // Rarest first; equal counts by symbol so the result does not depend on the sort.
  std::sort(sym.begin(), sym.begin() + m, [&](uint16_t a, uint16_t b) {
    return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
  });
  // Two queues: the sorted leaves and the merged nodes, which come out in rising weight.
  std::array<uint64_t, 2 * kCharSymbols> weight;
  std::array<uint16_t, 2 * kCharSymbols> parent;
  for (unsigned i = 0; i < m; ++i) weight[i] = freq[sym[i]];
  unsigned leaf = 0, node = m, next = m;
  auto take = [&] { return leaf < m && (node >= next || weight[leaf] <= weight[node]) ? leaf++ : node++; };
  for (; next < 2 * m - 1; ++next) {
    unsigned a = take(), b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = uint16_t(next);
  }
  std::array<uint16_t, 2 * kCharSymbols> depth;
  depth[2 * m - 2] = 0;
  std::array<uint32_t, 2 * kCharSymbols> count{};
  unsigned maxDepth = 0;
  for (unsigned i = 2 * m - 2; i-- > 0;) {
    depth[i] = uint16_t(depth[parent[i]] + 1);
    if (i < m) ++count[depth[i]], maxDepth = std::max<unsigned>(maxDepth, depth[i]);
  }
  // Too deep: move pairs of the deepest leaves up, each pair's sibling slot taken by a leaf
  // pushed down from the deepest shallower level that has one. The code stays complete.
  for (unsigned d = maxDepth; d > kMaxCodeLength; --d) {
    while (count[d] > 0) {
      unsigned j = d - 2;
      while (count[j] == 0) --j;
      count[d] -= 2;
      count[d - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  }
  // The rarest symbols get the longest codes.
  unsigned i = 0;
  for (unsigned d = std::min(maxDepth, kMaxCodeLength); d >= 1; --d)
    for (uint32_t k = 0; k < count[d]; ++k) len[sym[i++]] = uint8_t(d);
  return m;
}

namespace {
// Canonical codes: by length, then symbol value, as the decoder assigns them.
void AssignCodes(const uint8_t* len, unsigned n, uint16_t* code) {
  uint32_t count[kMaxCodeLength + 1] = {}, next[kMaxCodeLength + 2] = {};
  for (unsigned s = 0; s < n; ++s) ++count[len[s]];
  count[0] = 0;
  for (unsigned l = 1; l <= kMaxCodeLength; ++l) next[l + 1] = (next[l] + count[l]) << 1;
  for (unsigned s = 0; s < n; ++s)
    if (len[s]) code[s] = uint16_t(next[len[s]]++);
}
}  // namespace

struct CLzhEncoder::State {
  explicit State(char method)
      : dictBits(method == '6' ? 15 : 13),
        dictSize(1u << dictBits),
        windowSize(2 * dictSize + kMaxMatch),
        positionSymbols(dictBits + 1),
        positionCountBits(method == '6' ? 5 : 4),
        window(windowSize + kPad),
        head(1u << kKeyBits),
        overfull(1u << kKeyBits),
        prev(dictSize) {}

  const unsigned dictBits;
  const uint32_t dictSize, windowSize;
  const unsigned positionSymbols, positionCountBits;

  // --- dictionary: history (up to dictSize bytes) and the data ahead, moved down by dictSize
  // once the position nears the end ---
  std::vector<uint8_t> window;
  std::vector<uint32_t> head;     // newest position of each key, 0: none
  std::vector<uint8_t> overfull;  // the key's chain was too long to walk
  std::vector<uint32_t> prev;     // the position before it with the same key, by position mod dictSize
  uint32_t pos = 0, key = 0;
  uint32_t remaining = 0;  // bytes from pos to the end of the data in the window
  uint32_t dataStart = 0;  // nothing before the first byte may be referenced

  // --- input ---
  io::ByteSource* source = nullptr;
  const io::ProgressFn* progress = nullptr;
  uint64_t inputLeft = 0;

  // --- the block being collected ---
  std::vector<uint16_t> symbols = std::vector<uint16_t>(kMaxBlockTokens);
  std::vector<uint16_t> positions = std::vector<uint16_t>(kMaxBlockTokens);  // distance - 1 of matches
  uint32_t tokens = 0;
  uint32_t blockBytes = 0;  // the block's size in the byte layout that bounds it
  unsigned groupLeft = 0;   // symbols left before the next flag byte
  uint32_t charFreq[kCharSymbols] = {};
  uint32_t positionFreq[17] = {};

  // --- output ---
  io::ByteSink* sink = nullptr;
  std::vector<uint8_t> out;
  uint64_t bitBuffer = 0;
  unsigned bitCount = 0;
  uint64_t packed = 0, maxPacked = 0;
  bool unpackable = false;
  io::Status failure;

  // ---------------------------------------------------------------- output
  void PutBits(uint32_t value, unsigned n) {
    bitBuffer = bitBuffer << n | value;
    bitCount += n;
    if (bitCount >= 32) {
      bitCount -= 32;
      uint32_t w = uint32_t(bitBuffer >> bitCount);
      out.push_back(uint8_t(w >> 24));
      out.push_back(uint8_t(w >> 16));
      out.push_back(uint8_t(w >> 8));
      out.push_back(uint8_t(w));
      if (out.size() >= kOutputChunk) FlushOutput();
    }
  }

  // Hands the collected bytes to the sink unless that would go past the limit.
  void FlushOutput() {
    if (unpackable || !failure.ok()) return out.clear();
    if (packed + out.size() > maxPacked) {
      unpackable = true;
    } else if (!out.empty()) {
      if (sink->Write(out.data(), out.size()))
        packed += out.size();
      else
        failure = io::WriteFailed();
    }
    out.clear();
  }

  void FinishOutput() {
    PutBits(0, (8 - bitCount % 8) % 8);
    while (bitCount) {
      bitCount -= 8;
      out.push_back(uint8_t(bitBuffer >> bitCount));
    }
    FlushOutput();
  }

  // ---------------------------------------------------------------- block coding
  // Lengths of the level and position tables: 3 bits each, 7 and above as that many minus 4
  // one-bits and a zero. After the `special`-th length a 2-bit count skips up to 3 zeros.
  void WriteSmallLengths(const uint8_t* len, unsigned n, unsigned countBits, unsigned special) {
    while (n > 0 && len[n - 1] == 0) --n;
    PutBits(n, countBits);
    for (unsigned i = 0; i < n;) {
      unsigned k = len[i++];
      if (k <= 6)
        PutBits(k, 3);
      else
        PutBits(((1u << (k - 4)) - 1) << 1, k - 3);
      if (i == special) {
        unsigned zeros = 0;
        while (zeros < 3 && i < n && len[i] == 0) ++zeros, ++i;
        PutBits(zeros, 2);
      }
    }
  }

  void WriteBlock() {
    if (tokens == 0) return;
    PutBits(tokens, 16);
    uint8_t charLen[kCharSymbols];
    uint16_t charCode[kCharSymbols] = {};
    unsigned used = LzhCodeLengths(charFreq, kCharSymbols, charLen);
    if (used < 2) {
      PutBits(0, 5), PutBits(0, 5);
      PutBits(0, 9), PutBits(symbols[0], 9);
    } else {
      AssignCodes(charLen, kCharSymbols, charCode);
      WriteCharLengths(charLen);
    }
    uint8_t posLen[17];
    uint16_t posCode[17] = {};
    unsigned posUsed = LzhCodeLengths(positionFreq, positionSymbols, posLen);
    if (posUsed < 2) {
      unsigned only = 0;
      for (unsigned s = 0; s < positionSymbols; ++s)
        if (positionFreq[s]) only = s;
      PutBits(0, positionCountBits), PutBits(only, positionCountBits);
    } else {
      AssignCodes(posLen, positionSymbols, posCode);
      WriteSmallLengths(posLen, positionSymbols, positionCountBits, ~0u);
    }
    for (uint32_t t = 0; t < tokens && !unpackable; ++t) {
      unsigned c = symbols[t];
      if (used >= 2) PutBits(charCode[c], charLen[c]);
      if (c < 256) continue;
      uint32_t p = positions[t];
      uint32_t slot = BitLength(p);
      if (posUsed >= 2) PutBits(posCode[slot], posLen[slot]);
      if (slot > 1) PutBits(p & ((1u << (slot - 1)) - 1), slot - 1);
    }
    tokens = 0;
    std::fill(std::begin(charFreq), std::end(charFreq), 0);
    std::fill(std::begin(positionFreq), std::end(positionFreq), 0);
  }

  // The literal/length lengths, themselves coded with the level code: a length k as symbol
  // k + 2, zero runs as symbol 0 (one zero), 1 (3 to 18, 4 more bits) or 2 (20 and more, 9 bits).
  void WriteCharLengths(const uint8_t* charLen) {
    unsigned n = kCharSymbols;
    while (n > 0 && charLen[n - 1] == 0) --n;
    struct Item {
      uint8_t symbol;
      uint16_t extra;
    };
    std::vector<Item> items;
    items.reserve(n);
    uint32_t levelFreq[kLevelSymbols] = {};
    auto add = [&](uint8_t symbol, uint16_t extra) {
      items.push_back({symbol, extra});
      ++levelFreq[symbol];
    };
    for (unsigned i = 0; i < n;) {
      if (charLen[i]) {
        add(uint8_t(charLen[i++] + 2), 0);
        continue;
      }
      unsigned run = 0;
      while (i + run < n && charLen[i + run] == 0) ++run;
      i += run;
      if (run <= 2) {
        while (run--) add(0, 0);
      } else if (run <= 18) {
        add(1, uint16_t(run - 3));
      } else if (run == 19) {
        add(0, 0), add(1, 15);
      } else {
        add(2, uint16_t(run - 20));
      }
    }
    uint8_t levelLen[kLevelSymbols];
    uint16_t levelCode[kLevelSymbols] = {};
    unsigned levelUsed = LzhCodeLengths(levelFreq, kLevelSymbols, levelLen);
    if (levelUsed < 2) {
      PutBits(0, 5), PutBits(items.front().symbol, 5);
    } else {
      AssignCodes(levelLen, kLevelSymbols, levelCode);
      WriteSmallLengths(levelLen, kLevelSymbols, 5, 3);
    }
    PutBits(n, 9);
    for (const Item& it : items) {
      if (levelUsed >= 2) PutBits(levelCode[it.symbol], levelLen[it.symbol]);
      if (it.symbol == 1) PutBits(it.extra, 4);
      if (it.symbol == 2) PutBits(it.extra, 9);
    }
  }

  // Makes room in the block for one more symbol; false when packing has ended.
  bool Reserve(bool match) {
    if (groupLeft == 0) {
      if (blockBytes >= kBlockBytes - kBlockSlack) {
        EndBlock();
        if (unpackable) return false;
        blockBytes = 0;
      }
      groupLeft = 8;
      ++blockBytes;
    }
    --groupLeft;
    blockBytes += match ? 3 : 1;
    return true;
  }

  void EmitLiteral(uint8_t c) {
    if (!Reserve(false)) return;
    symbols[tokens++] = c;
    ++charFreq[c];
  }

  void EmitMatch(uint32_t length, uint32_t distance) {
    if (!Reserve(true)) return;
    uint32_t p = distance - 1;
    symbols[tokens] = uint16_t(length + 253);
    positions[tokens++] = uint16_t(p);
    ++charFreq[length + 253];
    ++positionFreq[BitLength(p)];
  }

  void EndBlock() {
    WriteBlock();
    // Past the limit already: stop packing what will be stored anyway.
    if (packed + out.size() > maxPacked) unpackable = true;
  }

  // ---------------------------------------------------------------- dictionary
  uint32_t NextKey(uint32_t k, uint32_t at) const { return ((k << 5) ^ window[at]) & kKeyMask; }

  void Insert() {
    prev[pos & (dictSize - 1)] = head[key];
    head[key] = pos;
  }

  // One byte on; the window moves down when the position nears its end.
  void Advance() {
    --remaining;
    if (++pos >= windowSize - kMaxMatch) Slide();
    key = NextKey(key, pos + 2);
  }

  static uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (uint64_t d = x ^ y) {
        if constexpr (std::endian::native == std::endian::little) return n + uint32_t(std::countr_zero(d) >> 3);
        break;
      }
      n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  // Walks the chain of `k`, whose positions hold the bytes `shift` on from a match start, for a
  // match longer than `best` of at most `maximum` bytes; newest first, so ties keep the nearest.
  void ScanChain(uint32_t k, uint32_t shift, uint32_t maximum, uint32_t& best, uint32_t& distance) {
    const int32_t lowest = std::max(int32_t(pos) - int32_t(dictSize), int32_t(dataStart) - 1);
    const uint8_t* cur = &window[pos];
    uint32_t c = head[k];
    unsigned steps = 0;
    for (int32_t s = int32_t(c) - int32_t(shift); s > lowest && best < maximum; s = int32_t(c) - int32_t(shift)) {
      ++steps;
      const uint8_t* m = &window[uint32_t(s)];
      if (m[best] == cur[best]) {
        uint32_t len = CommonLength(m, cur, maximum);
        if (len > best) best = len, distance = pos - uint32_t(s);
      }
      c = prev[c & (dictSize - 1)];
    }
    if (steps >= kOverfullSteps) overfull[k] = 1;
  }

  // The longest match at pos longer than `minimum` (at least 2), clipped to the data left; 0 as
  // the distance when none is.
  uint32_t FindMatch(uint32_t minimum, uint32_t& distance) {
    uint32_t best = std::max(minimum, 2u);
    distance = 0;
    // A key marked overfull: take the key of the bytes further on, whose chain is shorter.
    uint32_t shift = 0, k = key;
    while (overfull[k] && shift < kMaxMatch - kMinMatch) {
      ++shift;
      k = NextKey(k, pos + shift + 2);
    }
    if (shift == kMaxMatch - kMinMatch) shift = 0, k = key;
    ScanChain(k, shift, kMaxMatch, best, distance);
    // Nothing as long as the shifted key promised: a short match by the key itself.
    if (shift > 0 && best < shift + 3) ScanChain(key, 0, shift + 2, best, distance);
    return std::min(best, remaining);
  }

  // Moves the window down by dictSize, reads more input behind it and rebases the positions.
  void Slide() {
    std::memmove(window.data(), window.data() + dictSize, windowSize - dictSize);
    remaining += Fill(windowSize - dictSize, dictSize);
    pos -= dictSize;
    dataStart = dataStart > dictSize ? dataStart - dictSize : 0;
    for (uint32_t& h : head) h = h > dictSize ? h - dictSize : 0;
    std::fill(overfull.begin(), overfull.end(), 0);
    for (uint32_t& p : prev) p = p > dictSize ? p - dictSize : 0;
  }

  // Reads up to `n` input bytes into the window at `at`; returns how many came.
  uint32_t Fill(uint32_t at, uint32_t n) {
    uint32_t stored = 0;
    while (stored < n && inputLeft && failure.ok()) {
      int64_t got = source->Read(&window[at + stored], size_t(std::min<uint64_t>(n - stored, inputLeft)));
      if (got < 0) {
        failure = source->Failure();
      } else if (got == 0) {
        failure = io::Truncated("the input ends early");
      } else {
        stored += uint32_t(got);
        inputLeft -= uint64_t(got);
        if (!io::Report(*progress, uint64_t(got))) failure = io::Stopped();
      }
    }
    return stored;
  }

  // ---------------------------------------------------------------- the main loop
  // Lazy matching: the match found at a position is taken only when the one a byte further on
  // is no longer.
  void Run() {
    remaining = Fill(dictSize, windowSize - dictSize);
    pos = dictSize;
    key = NextKey(NextKey(window[pos], pos + 1), pos + 2);
    Insert();
    uint32_t length = std::min(2u, remaining), distance = 0;
    while (remaining > 0 && failure.ok() && !unpackable) {
      const uint32_t prevLength = length, prevDistance = distance;
      Advance();
      length = FindMatch(prevLength - 1, distance);
      Insert();
      if (length > prevLength || prevLength < kMinMatch) {
        EmitLiteral(window[pos - 1]);
        continue;
      }
      EmitMatch(prevLength, prevDistance);
      for (uint32_t n = prevLength - 2; n > 0 && failure.ok(); --n) {
        Advance();
        Insert();
      }
      Advance();
      length = FindMatch(2, distance);
      Insert();
    }
  }

  io::Status Encode(io::ByteSource& input, uint64_t size, io::ByteSink& output, uint64_t limit,
                    const io::ProgressFn& progressFn) {
    source = &input;
    sink = &output;
    progress = &progressFn;
    inputLeft = size;
    maxPacked = limit;
    packed = 0;
    unpackable = false;
    failure = io::Ok();
    out.clear();
    out.reserve(kOutputChunk + 8);
    bitBuffer = 0;
    bitCount = 0;
    tokens = blockBytes = groupLeft = 0;
    std::fill(std::begin(charFreq), std::end(charFreq), 0);
    std::fill(std::begin(positionFreq), std::end(positionFreq), 0);
    std::fill(head.begin(), head.end(), 0);
    std::fill(overfull.begin(), overfull.end(), 0);
    std::fill(prev.begin(), prev.end(), 0);
    // History starts as spaces, as decoders preset it, but nothing of it is referenced.
    std::fill(window.begin(), window.end(), ' ');
    dataStart = dictSize;

    Run();
    if (failure.ok() && !unpackable) {
      WriteBlock();
      FinishOutput();
    }
    if (!failure.ok()) return failure;
    return io::Ok();
  }
};

CLzhEncoder::CLzhEncoder(char methodChar) : s_(std::make_unique<State>(methodChar)) {}
CLzhEncoder::~CLzhEncoder() = default;

io::Status CLzhEncoder::Encode(io::ByteSource& input, uint64_t size, io::ByteSink& output, uint64_t maxPacked,
                               const io::ProgressFn& progress) {
  return s_->Encode(input, size, output, maxPacked, progress);
}

uint64_t CLzhEncoder::Packed() const { return s_->packed; }
bool CLzhEncoder::Unpackable() const { return s_->unpackable; }

}  // namespace kestrel::codecs
