// The zoo reader against archives from the fixture generator.
#include "formats/zoo_reader.h"

#include <gtest/gtest.h>

#include "formats/lzh_archive.h"
#include "tests/codecs/lzh_stream_writer.h"
#include "tests/formats/reader_test_util.h"
#include "tests/formats/zoo_fixture.h"
#include "tests/support/damage.h"

namespace kestrel::formats {
namespace {

using test::ZooFixtureEntry;
using Zoo = test::OpenedArchive<CZooReader>;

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
  test::OpenedArchive<CLzhArchive> a(lzh);
  EXPECT_TRUE(a.status.ok());
  const LzhHeader& h = a.reader.Header(0);
  EXPECT_EQ(h.method, '5');
  return test::ReadFile(lzh).substr(h.dataPos, h.dataSize);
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
  Zoo r(dir / "all.zoo");
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(r.Members().size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(r.Members()[i].name, entries[i].name);
    EXPECT_EQ(r.Members()[i].size, entries[i].data.size());
    io::Status st;
    EXPECT_TRUE(r.Extract(i, &st) == entries[i].data);
    EXPECT_TRUE(st.ok()) << st.detail();
  }
  EXPECT_EQ(r.Members()[0].listTime.wYear, 2021);
  EXPECT_EQ(r.Members()[0].listTime.wSecond, 30);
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
  Zoo r(dir / "v.zoo");
  ASSERT_TRUE(r.status.ok());
  std::vector<std::string> names;
  for (const auto& e : r.Members()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT", "SIGNED.TXT", "OLD.TXT", "DELETED.TXT"}));
  EXPECT_EQ(r.Extract(1), "b");  // index 1 is the third directory entry
  EXPECT_EQ(r.Extract(4), "d");  // deleted entries are read like the others
}

TEST(ZooReader, BrokenChainsEnd) {
  test::TempDir dir;
  // A chain that points back to its first entry, and one that points past the file.
  test::MakeZoo(dir / "loop.zoo", {{"A.TXT", "a"}, {"B.TXT", "b", 0, "", 2, 0, 0, {}, 34}});
  EXPECT_EQ(Zoo(dir / "loop.zoo").Members().size(), 2u);
  test::MakeZoo(dir / "past.zoo", {{"A.TXT", "a", 0, "", 2, 0, 0, {}, 1 << 30}});
  EXPECT_EQ(Zoo(dir / "past.zoo").Members().size(), 1u);
}

TEST(ZooReader, ArchivesWithoutAnAcceptedEntryDoNotOpen) {
  test::TempDir dir;
  // First entry with next offset 0 (that entry itself is not read); only newer versions; too
  // short for a header.
  test::MakeZoo(dir / "none.zoo", {{"A.TXT", "a", 0, "", 2, 0, 0, {}, 0}});
  test::MakeZoo(dir / "newer.zoo", {{"N.TXT", "n", 0, "", 2, 2}});
  test::WriteFile(dir / "short.zoo", "ZOO 2.10");
  for (const char* name : {"none.zoo", "newer.zoo", "short.zoo"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Zoo(dir / name).status.code(), io::StatusCode::kUnsupported);
  }
}

TEST(ZooReader, DamagedCopiesFailCleanly) {
  test::TempDir dir;
  const std::string text = Text(40000, 3);
  test::MakeZoo(dir / "d.zoo", {{"S.TXT", text.substr(0, 3000)}, {"L.LZD", text, 1}, {"H.LH5", text, 2, Lh5Stream(dir, text)}});
  test::ExpectReaderSurvivesDamage(MakeZooReader, test::ReadFile(dir / "d.zoo"));
}

TEST(ZooReader, AChangedDataByteFailsTheCrc) {
  // The generator's CRC-16 holds for every method; a flipped byte of stored data, which no
  // decoding can notice, fails it.
  test::TempDir dir;
  const std::string text = Text(20000, 8);
  const std::vector<ZooFixtureEntry> entries = {
      {"S.TXT", text}, {"L.LZD", text, 1}, {"H.LH5", text, 2, Lh5Stream(dir, text)}};
  test::MakeZoo(dir / "c.zoo", entries);
  const std::string good = test::ReadFile(dir / "c.zoo");
  Zoo clean(dir / "c.zoo");
  ASSERT_EQ(clean.Members().size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(clean.Extract(i) == text) << entries[i].name;

  std::string bad = good;
  size_t stored = good.find(text.substr(0, 64));
  ASSERT_NE(stored, std::string::npos);
  bad[stored + 1000] = char(bad[stored + 1000] ^ 0x01);
  test::WriteFile(dir / "bad.zoo", bad);
  Zoo r(dir / "bad.zoo");
  io::Status st;
  std::string out = r.Extract(0, &st);
  EXPECT_EQ(out.size(), text.size());  // decoded in full, and still refused
  EXPECT_EQ(st.code(), io::StatusCode::kDamaged);
  EXPECT_EQ(st.detail(), "CRC-16 mismatch");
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
  io::MemorySource src(stream);
  io::StringSink sink;
  uint64_t produced = 0;
  uint16_t crc = 0;
  EXPECT_EQ(CLzdDecoder().Decode(src, sink, 100, produced, crc).code(), io::StatusCode::kDamaged);
}

TEST(ZooReader, LzdWithoutItsEndCodeIsACut) {
  const std::string stream("\x00\x01", 2);  // the clear code, then nothing
  io::MemorySource cut(stream);
  io::StringSink sink;
  uint64_t produced = 0;
  uint16_t crc = 0;
  EXPECT_EQ(CLzdDecoder().Decode(cut, sink, 100, produced, crc).code(), io::StatusCode::kTruncated);
}

}  // namespace
}  // namespace kestrel::formats
