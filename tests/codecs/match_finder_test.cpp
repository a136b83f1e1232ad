/*
 * Checks the match finder against direct scans of the input, across three binary tree modes and
 * one hash chain mode. Each walk makes a finder, calls Create, attaches a source, calls Init, then
 * steps through the input; GetMatches moves one byte on and Skip moves n, so the test's own `pos`
 * must advance by the same amount. GetMatches fills a flat array with length and distance pairs
 * and returns the number of entries, not of pairs. Distances are stored less one, so 0 means the
 * byte just before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codecs/match_finder.h"
#include "tests/codecs/lzma_test_util.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using namespace kestrel::codecs;
using kestrel::test::lzma::PieceSource;

namespace {

struct Mode {
  const char* name;
  bool binaryTree;
  uint32_t hashBytes;
};
constexpr Mode kModes[] = {{"BT2", true, 2}, {"BT3", true, 3}, {"BT4", true, 4}, {"HC4", false, 4}};

// Reference answer by trying every distance from 1 up to the history or the start of the data,
// stopping early once lenLimit is reached. The caller must clip lenLimit to the bytes left, as
// nothing here checks the end of `data`. A match may run into the bytes it predicts: len can
// exceed d.
uint32_t LongestMatch(const std::string& data, size_t pos, uint32_t history, uint32_t lenLimit) {
  uint32_t best = 0;
  const uint32_t maxDist = static_cast<uint32_t>(std::min<size_t>(history, pos));
  for (uint32_t d = 1; d <= maxDist && best < lenLimit; ++d) {
    uint32_t len = 0;
    while (len < lenLimit && data[pos + len] == data[pos - d + len]) ++len;
    best = std::max(best, len);
  }
  return best;
}

// Walks the whole input, mixing match searches and skips, and checks the searched positions.
void CheckAgainstBruteForce(const Mode& mode, const std::string& data, const char* dataName) {
  constexpr uint32_t kHistory = 1000, kMaxLen = 32;
  CMatchFinder mf;
  mf.SetMode(mode.binaryTree, mode.hashBytes);
  // The longest match is demanded below, so the search must not give up after a limited number of
  // candidates.
  mf.SetCutValue(0xFFFFFFFF);
  ASSERT_TRUE(mf.Create(kHistory, 4096, kMaxLen, 273));
  // Short reads of at most 333 bytes make the window fill from many pieces.
  PieceSource source(data, 333);
  mf.SetSource(&source);
  mf.Init();
  std::vector<uint32_t> pairs(2 * kMaxLen + 2);
  size_t checked = 0;
  for (size_t pos = 0; pos < data.size();) {
    // The window reads ahead more than the longest match, and to the very end at the end.
    ASSERT_LE(mf.AvailableBytes(), data.size() - pos);
    ASSERT_GE(mf.AvailableBytes(), std::min<size_t>(data.size() - pos, 273 + kMaxLen));
    ASSERT_EQ(mf.ByteAt(0), static_cast<uint8_t>(data[pos]));
    if (pos % 97 == 50) {  // skip a stretch now and then, as the parsers do after a match
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(1 + pos % 13, data.size() - pos));
      mf.Skip(n);
      pos += n;
      continue;
    }
    const uint32_t count = mf.GetMatches(pairs.data());
    const uint32_t lenLimit = static_cast<uint32_t>(std::min<size_t>(kMaxLen, data.size() - pos));
    // The reference scan is slow, so only a sample is compared, plus the last 39 positions, where
    // the lengths get clipped by the end of the data.
    const bool check = pos % 47 == 0 || data.size() - pos < 40;
    if (check) {
      ++checked;
      SCOPED_TRACE(std::string(mode.name) + " " + dataName + " at " + std::to_string(pos));
      ASSERT_EQ(count % 2, 0u);
      // Starting at 1 makes the first length at least 2; lengths then rise strictly, so the last
      // pair is the longest.
      uint32_t prevLen = 1;
      for (uint32_t i = 0; i < count; i += 2) {
        const uint32_t len = pairs[i], dist = pairs[i + 1] + 1;
        ASSERT_GT(len, prevLen);
        ASSERT_LE(len, lenLimit);
        ASSERT_LE(dist, std::min<size_t>(kHistory, pos));
        ASSERT_EQ(std::memcmp(data.data() + pos, data.data() + pos - dist, len), 0);
        prevLen = len;
      }
      const uint32_t longest = LongestMatch(data, pos, kHistory, lenLimit);
      // A match shorter than the hashed bytes may go unreported: with BT4, a longest match of 3 is
      // not required to appear.
      if (longest >= mode.hashBytes) {
        ASSERT_EQ(prevLen, longest);
      }
    }
    ++pos;
  }
  EXPECT_EQ(mf.AvailableBytes(), 0u);
  EXPECT_GT(checked, 1000u);
}

}  // namespace

// Long enough that the window moves and the cyclic link table wraps many times.
TEST(MatchFinder, PairsAreRealMatchesAndTheLongestIsFound) {
  std::string random = test::RandomBytes(620000, 21);
  // Four letters only, so that short matches are plentiful within 1000 bytes of history.
  for (char& c : random) c = static_cast<char>('a' + (static_cast<uint8_t>(c) & 3));
  // The run of 5000 is longer than the history, so for a while every candidate is the same byte.
  std::string repetitive = test::lzma::TextInput(560000, 4) + std::string(5000, 'z') +
                           test::lzma::TextInput(60000, 4);
  for (const Mode& mode : kModes) {
    CheckAgainstBruteForce(mode, random, "random");
    CheckAgainstBruteForce(mode, repetitive, "repetitive");
  }
}

TEST(MatchFinder, RunOfOneByteMatchesAtDistanceOne) {
  std::string run(3000, 'q');
  for (const Mode& mode : kModes) {
    CMatchFinder mf;
    mf.SetMode(mode.binaryTree, mode.hashBytes);
    ASSERT_TRUE(mf.Create(0x10000, 4096, 64, 273));
    PieceSource source(run);
    mf.SetSource(&source);
    mf.Init();
    uint32_t pairs[200];
    EXPECT_EQ(mf.GetMatches(pairs), 0u) << mode.name;  // nothing before the first byte
    for (size_t pos = 1; pos < run.size(); ++pos) {
      const uint32_t lenLimit = static_cast<uint32_t>(std::min<size_t>(64, run.size() - pos));
      const uint32_t count = mf.GetMatches(pairs);
      if (lenLimit < mode.hashBytes) {
        EXPECT_EQ(count, 0u) << mode.name << " at " << pos;  // the last bytes are only stepped over
        continue;
      }
      ASSERT_GE(count, 2u) << mode.name << " at " << pos;
      // At position 1 the length is already 64 from a single earlier byte, since the match
      // overlaps itself; at 2990 it is 10.
      EXPECT_EQ(pairs[count - 2], lenLimit) << mode.name << " at " << pos;
      EXPECT_EQ(pairs[count - 1], 0u) << mode.name << " at " << pos;
    }
  }
}

TEST(MatchFinder, EmptySourceHasNothingAvailable) {
  CMatchFinder mf;
  ASSERT_TRUE(mf.Create(0x10000, 4096, 32, 273));
  PieceSource source("");
  mf.SetSource(&source);
  mf.Init();
  EXPECT_EQ(mf.AvailableBytes(), 0u);
}

// Window and hash sizes of the settings the archive writer uses.
TEST(MatchFinder, MemoryForTheWriterSettings) {
  struct Case {
    uint32_t dictionary, fastBytes;
    // Each window is s + s/2 + 0x80000 + 1, where s adds the four Create arguments: for 0x10000
    // and 128, s is 70033, giving 70033 + 35016 + 524288 + 1 = 629338.
    uint64_t window, hashBytes;
    uint32_t hashMask;
  } cases[] = {
      {0x400, 273, 532788, 536584, 0xFFFF},
      {0x10000, 128, 629338, 1052680, 0xFFFF},
      {0x80000, 32, 1317322, 5509128, 0x3FFFF},
      {0xC00000, 32, 19405258, 134483976, 0x7FFFFF},
  };
  for (const Case& c : cases) {
    CMatchFinder mf;
    ASSERT_TRUE(mf.Create(c.dictionary, 4096, c.fastBytes, 273)) << c.dictionary;
    EXPECT_EQ(mf.WindowSize(), c.window) << c.dictionary;
    EXPECT_EQ(mf.HashBlockBytes(), c.hashBytes) << c.dictionary;
    EXPECT_EQ(mf.HashMask(), c.hashMask) << c.dictionary;
  }
  CMatchFinder tooLarge;
  EXPECT_FALSE(tooLarge.Create(0xC0000001u, 4096, 32, 273));
}

// Positions are 32-bit: crossing the limit renumbers heads and links, and the matches found
// must be exactly those of a finder that never gets there.
TEST(MatchFinder, RenumberingAtThe32BitLimitKeepsTheMatches) {
  const std::string data = test::lzma::TextInput(250000, 8) + test::RandomBytes(30000, 3) +
                           test::lzma::TextInput(120000, 8);
  for (const Mode& mode : kModes) {
    CMatchFinder plain, biased;
    for (CMatchFinder* mf : {&plain, &biased}) {
      mf->SetMode(mode.binaryTree, mode.hashBytes);
      ASSERT_TRUE(mf->Create(0x10000, 4096, 64, 273));
    }
    // The limit falls about 200,000 bytes into the input.
    biased.SetPositionBias(0xFFFFFFFFu - 0x10001u - 200000u);
    // Different piece sizes also show that the way input arrives does not alter the matches.
    PieceSource a(data), b(data, 5000);
    plain.SetSource(&a);
    biased.SetSource(&b);
    plain.Init();
    biased.Init();
    std::vector<uint32_t> p1(200), p2(200);
    for (size_t pos = 0; pos < data.size(); ++pos) {
      if (pos % 50 == 7) {
        plain.Skip(1);
        biased.Skip(1);
        continue;
      }
      const uint32_t n1 = plain.GetMatches(p1.data()), n2 = biased.GetMatches(p2.data());
      ASSERT_EQ(n1, n2) << mode.name << " at " << pos;
      // Only the first n1 entries count; the rest are left over from earlier positions.
      ASSERT_TRUE(std::equal(p1.begin(), p1.begin() + n1, p2.begin())) << mode.name << " at " << pos;
    }
  }
}
