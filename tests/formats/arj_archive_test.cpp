// ARJ header walk and extraction against archives made and read back by arj.
#include "formats/arj_archive.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/codepage.h"
#include "tests/formats/oracle_fixtures.h"
#include "tests/formats/reader_test_util.h"
#include "tests/support/damage.h"

namespace kestrel::formats {
namespace {

using test::Quote;
using Arj = test::OpenedArchive<CArjArchive>;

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
    Arj a(archive);
    ASSERT_TRUE(a.status.ok());
    ASSERT_EQ(a.Members().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const Member& m = a.Members()[i];
      // arj shows the name's bytes; ours are decoded from the ANSI code page.
      EXPECT_EQ(m.name, cp::AnsiToUtf8(expected[i].name));
      EXPECT_EQ(m.size, expected[i].size);
      EXPECT_EQ(m.packedSize, expected[i].packed);
      EXPECT_EQ(m.isFolder, expected[i].folder) << m.name;
      io::Status st;
      std::string bytes = a.Extract(i, &st);
      EXPECT_TRUE(st.ok()) << m.name << ": " << st.detail();
      if (!m.isFolder) {
        EXPECT_TRUE(bytes == test::ReadFile(out + "/" + expected[i].name)) << m.name;
      }
    }
  }
}

TEST_F(ArjOracle, FastestMethodIsListedButRefused) {
  std::string archive = *dir_ / "m4.arj";
  ASSERT_EQ(test::Run("arj a -m4 -y " + Quote(archive) + " d1/d2/deep.txt", *dir_ / "src").exitCode, 0);
  Arj a(archive);
  ASSERT_TRUE(a.status.ok());
  ASSERT_EQ(a.Members().size(), 1u);
  EXPECT_EQ(a.Members()[0].unsupported, "unsupported method");
  io::Status st;
  a.Extract(0, &st);
  EXPECT_EQ(st.code(), io::StatusCode::kUnsupported);
}

// A member split between volumes holds only its part in each one, with sizes and a CRC of that
// part: written out, it would be a cut file reported as whole.
TEST_F(ArjOracle, MembersSplitAcrossVolumesAreRefused) {
  test::WriteFile(*dir_ / "vol/big.bin", test::RandomBytes(150000, 7));
  test::WriteFile(*dir_ / "vol/small.txt", "whole\n");
  ASSERT_EQ(test::Run("arj a -v100K -m0 -y ../vol.arj small.txt big.bin", *dir_ / "vol").exitCode, 0);
  for (const char* volume : {"vol.arj", "vol.a01"}) {
    SCOPED_TRACE(volume);
    Arj a(*dir_ / volume);
    ASSERT_TRUE(a.status.ok());
    bool sawBig = false;
    for (size_t i = 0; i < a.Members().size(); ++i) {
      const Member& m = a.Members()[i];
      io::Status st;
      std::string bytes = a.Extract(i, &st);
      if (m.name == "big.bin") {
        sawBig = true;
        EXPECT_FALSE(m.unsupported.empty());
        EXPECT_EQ(st.code(), io::StatusCode::kUnsupported);
      } else {
        EXPECT_TRUE(st.ok()) << m.name;
        EXPECT_EQ(bytes, "whole\n");
      }
    }
    EXPECT_TRUE(sawBig);
  }
}

// A copy cut anywhere before its end mark is never read as a whole archive of fewer members:
// the open says it is cut, or the cut member is listed and fails. Only the end mark may be cut.
TEST_F(ArjOracle, CutCopiesAreReportedAsCut) {
  test::WriteFile(*dir_ / "src/last.bin", test::RandomBytes(30000, 5));
  const std::string whole = test::ReadFile(Make("1"));
  for (size_t k = 1; k <= 20; ++k) {
    const size_t keep = whole.size() * k / 21;
    SCOPED_TRACE(keep);
    const std::string cut = whole.substr(0, keep);
    io::MemoryInput input = io::MemoryInput::Over(cut);
    CArjArchive a;
    if (!a.Open(input, {}).ok()) continue;
    bool failed = false;
    for (size_t i = 0; i < a.Members().size(); ++i) {
      io::StringSink sink;
      io::Status st = a.Extract(i, sink, {});
      EXPECT_TRUE(st.ok() || st.IsDataFault()) << io::CodeName(st.code());
      failed |= !st.ok();
    }
    EXPECT_TRUE(failed);
  }
  const std::string endMarkCut = whole.substr(0, whole.size() - 1);
  io::MemoryInput endCut = io::MemoryInput::Over(endMarkCut);
  CArjArchive a;
  EXPECT_TRUE(a.Open(endCut, {}).ok());
  std::remove((*dir_ / "src/last.bin").c_str());
}

TEST_F(ArjOracle, DamagedCopiesFailCleanly) {
  test::ExpectReaderSurvivesDamage(MakeArjReader, test::ReadFile(Make("1")));
}

TEST_F(ArjOracle, InputsWithoutAMainHeaderDoNotOpen) {
  std::string huge = test::ReadFile(Make("1"));
  // A main header size far beyond the file.
  huge[2] = '\xFF';
  huge[3] = '\xFF';
  for (const std::string& bytes : {huge, std::string("PK\3\4 not arj")}) {
    io::MemoryInput input = io::MemoryInput::Over(bytes);
    CArjArchive a;
    EXPECT_EQ(a.Open(input, {}).code(), io::StatusCode::kUnsupported);
  }
}

}  // namespace
}  // namespace kestrel::formats
