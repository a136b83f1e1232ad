// The LZH header scan and member extraction against archives made by jlha and read by lhasa.
#include "formats/lzh_archive.h"

#include <gtest/gtest.h>

#include "tests/formats/oracle_fixtures.h"

namespace kestrel {
namespace {

using test::Quote;


std::string ExtractToString(CLzhArchive& a, size_t i, LzhExtractStatus* status = nullptr) {
  io::VectorSink sink;
  LzhExtractStatus st = a.Extract(i, sink);
  if (status) *status = st;
  return std::string(sink.bytes.begin(), sink.bytes.end());
}

class LzhArchiveOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    test::MakeSourceTree(*dir_ / "src");
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline test::TempDir* dir_ = nullptr;
};

class LzhArchiveLevel : public LzhArchiveOracle, public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(HeaderLevels, LzhArchiveLevel, ::testing::Values("0", "1", "2"));

TEST_P(LzhArchiveLevel, ListsAndExtractsLikeLhasa) {
  ASSERT_TRUE(test::HaveTool("jlha") && test::HaveTool("lhasa"));
  const char* level = GetParam();
  {
    for (const char* method : {"o5", "o6", "o7", "z"}) {
      SCOPED_TRACE(std::string("level ") + level + " " + method);
      std::string archive = *dir_ / (std::string("t") + level + method + ".lzh");
      auto made = test::Run("jlha a" + std::string(level) + method + " " + Quote(archive) +
                          " top.txt empty.txt exact.bin d1", *dir_ / "src");
      ASSERT_EQ(made.exitCode, 0) << made.out;
      std::string out = *dir_ / (std::string("x") + level + method);
      ASSERT_EQ(test::Run("mkdir -p " + Quote(out) + " && lhasa -xqw=" + Quote(out) + " " + Quote(archive)).exitCode, 0);

      auto expected = test::LhasaList(archive);
      CLzhArchive a;
      ASSERT_TRUE(a.Open(archive));
      std::vector<size_t> files;
      for (size_t i = 0; i < a.Members().size(); ++i)
        if (a.Members()[i].methodIndex <= 7) files.push_back(i);
      ASSERT_EQ(files.size(), expected.size());
      for (size_t k = 0; k < files.size(); ++k) {
        const LzhMember& m = a.Members()[files[k]];
        EXPECT_EQ(test::Slashes(m.name), expected[k].name);
        EXPECT_EQ(m.dataSize, expected[k].packed);
        EXPECT_EQ(m.size, expected[k].size);
        EXPECT_EQ(std::string("-lh") + m.method + "-", expected[k].method);
        LzhExtractStatus st;
        std::string bytes = ExtractToString(a, files[k], &st);
        EXPECT_EQ(st, LzhExtractStatus::Ok) << m.name;
        EXPECT_TRUE(bytes == test::ReadFile(out + "/" + expected[k].name)) << m.name;
      }
    }
  }
}

TEST_F(LzhArchiveOracle, PackedSizesAroundTheScanWindowDoNotHang) {
  // Stored members of 511 to 515 bytes: the jump after each header is below the minimum step.
  std::string src = *dir_ / "small";
  test::Run("mkdir -p " + Quote(src));
  std::vector<std::string> names;
  for (int n = 511; n <= 515; ++n) {
    names.push_back("m" + std::to_string(n));
    test::WriteFile(src + "/" + names.back(), test::RandomBytes(n, n));
  }
  std::string archive = *dir_ / "small.lzh", list;
  for (auto& n : names) list += " " + n;
  ASSERT_EQ(test::Run("jlha az " + Quote(archive) + list, src).exitCode, 0);
  CLzhArchive a;
  ASSERT_TRUE(a.Open(archive));
  ASSERT_EQ(a.Members().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(a.Members()[i].name, names[i]);
    EXPECT_EQ(a.Members()[i].packedSize, 511 + i);
    EXPECT_TRUE(ExtractToString(a, i) == test::ReadFile(src + "/" + names[i]));
  }
}

TEST_F(LzhArchiveOracle, OlderMethodsAreListedButRefused) {
  std::string archive = *dir_ / "lh1.lzh";
  ASSERT_EQ(test::Run("jlha a0o5 " + Quote(archive) + " d1/d2/deep.txt", *dir_ / "src").exitCode, 0);
  std::string bytes = test::ReadFile(archive);
  ASSERT_EQ(bytes.substr(2, 5), "-lh5-");
  for (char m : {'1', '2', '3'}) {
    bytes[5] = m;
    test::WriteFile(archive, bytes);
    CLzhArchive a;
    ASSERT_TRUE(a.Open(archive));
    ASSERT_EQ(a.Members().size(), 1u);
    EXPECT_EQ(a.Members()[0].method, m);
    LzhExtractStatus st;
    EXPECT_EQ(ExtractToString(a, 0, &st), "");
    EXPECT_EQ(st, LzhExtractStatus::UnsupportedMethod);
  }
}

TEST_F(LzhArchiveOracle, TruncatedAndCorruptedArchivesFailCleanly) {
  std::string archive = *dir_ / "fuzz.lzh";
  ASSERT_EQ(test::Run("jlha a1o7 " + Quote(archive) + " top.txt d1", *dir_ / "src").exitCode, 0);
  const std::string good = test::ReadFile(archive);
  std::string damaged = *dir_ / "damaged.lzh";
  auto exercise = [&](const std::string& bytes) {
    test::WriteFile(damaged, bytes);
    CLzhArchive a;
    ASSERT_TRUE(a.Open(damaged));
    for (size_t i = 0; i < a.Members().size(); ++i) {
      LzhExtractStatus st;
      std::string out = ExtractToString(a, i, &st);
      EXPECT_LE(out.size(), a.Members()[i].size);
      if (st == LzhExtractStatus::Ok) {
        EXPECT_EQ(out.size(), a.Members()[i].size);
      }
    }
  };
  for (size_t cut = 0; cut < good.size(); cut += good.size() / 40 + 1) exercise(good.substr(0, cut));
  for (size_t i = 0; i < good.size(); i += good.size() / 60 + 1) {
    std::string bad = good;
    bad[i] = static_cast<char>(~bad[i]);
    exercise(bad);
  }
  // A changed byte of stored data is caught by the member's CRC.
  {
    std::string stored = *dir_ / "stored.lzh";
    ASSERT_EQ(test::Run("jlha a2z " + Quote(stored) + " top.txt", *dir_ / "src").exitCode, 0);
    std::string bytes = test::ReadFile(stored);
    size_t at = bytes.find("hello\n");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'j';
    test::WriteFile(damaged, bytes);
    CLzhArchive a;
    ASSERT_TRUE(a.Open(damaged));
    LzhExtractStatus st;
    ExtractToString(a, 0, &st);
    EXPECT_EQ(st, LzhExtractStatus::DataError);
  }
  // A cut inside the last member is reported, not passed off as a whole file.
  test::WriteFile(damaged, good.substr(0, good.size() - 300));
  CLzhArchive a;
  ASSERT_TRUE(a.Open(damaged));
  ASSERT_FALSE(a.Members().empty());
  LzhExtractStatus st;
  ExtractToString(a, a.Members().size() - 1, &st);
  EXPECT_TRUE(st == LzhExtractStatus::Truncated || st == LzhExtractStatus::DataError);
}

TEST(LzhArchive, CraftedHeadersNeverHangOrOverrun) {
  // Noise full of method texts with random sizes, levels and extended-header chains.
  test::TempDir dir;
  std::string bytes = test::RandomBytes(300000, 21);
  uint32_t x = 99;
  for (size_t at = 2; at + 64 < bytes.size(); at += 97 + (x >> 24)) {
    x = x * 1664525u + 1013904223u;
    std::string method = std::string("-lh") + "0123457ds"[x % 9] + "-";
    bytes.replace(at, 5, method);
    bytes[at + 18] = static_cast<char>(x % 3);                  // level
    bytes[at + 5] = static_cast<char>((x >> 8) % 4);           // packed size, low bytes
    bytes[at + 6] = static_cast<char>((x >> 10) % 4);
    bytes[at + 7] = bytes[at + 8] = 0;
  }
  test::WriteFile(dir / "noise.lzh", bytes);
  CLzhArchive a;
  ASSERT_TRUE(a.Open(dir / "noise.lzh"));
  EXPECT_FALSE(a.Members().empty());
  for (size_t i = 0; i < a.Members().size(); ++i) {
    const LzhMember& m = a.Members()[i];
    EXPECT_LE(m.dataPos, bytes.size());
    LzhExtractStatus st;
    std::string out = ExtractToString(a, i, &st);
    EXPECT_LE(out.size(), m.size);
  }
}

}  // namespace
}  // namespace kestrel
