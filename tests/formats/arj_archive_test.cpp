// ARJ header walk and extraction against archives made and read back by arj.
#include "formats/arj_archive.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/formats/oracle_fixtures.h"

namespace kestrel {
namespace {

using test::Quote;

struct ArjListed {
  std::string name;
  uint64_t size = 0, packed = 0;
  bool folder = false;
};

// `arj v`: a "NNN) name" line, then one with the host, sizes, date and attributes.
std::vector<ArjListed> ArjList(const std::string& archive) {
  auto r = test::Run("arj v " + Quote(archive));
  std::vector<ArjListed> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 5 && line[3] == ')' && isdigit(static_cast<unsigned char>(line[0]))) {
      ArjListed e;
      e.name = line.substr(5);
      std::getline(in, line);
      std::istringstream f(line);
      std::string rev, host, ratio, date, time, attrs;
      f >> rev >> host >> e.size >> e.packed >> ratio >> date >> time >> attrs;
      e.folder = !attrs.empty() && attrs[0] == 'd';
      out.push_back(e);
    }
  }
  return out;
}

std::string Extract(CArjArchive& a, size_t i, ArjExtractStatus* st = nullptr) {
  io::VectorSink sink;
  ArjExtractStatus s = a.Extract(i, sink);
  if (st) *st = s;
  return std::string(sink.bytes.begin(), sink.bytes.end());
}

class ArjOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    std::string src = *dir_ / "src";
    test::MakeSourceTree(src);
    test::Run("mkdir -p " + Quote(src + "/emptydir"));
    test::WriteFile(src + "/\xC7\xD1\xB1\xDB.txt", "korean name in cp949\n");  // 한글.txt
    test::Run("touch -d '2021-06-15 10:20:30' * d1", src);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string Make(const std::string& method) {
    std::string archive = *dir_ / ("m" + method + ".arj");
    auto r = test::Run("arj a -m" + method + " -r -a1 -y " + Quote(archive) + " '*'", *dir_ / "src");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return archive;
  }
  static inline test::TempDir* dir_ = nullptr;
};

TEST_F(ArjOracle, ListsAndExtractsLikeArj) {
  ASSERT_TRUE(test::HaveTool("arj"));
  for (const char* method : {"0", "1", "2", "3"}) {
    SCOPED_TRACE(std::string("-m") + method);
    std::string archive = Make(method);
    std::string out = *dir_ / (std::string("x") + method);
    ASSERT_EQ(test::Run("mkdir -p " + Quote(out) + " && arj x -y " + Quote(archive) + " " + Quote(out + "/")).exitCode, 0);
    auto expected = ArjList(archive);
    ASSERT_GE(expected.size(), 9u);  // files, folders and the cp949 name
    CArjArchive a;
    ASSERT_TRUE(a.Open(archive));
    ASSERT_EQ(a.Members().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const ArjMember& m = a.Members()[i];
      EXPECT_EQ(m.name, expected[i].name);
      EXPECT_EQ(m.size, expected[i].size);
      EXPECT_EQ(m.packedSize, expected[i].packed);
      EXPECT_EQ(m.IsFolder(), expected[i].folder) << m.name;
      ArjExtractStatus st;
      std::string bytes = Extract(a, i, &st);
      EXPECT_EQ(st, ArjExtractStatus::Ok) << m.name;
      if (!m.IsFolder()) {
        EXPECT_TRUE(bytes == test::ReadFile(out + "/" + m.name)) << m.name;
      }
    }
  }
}

TEST_F(ArjOracle, FastestMethodIsRefused) {
  std::string archive = *dir_ / "m4.arj";
  ASSERT_EQ(test::Run("arj a -m4 -y " + Quote(archive) + " d1/d2/deep.txt", *dir_ / "src").exitCode, 0);
  CArjArchive a;
  ASSERT_TRUE(a.Open(archive));
  ASSERT_EQ(a.Members().size(), 1u);
  ArjExtractStatus st;
  Extract(a, 0, &st);
  EXPECT_EQ(st, ArjExtractStatus::UnsupportedMethod);
}

TEST_F(ArjOracle, DamagedArchivesFailCleanly) {
  const std::string good = test::ReadFile(Make("1"));
  std::string damaged = *dir_ / "damaged.arj";
  int failures = 0;
  auto exercise = [&](const std::string& bytes) {
    test::WriteFile(damaged, bytes);
    CArjArchive a;
    if (!a.Open(damaged)) return;
    for (size_t i = 0; i < a.Members().size(); ++i) {
      ArjExtractStatus st;
      std::string out = Extract(a, i, &st);
      EXPECT_LE(out.size(), a.Members()[i].size);
      if (st != ArjExtractStatus::Ok) ++failures;
    }
  };
  for (size_t cut = 0; cut < good.size(); cut += good.size() / 40 + 1) exercise(good.substr(0, cut));
  for (size_t i = 0; i < good.size(); i += good.size() / 80 + 1) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    exercise(bad);
  }
  EXPECT_GT(failures, 0);  // damage inside member data is reported (CRC or decode)
  // A crafted main header size far beyond the file.
  std::string huge = good;
  huge[2] = '\xFF';
  huge[3] = '\xFF';
  test::WriteFile(damaged, huge);
  CArjArchive a;
  EXPECT_FALSE(a.Open(damaged));
  // Not an ARJ file at all.
  test::WriteFile(damaged, "PK\3\4 not arj");
  EXPECT_FALSE(a.Open(damaged));
}

}  // namespace
}  // namespace kestrel
