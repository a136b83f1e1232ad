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
// New input goes into the window in pieces this large; history is moved down only once per piece.
constexpr uint32_t kSpan = 1u << 18;
// Refill when fewer bytes than this are ahead: a longest match plus the 8-byte compare.
constexpr uint32_t kMinLookahead = kMaxMatch + 8;
constexpr uint32_t kPad = 16;  // readable bytes past the data for the word compares
// Symbols per block: large enough to spread the tables' cost, small enough to follow changes.
constexpr uint32_t kBlockTokens = 16384;
constexpr size_t kOutputChunk = 64 * 1024;

// The search: a few candidates per position buy most of the ratio; longer chains cost far more
// time than they save bytes.
constexpr unsigned kMaxChain = 32;    // candidates tried per search
constexpr unsigned kGoodLength = 8;   // a pending match this long makes the lazy search try a quarter
constexpr unsigned kLazyLength = 16;  // a match this long is taken without a lazy search
constexpr unsigned kNiceLength = 128; // a match this long ends the search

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
        positionSymbols(dictBits + 1),
        positionCountBits(method == '6' ? 5 : 4),
        window(dictSize + kSpan + kPad),
        hashBits(dictBits + 2),
        head(1u << hashBits),
        prev(dictSize) {}

  const unsigned dictBits;
  const uint32_t dictSize;
  const unsigned positionSymbols, positionCountBits;

  // --- dictionary: the window holds history (up to dictSize bytes) and the data ahead ---
  std::vector<uint8_t> window;
  // A quarter of the heads in use at most: few chains hold positions of other byte triples.
  const unsigned hashBits;
  std::vector<uint32_t> head;  // newest position of each hash, 0: none
  std::vector<uint32_t> prev;  // the position before it with the same hash, by position mod dictSize
  uint32_t pos = 0, avail = 0;
  uint32_t dataStart = 0;  // nothing before the first byte may be referenced

  // --- input ---
  io::ByteSource* source = nullptr;
  const io::ProgressFn* progress = nullptr;
  uint64_t inputLeft = 0;

  // --- the block being collected ---
  std::vector<uint16_t> symbols = std::vector<uint16_t>(kBlockTokens);
  std::vector<uint16_t> positions = std::vector<uint16_t>(kBlockTokens);  // distance - 1 of matches
  uint32_t tokens = 0;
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

  void EmitLiteral(uint8_t c) {
    symbols[tokens] = c;
    ++charFreq[c];
    if (++tokens == kBlockTokens) EndBlock();
  }

  void EmitMatch(uint32_t length, uint32_t distance) {
    uint32_t p = distance - 1;
    symbols[tokens] = uint16_t(length + 253);
    positions[tokens] = uint16_t(p);
    ++charFreq[length + 253];
    ++positionFreq[BitLength(p)];
    if (++tokens == kBlockTokens) EndBlock();
  }

  void EndBlock() {
    WriteBlock();
    // Past the limit already: stop packing what will be stored anyway.
    if (packed + out.size() > maxPacked) unpackable = true;
  }

  // ---------------------------------------------------------------- dictionary
  uint32_t Hash(uint32_t p) const {
    const uint8_t* w = &window[p];
    uint32_t v = w[0] | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16;
    return (v * 2654435761u) >> (32 - hashBits);
  }

  void Insert(uint32_t p) {
    uint32_t& h = head[Hash(p)];
    prev[p & (dictSize - 1)] = h;
    h = p;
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

  // The longest match at `pos` longer than `minimum` among the candidates of its hash chain,
  // newest first; ties keep the nearest. Returns its length (or `minimum`) and sets `distance`.
  uint32_t FindMatch(uint32_t candidate, uint32_t minimum, unsigned chain, uint32_t& distance) const {
    uint32_t limit = std::min(kMaxMatch, avail - pos);
    if (limit < kMinMatch || minimum >= limit) return minimum;
    uint32_t lowest = std::max(pos - dictSize + 1, std::max(dataStart, 1u));
    uint32_t best = minimum;
    const uint8_t* cur = &window[pos];
    unsigned nice = std::min(kNiceLength, limit);
    while (candidate >= lowest && chain--) {
      const uint8_t* m = &window[candidate];
      if (m[best] == cur[best] && m[0] == cur[0] && m[1] == cur[1]) {
        uint32_t len = CommonLength(m, cur, limit);
        if (len > best) {
          best = len;
          distance = pos - candidate;
          if (len >= nice) break;
        }
      }
      candidate = prev[candidate & (dictSize - 1)];
    }
    return best;
  }

  // Moves the last dictSize bytes of history to the window's start, then reads more input.
  void Refill() {
    if (avail + kMinLookahead > window.size() - kPad) {
      uint32_t delta = pos - dictSize;
      std::memmove(window.data(), window.data() + delta, avail - delta);
      pos -= delta;
      avail -= delta;
      dataStart = dataStart > delta ? dataStart - delta : 0;
      for (uint32_t& h : head) h = h > delta ? h - delta : 0;
      for (uint32_t& p : prev) p = p > delta ? p - delta : 0;
    }
    size_t room = window.size() - kPad - avail;
    while (room && inputLeft && failure.ok()) {
      int64_t got = source->Read(&window[avail], size_t(std::min<uint64_t>(room, inputLeft)));
      if (got < 0) {
        failure = source->Failure();
      } else if (got == 0) {
        failure = io::Truncated("the input ends early");
      } else {
        avail += uint32_t(got);
        room -= size_t(got);
        inputLeft -= uint64_t(got);
        if (!io::Report(*progress, uint64_t(got))) failure = io::Stopped();
      }
    }
  }

  // ---------------------------------------------------------------- the main loop
  void Run() {
    uint32_t pendingLength = 0, pendingDistance = 0;  // a match found one byte back, not yet emitted
    while (failure.ok() && !unpackable) {
      if (avail - pos < kMinLookahead && inputLeft) Refill();
      if (!failure.ok() || pos >= avail) break;
      uint32_t candidate = 0;
      if (avail - pos >= kMinMatch) {
        uint32_t& h = head[Hash(pos)];
        candidate = h;
        prev[pos & (dictSize - 1)] = h;
        h = pos;
      }
      uint32_t length = kMinMatch - 1, distance = 0;
      if (pendingLength < kLazyLength) {
        unsigned chain = pendingLength >= kGoodLength ? kMaxChain / 4 : kMaxChain;
        length = FindMatch(candidate, std::max(pendingLength, kMinMatch - 1), chain, distance);
      }
      if (pendingLength) {
        if (length > pendingLength) {
          // The match one byte on is longer: the byte before it goes out as a literal.
          EmitLiteral(window[pos - 1]);
          pendingLength = length, pendingDistance = distance;
          ++pos;
          continue;
        }
        // The pending match started at pos - 1 and covers pendingLength bytes.
        EmitMatch(pendingLength, pendingDistance);
        uint32_t end = pos - 1 + pendingLength;
        for (++pos; pos < end; ++pos)
          if (avail - pos >= kMinMatch) Insert(pos);
        pendingLength = 0;
        continue;
      }
      if (length >= kMinMatch) {
        pendingLength = length, pendingDistance = distance;
      } else {
        EmitLiteral(window[pos]);
      }
      ++pos;
    }
    if (pendingLength && failure.ok() && !unpackable) EmitMatch(pendingLength, pendingDistance);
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
    tokens = 0;
    std::fill(std::begin(charFreq), std::end(charFreq), 0);
    std::fill(std::begin(positionFreq), std::end(positionFreq), 0);
    std::fill(head.begin(), head.end(), 0);
    std::fill(prev.begin(), prev.end(), 0);
    // History starts as spaces, as decoders preset it, but nothing of it is referenced.
    std::fill(window.begin(), window.end(), ' ');
    pos = avail = dataStart = dictSize;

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
