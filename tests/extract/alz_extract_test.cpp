// ALZ through the real document and extraction engine (kdrive), against the generator's trees.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "tests/extract/traversal_suite.h"
#include "tests/fixtures/alz_fixture.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::TempDir;
using test::alz::Record;
using namespace std::string_literals;

// The args are spliced into the command line as they stand, so callers quote each path themselves;
// only the path of the binary is quoted here.
test::CommandResult Kdrive(const std::string& args) {
  return test::Run(test::Quote(test::BuildDir() + "/tests/kdrive") + " " + args);
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(AlzList, RowsAsStored) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::alz::Build(
      {Record::Archive(),
       Record::Folder("문서\\").Set("time", "\"2019-12-31 23:59:58\""),
       Record::File("문서\\보고서.txt", "twelve bytes", 0, 1).Set("time", "\"2021-05-06 07:08:10\""),
       Record::File("big/w8.bin", std::string(300, 'b'), 0, 8).Set("time", "\"2001-02-03 04:05:06\""),
       Record::Folder("plain"),
       Record::Central(), Record::End()},
      dir / "l.alz"));
  auto r = Kdrive("list " + test::Quote(dir / "l.alz"));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Rows come in stored order, with separators exactly as stored: "문서\" keeps its trailing
  // backslash and "big/w8.bin" its slash. The fourth column is 16 for folders and 32 for files,
  // even for "plain", which has no trailing separator. That folder sets no time, so its row pins
  // the fixture's default.
  EXPECT_EQ(r.out,
            "문서\\\t0\t0\t16\t2019-12-31 23:59:58\n"
            "문서\\보고서.txt\t12\t12\t32\t2021-05-06 07:08:10\n"
            "big/w8.bin\t300\t300\t32\t2001-02-03 04:05:06\n"
            "plain\t0\t0\t16\t2020-01-02 03:04:06\n");
}

// What cannot be listed gets the unsupported-format message, once.
TEST(AlzList, UnreadableArchives) {
  TempDir dir;
  // The s suffix makes std::string literals that keep embedded zero bytes. Converted from a plain
  // char pointer, cut.alz would end at its first zero, after five bytes.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"zip.alz", "PK\x03\x04 not an alz"s},
      {"empty.alz", ""},
      {"cut.alz", "ALZ\x01\x0a\0\0\0BLZ\x01\x05\0\x20\0\0\0\0\x40\0\0\0\0\0\0\0\x50\0\0\0\x50\0\0\0abcdeXX"s},
  };
  for (const auto& [name, bytes] : cases) {
    test::WriteFile(dir / name, bytes);
    auto r = Kdrive("list " + test::Quote(dir / name));
    EXPECT_EQ(r.exitCode, 1) << name;
    EXPECT_EQ(Count(r.out, "지원되지 않는 파일 형식입니다."), 1u) << name << r.out;
  }
  // Stray bytes after the end record are not an error.
  ASSERT_NO_FATAL_FAILURE(test::alz::Build({Record::Archive(), Record::File("a", "1"), Record::End(), Record::Raw("xyz")}, dir / "t.alz"));
  EXPECT_EQ(Kdrive("list " + test::Quote(dir / "t.alz")).exitCode, 0);
}

// options goes to the archive builder and kdriveArgs to the extract command, so a password has to
// be the same in both. The test also takes non-empty kdriveArgs to mean that one password prompt
// is due, so a case with other arguments would need that check changed.
struct TreeCase {
  const char* label;
  const char* options;
  const char* kdriveArgs;
};

class AlzExtractTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(AlzExtractTree, WritesTheTreeWithTimes) {
  TempDir dir;
  test::alz::MakeSampleTree(dir / "src");
  ASSERT_NO_FATAL_FAILURE(test::alz::BuildTree(dir / "src", dir / "a.alz", GetParam().options));
  auto r = Kdrive("extract " + test::Quote(dir / "a.alz") + " " + test::Quote(dir / "out") + " " + GetParam().kdriveArgs);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The expected tree is read back from the source folder on disk, so a change to the sample tree
  // needs no change here.
  EXPECT_EQ(test::alz::ReadTree(dir / "out"), test::alz::ReadTree(dir / "src"));
  EXPECT_EQ(Count(r.out, "password asked"), std::string(GetParam().kdriveArgs).empty() ? 0u : 1u) << r.out;
}

// The label becomes the last part of the test name, as in
// Alz/AlzExtractTree.WritesTheTreeWithTimes/plain, so labels must be unique and made of characters
// gtest accepts in names.
INSTANTIATE_TEST_SUITE_P(Alz, AlzExtractTree,
                         ::testing::Values(TreeCase{"plain", "", ""},
                                           TreeCase{"encrypted", "--password '한글 암호'", "--password '한글 암호'"},
                                           TreeCase{"descriptor", "--password pw --descriptor", "--password pw"}),
                         [](const auto& info) { return std::string(info.param.label); });

// No password and a wrong one: asked once, one message, nothing written.
TEST(AlzExtract, WrongOrMissingPasswordWritesNothing) {
  TempDir dir;
  // The folder and the unencrypted file come before the encrypted one. As the output must stay
  // empty, the password has to be settled before the first entry is written, not when s.txt is
  // reached.
  ASSERT_NO_FATAL_FAILURE(test::alz::Build(
      {Record::Archive(), Record::Folder("d\\"), Record::File("d\\plain.txt", "not secret"),
       Record::File("d\\s.txt", "secret").Set("password", "\"right\"")},
      dir / "e.alz"));
  for (const char* args : {"", "--password wrong"}) {
    // Each run gets its own empty folder, so the emptiness check cannot be upset by the run before
    // it.
    TempDir out;
    auto r = Kdrive("extract " + test::Quote(dir / "e.alz") + " " + test::Quote(out.path()) + " " + args);
    EXPECT_EQ(r.exitCode, 1) << args;
    // Only the start of the entry name is matched, which leaves open how the separator after "d"
    // is printed.
    EXPECT_EQ(Count(r.out, "password asked for d"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "정확한 암호를 입력하여 주시기 바랍니다."), 1u) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(out.path())) << args;
  }
}

// Selection compares names as the frame does for every format: "/" and "\\" alike, a selected
// name's leading separator dropped.
TEST(AlzExtract, SelectedOnly) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::alz::Build(
      {Record::Archive(), Record::File("readme.txt", "r"), Record::File("docs\\보고서.txt", "b"), Record::File("docs/x.txt", "x"),
       Record::File("top.txt", "t")},
      dir / "s.alz"));
  // Each doubled backslash is a single one by the time the shell sees it, and the single quotes
  // keep the shell from treating it as an escape.
  auto r = Kdrive("extract " + test::Quote(dir / "s.alz") + " " + test::Quote(dir / "out") +
                  " --select 'docs/x.txt' --select 'docs\\보고서.txt' --select '\\readme.txt'");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  auto tree = test::alz::ReadTree(dir / "out");
  // The four are the docs folder, its two files and readme.txt; top.txt was not selected. The size
  // is checked before the lookups below, because indexing with an absent name would add it to the
  // tree.
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree["docs/보고서.txt"].content, "b");
  EXPECT_EQ(tree["docs/x.txt"].content, "x");
  EXPECT_EQ(tree["readme.txt"].content, "r");
}

// Existing files are offered to the prompt, empty entries too; "no" keeps them.
TEST(AlzExtract, OverwritePrompt) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::alz::Build({Record::Archive(), Record::File("empty", ""), Record::File("full", "new")}, dir / "o.alz"));
  test::WriteFile(dir / "out/empty", "keep me");
  test::WriteFile(dir / "out/full", "old");
  // Answers are used up in archive order: "no" goes to empty and "yes" to full.
  auto r = Kdrive("extract " + test::Quote(dir / "o.alz") + " " + test::Quote(dir / "out") + " --answer no --answer yes");
  EXPECT_EQ(Count(r.out, "overwrite?"), 2u) << r.out;
  EXPECT_EQ(test::ReadFile(dir / "out/empty"), "keep me");
  EXPECT_EQ(test::ReadFile(dir / "out/full"), "new");
}

// Damaged member data ends the archive with one message and leaves no partial file.
TEST(AlzExtract, DamagedDataIsReported) {
  TempDir dir;
  // Random bytes hardly compress, so the packed member stays close to 50000 bytes and the offset
  // damaged below falls well inside it.
  std::string data = test::RandomBytes(50000, 5);
  ASSERT_NO_FATAL_FAILURE(test::alz::Build(
      {Record::Archive(), Record::File("good", "fine", 0), Record::File("bad", data, 2), Record::File("after", "never", 0)}, dir / "d.alz"));
  std::string bytes = test::ReadFile(dir / "d.alz");
  // The first "bad" is the name in the member's header. Skipping its 3 letters and 20000 bytes
  // more lands in the packed data, leaving the headers intact.
  size_t at = bytes.find("bad") + 3 + 20000;
  // XOR with 0xFF flips all eight bits, so the byte is certain to change whatever it was.
  bytes[at] = char(bytes[at] ^ 0xFF);
  test::WriteFile(dir / "d.alz", bytes);
  auto r = Kdrive("extract " + test::Quote(dir / "d.alz") + " " + test::Quote(dir / "out"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Count(r.out, "압축 파일이 손상되어 일부 파일을 풀지 못했습니다."), 1u) << r.out;
  // Members finished before the damage stay on disk; the damaged one and the one behind it must
  // not appear.
  EXPECT_EQ(test::ReadFile(dir / "out/good"), "fine");
  EXPECT_FALSE(fs::Exists(dir / "out/bad"));
  EXPECT_FALSE(fs::Exists(dir / "out/after"));
}

// An output that cannot be written ends the archive with the write-failed message.
TEST(AlzExtract, UnwritableOutputIsReported) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::alz::Build({Record::Archive(), Record::File("a", "x"), Record::File("b", "y")}, dir / "w.alz"));
  fs::CreateFolders(dir / "out/a");  // a folder where the file goes
  auto r = Kdrive("extract " + test::Quote(dir / "w.alz") + " " + test::Quote(dir / "out") + " --answer yes");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Count(r.out, "파일을 쓸 수 없습니다."), 1u) << r.out;
  // The second entry could have been written without trouble, so its absence shows that the run
  // stopped at the first.
  EXPECT_FALSE(fs::Exists(dir / "out/b"));
}

// Names that reach outside the target are passed over; nothing lands outside it.
TEST(AlzExtract, Traversal) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::alz::Build(
      {Record::Archive(), Record::File("../x1", "1"), Record::File("a/../../x2", "2"), Record::File("..\\x3", "3"),
       Record::File("/etc/x4", "4"), Record::Folder("..\\up\\"), Record::File("ok.txt", "ok")},
      dir / "t.alz"));
  // The target lies two levels down, so a name that climbs one or two levels still lands inside
  // the temporary folder, where the tree walk below can see it.
  auto r = Kdrive("extract " + test::Quote(dir / "t.alz") + " " + test::Quote(dir / "in/out"));
  EXPECT_EQ(r.exitCode, 1) << r.out;  // skipped entries are reported
  EXPECT_EQ(test::ReadFile(dir / "in/out/ok.txt"), "ok");
  // A leading slash does not get the entry refused: it is dropped and the rest is placed under the
  // target.
  EXPECT_EQ(test::ReadFile(dir / "in/out/etc/x4"), "4");
  auto all = test::alz::ReadTree(dir.path());
  for (const auto& [path, item] : all) {
    // rfind with position 0 is a prefix test: apart from the archive and its .json companion,
    // everything must be under "in".
    EXPECT_TRUE(path == "t.alz" || path == "t.alz.json" || path.rfind("in", 0) == 0) << path;
    // An escape by one level would give "in/x1", which passes the prefix test above, so the
    // refused names are looked for as well.
    EXPECT_TRUE(path.find("x1") == std::string::npos && path.find("x2") == std::string::npos &&
                path.find("x3") == std::string::npos && path.find("up") == std::string::npos)
        << path;
  }
}

// The engine's shared traversal suite, and a link planted at an entry's name.
TEST(AlzExtract, SharedTraversalSuite) {
  TempDir dir;
  std::vector<Record> records{Record::Archive()};
  for (const auto& name : test::TraversalNames()) records.push_back(Record::File(name, "x"));
  records.push_back(Record::File("plain.txt", "p"));
  ASSERT_NO_FATAL_FAILURE(test::alz::Build(records, dir / "t.alz"));
  std::filesystem::create_directories(dir / "sandbox");
  // Only the archive moves into the sandbox, so whatever else the builder leaves beside it stays
  // out of the folder being checked.
  std::filesystem::rename(dir / "t.alz", dir / "sandbox/t.alz");
  test::ExpectNoEscape(dir / "sandbox", dir / "sandbox/t.alz");
  // The first check's output is cleared so that the link check does not start with its files in
  // place.
  std::filesystem::remove_all(dir / "sandbox/target");
  test::ExpectSymlinkNotFollowed(dir / "sandbox", dir / "sandbox/t.alz", "plain.txt");
}

}  // namespace
}  // namespace kestrel
