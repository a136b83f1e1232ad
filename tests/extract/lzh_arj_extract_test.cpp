// LZH and ARJ through the document and the extraction engine, against lhasa and arj.
#include <gtest/gtest.h>

#include <filesystem>

#include "extract/extract_dialog.h"
#include "tests/extract/legacy_archive_writers.h"
#include "tests/extract/scripted_host.h"
#include "tests/extract/traversal_suite.h"
#include "tests/formats/oracle_fixtures.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }

// Files under a folder with sizes and modification times, for comparing trees.
std::string FileTimes(const std::string& dir) {
  // The cd makes every path relative, so two trees under different roots give the same text, and
  // the sort removes the order the file system happens to return. Only regular files are printed,
  // so folder times are not compared.
  return test::Run("cd " + Quote(dir) + " && find . -type f -printf '%p %s %T@\\n' | sort").out;
}

// One line of the listing, its five tab-separated columns kept as text. The tests read attributes
// "16" as a folder and "32" as a file.
struct KdriveRow {
  std::string name, packed, size, attributes, time;
};
// Standard error is dropped, so messages never mix with the rows. A caller that passes no exitCode
// notices a failed listing only through missing or wrong rows.
std::vector<KdriveRow> KdriveList(const std::string& archive, int* exitCode = nullptr) {
  auto r = test::Run(Kdrive() + " list " + Quote(archive) + " 2>/dev/null");
  if (exitCode) *exitCode = r.exitCode;
  std::vector<KdriveRow> rows;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    KdriveRow row;
    std::istringstream f(line);
    std::getline(f, row.name, '\t');
    std::getline(f, row.packed, '\t');
    std::getline(f, row.size, '\t');
    std::getline(f, row.attributes, '\t');
    // No tab delimiter here: the last column takes the rest of the line, spaces between date and
    // time included.
    std::getline(f, row.time);
    rows.push_back(row);
  }
  return rows;
}

// Each test gets a fresh temporary folder with the source tree in src, and places its archives and
// extracted trees beside it. The peer tools run inside src so that the names they record are
// relative.
class LegacyExtract : public ::testing::Test {
 protected:
  void SetUp() override { test::MakeSourceTree(dir_ / "src"); }
  // An LZH and an ARJ archive of d1/d2/deep.txt, made by jlha and arj.
  std::vector<std::string> DeepArchives(const std::string& stem) {
    // In jlha's "a2o7" the 2 is the header level and o7 the method. The checks are EXPECT because
    // a fatal assertion cannot be used in a function that returns a value, so the paths come back
    // even when a tool failed.
    std::string lzh = dir_ / (stem + ".lzh"), arj = dir_ / (stem + ".arj");
    EXPECT_EQ(test::Run("jlha a2o7 " + Quote(lzh) + " d1/d2/deep.txt", dir_ / "src").exitCode, 0);
    EXPECT_EQ(test::Run("arj a -y -m1 " + Quote(arj) + " d1/d2/deep.txt", dir_ / "src").exitCode, 0);
    return {lzh, arj};
  }
  // diff -r covers names, contents and folders present on one side only, but not times, which is
  // why FileTimes is compared as well.
  void Compare(const std::string& ours, const std::string& theirs) {
    EXPECT_EQ(test::Run("diff -r " + Quote(ours) + " " + Quote(theirs)).exitCode, 0);
    EXPECT_EQ(FileTimes(ours), FileTimes(theirs));
  }
  // DOS times in archive headers carry no zone, so the writers, the peer extractors and kdrive
  // must all run under one zone. It is set before SetUp builds the tree.
  test::ScopedEnv tz_{"TZ", "Asia/Seoul"};
  test::TempDir dir_;
};

// The level is a string because it is pasted straight into the jlha command. Each level becomes a
// test of its own.
class LzhLevel : public LegacyExtract, public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(HeaderLevels, LzhLevel, ::testing::Values("0", "1", "2"));

TEST_P(LzhLevel, MatchesLhasa) {
  const char* level = GetParam();
  {
    for (const char* method : {"o5", "o6", "o7", "z"}) {
      SCOPED_TRACE(std::string("level ") + level + " " + method);
      // Level "0" and method "o5" give the tag "0o5", hence the command "jlha a0o5", the archive
      // t0o5.lzh and the output folders k0o5 and l0o5. The tag keeps the rounds apart in the
      // shared folder.
      std::string tag = std::string(level) + method;
      std::string archive = dir_ / ("t" + tag + ".lzh");
      ASSERT_EQ(test::Run("jlha a" + tag + " " + Quote(archive) + " top.txt empty.txt exact.bin d1", dir_ / "src").exitCode, 0);
      auto expected = test::LhasaList(archive);
      // Folder entries are listed as folders; the files as lhasa lists them.
      std::vector<KdriveRow> rows;
      std::string folders;
      for (const KdriveRow& row : KdriveList(archive)) {
        if (row.attributes == "16")
          folders += test::Slashes(row.name) + "\n";
        else
          rows.push_back(row);
      }
      // This compares order too: kdrive has to list a parent before its subfolder, as the sorted
      // find does, with d1 ahead of d1/d2.
      EXPECT_EQ(folders, test::Run("find d1 -type d | sort", dir_ / "src").out);
      // Fatal, since the loop indexes expected by the position in rows.
      ASSERT_EQ(rows.size(), expected.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(test::Slashes(rows[i].name), expected[i].name);
        EXPECT_EQ(rows[i].packed, std::to_string(expected[i].packed));
        EXPECT_EQ(rows[i].size, std::to_string(expected[i].size));
        EXPECT_EQ(rows[i].attributes, "32");
        EXPECT_EQ(rows[i].time, "2021-06-15 10:20:30");
      }
      std::string ours = dir_ / ("k" + tag), theirs = dir_ / ("l" + tag);
      ASSERT_EQ(test::Run("mkdir -p " + Quote(theirs) + " && lhasa -xqw=" + Quote(theirs) + " " + Quote(archive)).exitCode, 0);
      auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(ours));
      EXPECT_EQ(r.exitCode, 0) << r.out;
      Compare(ours, theirs);
    }
  }
}

// Makes one archive per arj method and compares kdrive's listing with known values and its
// extraction with arj's own. The tree is extended first with an empty folder and a file whose name
// is cp949 bytes.
TEST_F(LegacyExtract, ArjMatchesArj) {
  std::string src = dir_ / "src";
  test::Run("mkdir -p emptydir && touch -d '2021-06-15 10:20:30' * d1 d1/d2", src);
  test::WriteFile(src + "/\xC7\xD1\xB1\xDB.txt", "cp949\n");
  // The new file was written after the first touch and would otherwise carry the current time, so
  // the text files are dated again.
  test::Run("touch -d '2021-06-15 10:20:30' *.txt", src);
  for (const char* method : {"0", "1", "2", "3"}) {
    SCOPED_TRACE(std::string("-m") + method);
    std::string archive = dir_ / (std::string("m") + method + ".arj");
    // The inner quotes keep the shell from expanding the star; arj matches it itself while
    // recursing with -r.
    ASSERT_EQ(test::Run(std::string("arj a -y -r -a1 -m") + method + " " + Quote(archive) + " '*'", src).exitCode, 0);
    auto rows = KdriveList(archive);
    ASSERT_EQ(rows.size(), 9u);  // six files and three folders
    bool sawKorean = false, sawFolder = false;
    for (const auto& row : rows) {
      sawKorean |= row.name == "한글.txt";
      if (row.name == "emptydir") {
        sawFolder = true;
        EXPECT_EQ(row.attributes, "16");
      }
      if (row.name == "top.txt") {
        EXPECT_EQ(row.time, "2021-06-15 10:20:30");
      }
    }
    EXPECT_TRUE(sawKorean && sawFolder);
    std::string ours = dir_ / (std::string("k") + method), theirs = dir_ / (std::string("a") + method);
    ASSERT_EQ(test::Run("mkdir -p " + Quote(theirs) + " && arj x -y " + Quote(archive) + " " + Quote(theirs + "/")).exitCode, 0);
    // arj writes the name's bytes; ours are the cp949 name decoded to UTF-8.
    test::Run("mv \xC7\xD1\xB1\xDB.txt 한글.txt", theirs);
    auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Checked on its own because the comparison would also pass if both tools had left the empty
    // folder out.
    EXPECT_TRUE(std::filesystem::is_directory(ours + "/emptydir"));
    Compare(ours, theirs);
  }
}

TEST_F(LegacyExtract, LegacyNamesDecodeWithTheCodePage) {
  std::string archive = dir_ / "names.lzh";
  // The first name is cp949 and not valid UTF-8; the second is valid UTF-8 on its own. Read as
  // cp949, the second name's bytes ED 95 9C become a question mark for ED and one syllable for the
  // pair 95 9C, which is the odd name expected below.
  test::WriteFile(archive, test::StoredLzh({{"\xC7\xD1\xB1\xDB.txt", "a"}, {"utf8-\xED\x95\x9C.txt", "b"}}));
  auto rows = KdriveList(archive);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "한글.txt");
  // One archive, one reading: a name that is not UTF-8 makes every name the code page's.
  EXPECT_EQ(rows[1].name, "utf8-?\xEB\xB8\xB3.txt");
  std::string out = dir_ / "names";
  EXPECT_EQ(test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(out)).exitCode, 0);
  EXPECT_EQ(test::ReadFile(out + "/한글.txt"), "a");
  // A kana in the archive's path: Shift-JIS names, for that archive only.
  std::string kana = dir_ / "テスト.lzh";
  // The member name is three Shift-JIS pairs, 83 65, 83 58 and 83 67, one for each kana of the
  // archive's own file name.
  test::WriteFile(kana, test::StoredLzh({{"\x83\x65\x83\x58\x83\x67.txt", "k"}}));
  rows = KdriveList(kana);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "テスト.txt");
  std::string kanaOut = dir_ / "kana";
  EXPECT_EQ(test::Run(Kdrive() + " extract " + Quote(kana) + " " + Quote(kanaOut)).exitCode, 0);
  EXPECT_EQ(test::ReadFile(kanaOut + "/テスト.txt"), "k");
}

TEST_F(LegacyExtract, TraversalNamesStayInsideTheTarget) {
  std::vector<std::pair<std::string, std::string>> members;
  // StoredLzh keeps the header size in one byte and uses 22 bytes besides the name, so a name
  // added to this list must stay within 233 bytes for the LZH half.
  for (const auto& n : test::TraversalNames()) members.push_back({n, "escape"});
  members.push_back({"plain.txt", "plain"});
  {
    // Each format gets its own sandbox, so files left by one run cannot affect the checks of the
    // other.
    test::TempDir sandbox;
    std::string archive = sandbox / "t.lzh";
    test::WriteFile(archive, test::StoredLzh(members));
    test::ExpectNoEscape(sandbox.path(), archive);
    test::ExpectSymlinkNotFollowed(sandbox.path(), archive, "plain.txt");
  }
  {
    test::TempDir sandbox;
    std::string archive = sandbox / "t.arj";
    test::WriteFile(archive, test::StoredArj(members));
    test::ExpectNoEscape(sandbox.path(), archive);
    test::ExpectSymlinkNotFollowed(sandbox.path(), archive, "plain.txt");
  }
}

TEST_F(LegacyExtract, DamagedArchivesEndWithAMessage) {
  for (const std::string& archive : DeepArchives("d")) {
    SCOPED_TRACE(archive);
    std::string bytes = test::ReadFile(archive);
    // One spot lies in the middle and one near the end. The second leaves 40 bytes, enough for the
    // 16 that are changed; an archive under 40 bytes would make the subtraction wrap.
    for (size_t at : {bytes.size() / 2, bytes.size() - 40}) {
      // Every round starts from the undamaged bytes in memory, since the file on disk is
      // overwritten. Inverting guarantees that each of the 16 bytes really changes.
      std::string bad = bytes;
      for (size_t k = at; k < at + 16; ++k) bad[k] = static_cast<char>(~bad[k]);
      test::WriteFile(archive, bad);
      ScriptedExtractHost host;
      CExtractProgressDialog dlg(&host);
      std::string target = dir_ / "damaged";
      // The three lists run in parallel: name, path and target of one archive share an index.
      dlg.m_arrArchiveNames = {std::filesystem::path(archive).filename().string()};
      dlg.m_arrArchivePaths = {archive};
      dlg.m_arrTargetFolders = {target};
      dlg.m_bOpenFolder = false;
      dlg.RunToEnd();
      EXPECT_TRUE(dlg.Job().RunFailed());
      EXPECT_FALSE(host.messages.empty());
      // All rounds extract to the same target, so a damaged file left behind by any of them would
      // be seen here.
      EXPECT_FALSE(std::filesystem::exists(target + "/d1/d2/deep.txt"));
    }
  }
}

// A first header that fails its check is damage, said as such, as bsdtar calls it an
// invalid header: never a silent exit 0 with what the scan found behind it.
TEST_F(LegacyExtract, AHeaderThatFailsItsCheckIsDamage) {
  for (const char* level : {"0", "1", "2"}) {
    SCOPED_TRACE(level);
    const std::string archive = dir_ / (std::string("h") + level + ".lzh");
    ASSERT_EQ(test::Run(std::string("jlha a") + level + "o5 " + Quote(archive) + " top.txt d1/d2/deep.txt", dir_ / "src").exitCode, 0);
    std::string bytes = test::ReadFile(archive);
    // top.txt is added first, so the first match is the name inside the first header. The
    // replacement has the same length and leaves every offset intact, but turns 0x74 into 0x54,
    // which lowers a byte sum by 32 and also changes a CRC.
    size_t name = bytes.find("top.txt");
    ASSERT_NE(name, std::string::npos);
    bytes[name] = 'T';  // the name still reads; the header's check does not
    test::WriteFile(archive, bytes);
    EXPECT_NE(test::Run("bsdtar -tf " + Quote(archive)).exitCode, 0);
    int listed = 0;
    KdriveList(archive, &listed);
    EXPECT_EQ(listed, 1);
    const std::string out = dir_ / (std::string("out") + level);
    auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(out));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("invalid LZH header where a member was due"), std::string::npos) << r.out;
    // Neither spelling may appear: the member must not be written under the altered name or the
    // original one.
    EXPECT_FALSE(std::filesystem::exists(out + "/Top.txt"));
    EXPECT_FALSE(std::filesystem::exists(out + "/top.txt"));
  }
}

TEST_F(LegacyExtract, ArchivesCutToTheirFirstBytesDoNotList) {
  for (const std::string& archive : DeepArchives("c")) {
    SCOPED_TRACE(archive);
    // Ten bytes keep the format's signature but end inside the first header: the level-2 LZH stops
    // within the packed size, and the ARJ six bytes into its main header.
    test::WriteFile(archive, test::ReadFile(archive).substr(0, 10));
    int exitCode = 0;
    KdriveList(archive, &exitCode);
    EXPECT_NE(exitCode, 0);
  }
}

TEST_F(LegacyExtract, OlderLzhMethodsAreRefusedWithAMessage) {
  std::string archive = dir_ / "lh1.lzh";
  ASSERT_EQ(test::Run("jlha a2o5 " + Quote(archive) + " top.txt d1/d2/deep.txt", dir_ / "src").exitCode, 0);
  std::string bytes = test::ReadFile(archive);
  // The match has to be d1/d2/deep.txt's header. The checks below want one entry written and no d1
  // folder, which holds only if top.txt carries another method tag or comes later.
  size_t at = bytes.find("-lh5-");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 3] = '1';
  // The level-2 header's own CRC (extended header 0), taken with the field zero, set again.
  const size_t head = at - 2, size = uint8_t(bytes[head]) | uint8_t(bytes[head + 1]) << 8;
  auto le16 = [&](size_t p) { return size_t(uint8_t(bytes[p]) | uint8_t(bytes[p + 1]) << 8); };
  // Offset 24 of a level-2 header holds the size of the first extended header, which starts at 26.
  // Each size counts the type byte, the data and the two trailing bytes that give the next size.
  // With a size of 5, the next header starts at ext + 5 and its size sits at ext + 3; zero ends
  // the chain.
  for (size_t ext = head + 26, extSize = le16(head + 24); extSize; ext += extSize, extSize = le16(ext - 2)) {
    if (bytes[ext] != 0) continue;
    bytes[ext + 1] = bytes[ext + 2] = 0;
    const uint16_t crc = test::Crc16(bytes.substr(head, size));
    bytes[ext + 1] = char(crc & 0xFF);
    bytes[ext + 2] = char(crc >> 8);
    break;
  }
  test::WriteFile(archive, bytes);
  auto rows = KdriveList(archive);
  ASSERT_EQ(rows.size(), 2u);  // still listed
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  std::string target = dir_ / "lh1";
  dlg.m_arrArchiveNames = {"lh1.lzh"};
  dlg.m_arrArchivePaths = {archive};
  dlg.m_arrTargetFolders = {target};
  dlg.m_bOpenFolder = false;
  dlg.RunToEnd();
  // The run counts as failed although the other member was extracted, and the refusal gives
  // exactly one message.
  EXPECT_TRUE(dlg.Job().RunFailed());
  EXPECT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(dlg.Job().EntriesWritten(), 1);
  // Refused before any output: not even its folder is made.
  EXPECT_FALSE(std::filesystem::exists(target + "/d1"));
}

TEST_F(LegacyExtract, OverwriteQuestionAndSelection) {
  std::string archive = dir_ / "sel.lzh";
  ASSERT_EQ(test::Run("jlha a2o5 " + Quote(archive) + " top.txt empty.txt d1", dir_ / "src").exitCode, 0);
  std::string target = dir_ / "sel";
  std::filesystem::create_directories(target);
  test::WriteFile(target + "/empty.txt", "existing");
  ScriptedExtractHost host;
  host.overwriteAnswers.push_back({false, false, false});
  CExtractProgressDialog dlg(&host);
  dlg.m_arrArchiveNames = {"sel.lzh"};
  dlg.m_arrArchivePaths = {archive};
  dlg.m_arrTargetFolders = {target};
  dlg.m_bOpenFolder = false;
  dlg.m_bSelectedOnly = true;
  // The second name has a leading backslash and backslash separators, yet it must select the
  // member d1/d2/deep.txt.
  dlg.m_arrSelectedNames = {"empty.txt", "\\d1\\d2\\deep.txt"};
  dlg.RunToEnd();
  // Only empty.txt already exists, so deep.txt raises no question. The scripted answer leaves the
  // old file alone: overwriting it with the empty member would have made it read as nothing.
  ASSERT_EQ(host.overwriteQuestions.size(), 1u);  // asked for the empty member too
  EXPECT_EQ(test::ReadFile(target + "/empty.txt"), "existing");
  EXPECT_TRUE(std::filesystem::exists(target + "/d1/d2/deep.txt"));
  EXPECT_FALSE(std::filesystem::exists(target + "/top.txt"));
}

}  // namespace
