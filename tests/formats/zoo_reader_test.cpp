// The zoo reader against archives from the fixture generator.
#include "formats/zoo_reader.h"

#include <gtest/gtest.h>

#include "formats/lzh_archive.h"
#include "tests/codecs/lzh_stream_writer.h"
#include "tests/formats/zoo_fixture.h"

namespace kestrel {
namespace {

using test::ZooFixtureEntry;

std::string Extract(CZooReader& r, size_t i, ZooExtractStatus* st = nullptr) {
  io::VectorSink sink;
  ZooExtractStatus s = r.ExtractEntry(i, sink);
  if (st) *st = s;
  return std::string(sink.bytes.begin(), sink.bytes.end());
}

std::string Text(size_t n, uint32_t seed) {
  // Words from a small vocabulary: compressible, but with enough variety to fill a 13-bit table.
  static const char* words[] = {"zoo ", "lzw ", "code ", "width ", "table ", "entry ", "\n", "delta ", "x", "yy "};
  std::string s;
  uint32_t x = seed;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 10];
    if ((x >> 8) % 7 == 0) s += static_cast<char>('a' + (x >> 20) % 26);
  }
  return s.substr(0, n);
}

// The -lh5- data of a member made by jlha.
std::string Lh5Stream(const test::TempDir& dir, const std::string& content) {
  test::WriteFile(dir / "lh5src", content);
  std::string lzh = dir / "lh5.lzh";
  EXPECT_EQ(test::Run("jlha a0o5 " + test::Quote(lzh) + " lh5src", dir.path()).exitCode, 0);
  CLzhArchive a;
  EXPECT_TRUE(a.Open(lzh));
  const LzhMember& m = a.Members().at(0);
  EXPECT_EQ(m.method, '5');
  return test::ReadFile(lzh).substr(m.dataPos, m.dataSize);
}

TEST(ZooReader, RoundTripsEveryMethod) {
  test::TempDir dir;
  const std::string small = "the quick brown fox jumps over the lazy dog, the lazy dog sleeps\n";
  const std::string big = Text(200000, 5);  // reaches 13-bit codes and a full dictionary
  const std::string lh5 = Text(60000, 9);
  // A 20,000-byte member whose match covers output positions 8190 to 8195.
  std::vector<test::LzToken> tokens;
  const std::string noise = test::RandomBytes(8190, 4);
  for (unsigned char c : noise) tokens.push_back(test::Lit(c));
  tokens.push_back(test::Match(6, 99));
  for (unsigned char c : test::RandomBytes(20000 - 8196, 6)) tokens.push_back(test::Lit(c));
  test::BlockOptions o;
  const std::string crossing = test::Expand(tokens);
  std::vector<ZooFixtureEntry> entries = {
      {"STORED.TXT", small, 0},
      {"EMPTY.TXT", "", 1},
      {"SMALL.LZD", small, 1},
      {"BIG.LZD", big, 1},
      {"CLEAR.LZD", big.substr(0, 30000), 1, "", 2, 0, 0, {100, 7000, 20000}},
      {"JLHA.LH5", lh5, 2, Lh5Stream(dir, lh5)},
      {"CROSS.LH5", crossing, 2, test::EncodeBlocks({tokens}, o) + std::string(2, '\0')},
      {"ENDMARK.LH5", "", 2, std::string(2, '\0')},
  };
  test::MakeZoo(dir / "all.zoo", entries);
  CZooReader r;
  ASSERT_TRUE(r.Open(dir / "all.zoo"));
  ASSERT_EQ(r.CountEntries(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(r.Entries()[i].name, entries[i].name);
    EXPECT_EQ(r.Entries()[i].size, entries[i].data.size());
    ZooExtractStatus st;
    EXPECT_TRUE(Extract(r, i, &st) == entries[i].data);
    EXPECT_EQ(st, ZooExtractStatus::Ok);
  }
  EXPECT_EQ(r.Entries()[0].modifiedLocal.wYear, 2021);
  EXPECT_EQ(r.Entries()[0].modifiedLocal.wSecond, 30);
}

TEST(ZooReader, VersionRuleAndIndexMapping) {
  test::TempDir dir;
  std::vector<ZooFixtureEntry> entries = {
      {"A.TXT", "a"}, {"NEWER.TXT", "n", 0, "", 2, 2}, {"B.TXT", "b"},
      {"SIGNED.TXT", "s", 0, "", -1, 5},   // 0xFF counts as negative and passes
      {"OLD.TXT", "o", 0, "", 1, 9}, {"THREE.TXT", "3", 0, "", 3, 0},
      {"DELETED.TXT", "d", 0, "", 2, 1, 1},
  };
  test::MakeZoo(dir / "v.zoo", entries);
  CZooReader r;
  ASSERT_TRUE(r.Open(dir / "v.zoo"));
  std::vector<std::string> names;
  for (const auto& e : r.Entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT", "SIGNED.TXT", "OLD.TXT", "DELETED.TXT"}));
  EXPECT_EQ(Extract(r, 1), "b");  // index 1 is the third directory entry
  EXPECT_TRUE(r.Entries()[4].deleted);
  EXPECT_EQ(Extract(r, 4), "d");
}

TEST(ZooReader, BrokenChainsEnd) {
  test::TempDir dir;
  // First entry with next offset 0: no entry at all.
  test::MakeZoo(dir / "none.zoo", {{"A.TXT", "a", 0, "", 2, 0, 0, {}, 0}});
  CZooReader r;
  ASSERT_TRUE(r.Open(dir / "none.zoo"));
  EXPECT_EQ(r.CountEntries(), 0u);
  // A chain that points back to its first entry, and one that points past the file.
  test::MakeZoo(dir / "loop.zoo", {{"A.TXT", "a"}, {"B.TXT", "b", 0, "", 2, 0, 0, {}, 34}});
  ASSERT_TRUE(r.Open(dir / "loop.zoo"));
  EXPECT_EQ(r.CountEntries(), 2u);
  test::MakeZoo(dir / "past.zoo", {{"A.TXT", "a", 0, "", 2, 0, 0, {}, 1 << 30}});
  ASSERT_TRUE(r.Open(dir / "past.zoo"));
  EXPECT_EQ(r.CountEntries(), 1u);
  // Too short for a header.
  test::WriteFile(dir / "short.zoo", "ZOO 2.10");
  EXPECT_FALSE(r.Open(dir / "short.zoo"));
}

TEST(ZooReader, DamagedDataFailsCleanly) {
  test::TempDir dir;
  const std::string text = Text(40000, 3);
  test::MakeZoo(dir / "d.zoo", {{"S.TXT", text.substr(0, 3000)}, {"L.LZD", text, 1}, {"H.LH5", text, 2, Lh5Stream(dir, text)}});
  const std::string good = test::ReadFile(dir / "d.zoo");
  int failures = 0;
  auto exercise = [&](const std::string& bytes) {
    test::WriteFile(dir / "bad.zoo", bytes);
    CZooReader r;
    if (!r.Open(dir / "bad.zoo")) return;
    for (size_t i = 0; i < r.CountEntries(); ++i) {
      ZooExtractStatus st;
      std::string out = Extract(r, i, &st);
      EXPECT_LE(out.size(), r.Entries()[i].size);
      if (st != ZooExtractStatus::Ok) ++failures;
    }
  };
  for (size_t cut = 0; cut < good.size(); cut += good.size() / 30 + 1) exercise(good.substr(0, cut));
  for (size_t i = 34; i < good.size(); i += good.size() / 60 + 1) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0xA5);
    exercise(bad);
  }
  EXPECT_GT(failures, 10);
}

TEST(ZooReader, LzdRejectsCodesBeyondTheTable) {
  // Clear, 'a', then code 300 while the next free code is 258.
  std::string stream;
  uint32_t acc = 0;
  unsigned n = 0;
  for (unsigned code : {256u, 97u, 300u, 257u}) {
    acc |= code << n;
    n += 9;
    while (n >= 8) {
      stream += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      n -= 8;
    }
  }
  stream += static_cast<char>(acc);
  MemoryByteSource src(stream.data(), stream.size());
  io::VectorSink sink;
  uint64_t produced = 0;
  EXPECT_EQ(CLzdDecoder().Decode(src, sink, 100, produced), ZooExtractStatus::DataError);
  // A stream without its end code.
  MemoryByteSource cut(stream.data(), 2);
  EXPECT_EQ(CLzdDecoder().Decode(cut, sink, 100, produced), ZooExtractStatus::DataError);
}

}  // namespace
}  // namespace kestrel
