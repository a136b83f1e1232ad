// Test-only writer of LZH-style static-Huffman blocks from a list of literals and matches, so
// decoder tests can state exactly the stream they feed in.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrel::test {

struct LzToken {
  int literal = -1;       // 0..255, or -1 for a match
  unsigned length = 0;    // 3..257
  unsigned distance = 0;  // bytes back minus one
};
inline LzToken Lit(uint8_t c) { return {c, 0, 0}; }
inline LzToken Match(unsigned length, unsigned distance) { return {-1, length, distance}; }

// What the tokens expand to (the reference for round trips).
inline std::string Expand(const std::vector<LzToken>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (t.literal >= 0) {
      out += static_cast<char>(t.literal);
      continue;
    }
    for (unsigned i = 0; i < t.length; ++i) out += out[out.size() - t.distance - 1];
  }
  return out;
}

class BitWriter {
 public:
  void Put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) PutBit((value >> i) & 1);
  }
  void PutBit(unsigned b) {
    acc_ = static_cast<uint8_t>(acc_ << 1 | b);
    if (++n_ == 8) {
      bytes_ += static_cast<char>(acc_);
      acc_ = 0;
      n_ = 0;
    }
  }
  std::string Finish() {
    std::string out = bytes_;
    if (n_) out += static_cast<char>(acc_ << (8 - n_));
    return out;
  }

 private:
  std::string bytes_;
  uint8_t acc_ = 0;
  unsigned n_ = 0;
};

// Complete code lengths for a set of used symbols: 2^k - n of them one bit shorter.
inline std::vector<uint8_t> BalancedLengths(const std::set<int>& used, unsigned symbols) {
  std::vector<uint8_t> len(symbols, 0);
  unsigned n = static_cast<unsigned>(used.size()), k = 0;
  while ((1u << k) < n) ++k;
  unsigned shorter = (1u << k) - n, i = 0;
  for (int s : used) len[s] = static_cast<uint8_t>(i++ < shorter ? k - 1 : k);
  return len;
}

// Canonical codes: by length, then symbol value.
inline std::map<int, std::pair<uint32_t, unsigned>> CanonicalCodes(const std::vector<uint8_t>& len) {
  std::map<int, std::pair<uint32_t, unsigned>> codes;
  uint32_t code = 0;
  for (unsigned L = 1; L <= 16; ++L) {
    for (size_t s = 0; s < len.size(); ++s)
      if (len[s] == L) codes[static_cast<int>(s)] = {code++, L};
    code <<= 1;
  }
  return codes;
}

struct BlockOptions {
  unsigned positionCountBits = 4;
  unsigned positionSymbols = 14;
  int blockCount = -1;  // -1: the number of tokens
};

inline unsigned PositionSymbol(unsigned dist) {
  unsigned p = 0;
  while ((1u << p) <= dist) ++p;
  return p;  // dist 0 -> 0, 1 -> 1, 2..3 -> 2, ...
}

inline void WriteSmallLengths(BitWriter& w, const std::vector<uint8_t>& len, unsigned countBits, int special) {
  unsigned n = static_cast<unsigned>(len.size());
  while (n > 0 && len[n - 1] == 0) --n;
  if (special >= 0 && n < static_cast<unsigned>(special)) n = static_cast<unsigned>(special);
  w.Put(n, countBits);
  for (unsigned i = 0; i < n; ++i) {
    unsigned L = len[i];
    if (L < 7) {
      w.Put(L, 3);
    } else {
      w.Put(7, 3);
      for (unsigned k = 7; k < L; ++k) w.PutBit(1);
      w.PutBit(0);
    }
    if (static_cast<int>(i + 1) == special) w.Put(0, 2);
  }
}

// One block holding all tokens. A table with one used symbol is written in the single-value form.
inline void WriteBlock(BitWriter& w, const std::vector<LzToken>& tokens, const BlockOptions& o) {
  std::set<int> chars, positions;
  for (const auto& t : tokens) {
    if (t.literal >= 0) {
      chars.insert(t.literal);
    } else {
      chars.insert(static_cast<int>(t.length) + 253);
      positions.insert(static_cast<int>(PositionSymbol(t.distance)));
    }
  }
  w.Put(o.blockCount >= 0 ? static_cast<uint32_t>(o.blockCount) : static_cast<uint32_t>(tokens.size()), 16);
  std::vector<uint8_t> charLen(511, 0);
  std::map<int, std::pair<uint32_t, unsigned>> charCodes;
  if (chars.size() == 1) {
    w.Put(0, 5);  // level table single value, unused
    w.Put(0, 5);
    w.Put(0, 9);
    w.Put(static_cast<uint32_t>(*chars.begin()), 9);
  } else {
    charLen = BalancedLengths(chars, 511);
    charCodes = CanonicalCodes(charLen);
    // Char lengths coded with a level table: length L as symbol L + 2, zero runs as 0 / 1 / 2.
    std::vector<std::pair<int, unsigned>> items;  // level symbol, extra value
    unsigned n = 511;
    while (n > 0 && charLen[n - 1] == 0) --n;
    for (unsigned i = 0; i < n;) {
      if (charLen[i]) {
        items.push_back({charLen[i] + 2, 0});
        ++i;
        continue;
      }
      unsigned run = 0;
      while (i + run < n && charLen[i + run] == 0) ++run;
      if (run >= 20) {
        run = std::min(run, 20u + 511u);
        items.push_back({2, run - 20});
      } else if (run >= 3) {
        run = std::min(run, 18u);
        items.push_back({1, run - 3});
      } else {
        run = 1;
        items.push_back({0, 0});
      }
      i += run;
    }
    std::set<int> levels;
    for (auto& it : items) levels.insert(it.first);
    std::map<int, std::pair<uint32_t, unsigned>> levelCodes;
    if (levels.size() == 1) {
      w.Put(0, 5);
      w.Put(static_cast<uint32_t>(*levels.begin()), 5);
    } else {
      auto levelLen = BalancedLengths(levels, 19);
      levelCodes = CanonicalCodes(levelLen);
      WriteSmallLengths(w, levelLen, 5, 3);
    }
    w.Put(n, 9);
    for (auto& [sym, extra] : items) {
      if (!levelCodes.empty()) w.Put(levelCodes[sym].first, levelCodes[sym].second);
      if (sym == 1) w.Put(extra, 4);
      if (sym == 2) w.Put(extra, 9);
    }
  }
  std::map<int, std::pair<uint32_t, unsigned>> posCodes;
  if (positions.size() <= 1) {
    w.Put(0, o.positionCountBits);
    w.Put(positions.empty() ? 0u : static_cast<uint32_t>(*positions.begin()), o.positionCountBits);
  } else {
    auto posLen = BalancedLengths(positions, o.positionSymbols);
    posCodes = CanonicalCodes(posLen);
    WriteSmallLengths(w, posLen, o.positionCountBits, -1);
  }
  for (const auto& t : tokens) {
    int c = t.literal >= 0 ? t.literal : static_cast<int>(t.length) + 253;
    if (!charCodes.empty()) w.Put(charCodes[c].first, charCodes[c].second);
    if (t.literal >= 0) continue;
    unsigned p = PositionSymbol(t.distance);
    if (!posCodes.empty()) w.Put(posCodes[static_cast<int>(p)].first, posCodes[static_cast<int>(p)].second);
    if (p > 1) w.Put(t.distance - (1u << (p - 1)), p - 1);
  }
}

inline std::string EncodeBlocks(const std::vector<std::vector<LzToken>>& blocks, const BlockOptions& o) {
  BitWriter w;
  // A block holds at most 65,535 codes (its count is 16 bits).
  for (const auto& b : blocks)
    for (size_t i = 0; i < b.size() || i == 0; i += 65535)
      WriteBlock(w, std::vector<LzToken>(b.begin() + i, b.begin() + std::min(b.size(), i + 65535)), o);
  return w.Finish();
}

}  // namespace kestrel::test
