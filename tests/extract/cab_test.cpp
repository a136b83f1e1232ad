#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "extract/cab_extract_dialog.h"
#include "platform/fs.h"
#include "formats/cab_reader.h"
#include "tests/extract/scripted_host.h"
#include "tests/extract/traversal_suite.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }
std::string Gen() { return test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/make_cab_set.py"); }

// "size date time name" lines as cabextract -l prints them, from our listing.
std::string OurListing(const std::string& cab) {
  auto r = test::Run(Kdrive() + " list " + Quote(cab));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::istringstream in(r.out);
  std::string line, out;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    std::string part;
    while (std::getline(ls, part, '\t')) f.push_back(part);
    std::string name = f[0].substr(1);  // listed with a leading backslash
    for (char& c : name)
      if (c == '\\') c = '/';
    const std::string& t = f[4];  // YYYY-MM-DD HH:MM:SS
    out += f[2] + " " + t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4) + " " + t.substr(11) + " " +
           name + "\n";
  }
  return out;
}

std::string OracleListing(const std::string& cab) {
  return test::Run("cabextract -l " + Quote(cab) + " | awk -F' [|] ' '/\\|/ && $1 !~ /File size/ "
                   "{gsub(/ /, \"\", $1); print $1 \" \" $2 \" \" $3}'")
      .out;
}

struct CabRun {
  ScriptedExtractHost host;
  CCabExtractDialog dlg{&host};
  CabRun(const std::string& cab, const std::string& target) {
    dlg.m_arrArchiveNames = {std::filesystem::path(cab).filename().string()};
    dlg.m_arrArchivePaths = {cab};
    dlg.m_arrTargetFolders = {target};
    dlg.m_bOpenFolder = false;
  }
};

}  // namespace

TEST(Cab, ToolMadeCabinetsListAndExtractLikeCabextract) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/setup.inf", "[setup]\n");
  test::WriteFile(src + "/docs/readme.txt", test::RandomBytes(50000, 1));
  test::WriteFile(src + "/docs/deep/ro.txt", "read only\n");
  chmod((src + "/docs/deep/ro.txt").c_str(), 0444);
  for (const char* flags : {"-c", "-cz"}) {
    std::string cab = dir / (std::string("t") + flags + ".cab");
    ASSERT_EQ(test::Run("gcab " + std::string(flags) + " " + Quote(cab) + " setup.inf docs/readme.txt docs/deep/ro.txt", src).exitCode, 0);
    EXPECT_EQ(OurListing(cab), OracleListing(cab)) << flags;
    std::string ours = cab + ".ours", ref = cab + ".ref";
    auto r = test::Run(Kdrive() + " extract " + Quote(cab) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(test::Run("cabextract -q -d " + Quote(ref) + " " + Quote(cab)).exitCode, 0);
    EXPECT_EQ(test::Run("diff -r " + Quote(ours) + " " + Quote(ref)).out, "") << flags;
    std::string times = " -type f -printf '%P %T@\\n' | sort";
    EXPECT_EQ(test::Run("find " + Quote(ours) + times).out, test::Run("find " + Quote(ref) + times).out);
  }
}

TEST(Cab, SpannedSetYieldsEveryFileOnce) {
  test::TempDir dir;
  ASSERT_EQ(test::Run(Gen() + " " + Quote(dir.path()) + " set 3").exitCode, 0);
  EXPECT_EQ(OurListing(dir / "set1.cab"), OracleListing(dir / "set1.cab"));
  CabRun run(dir / "set1.cab", dir / "ours");
  run.dlg.RunToEnd();
  EXPECT_TRUE(run.host.messages.empty());
  EXPECT_EQ(run.dlg.EntriesWritten(), 9);
  ASSERT_EQ(test::Run("cabextract -q -d " + Quote(dir / "ref") + " " + Quote(dir / "set1.cab")).exitCode, 0);
  EXPECT_EQ(test::Run("diff -r " + Quote(dir / "ours") + " " + Quote(dir / "ref")).out, "");

  std::filesystem::rename(dir / "set2.cab", dir / "moved.bin");
  CabRun broken(dir / "set1.cab", dir / "broken");
  broken.dlg.RunToEnd();
  EXPECT_EQ(broken.host.messages, std::vector<std::string>{"지원되지 않는 파일 형식입니다."});
  EXPECT_TRUE(broken.dlg.RunFailed());
  EXPECT_EQ(test::Run("cd " + Quote(dir / "broken") + " && find . -type f | sort").out, "./dir0/f0.txt\n./dir1/f1.txt\n");
}

TEST(Cab, OverwriteAnswersAndSelection) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/a.txt", "new a");
  test::WriteFile(src + "/b.txt", "new b");
  test::WriteFile(src + "/c.txt", "new c");
  std::string cab = dir / "t.cab";
  ASSERT_EQ(test::Run("gcab -cz " + Quote(cab) + " a.txt b.txt c.txt", src).exitCode, 0);
  std::string target = dir / "out";
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) test::WriteFile(target + "/" + f, "old");
  {
    CabRun run(cab, target);
    run.host.overwriteAnswers = {{false, false, false}, {false, false, true}};  // No, then Cancel
    run.dlg.RunToEnd();
    EXPECT_EQ(run.host.overwriteQuestions.size(), 2u);
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(test::ReadFile(target + "/" + f), "old") << f;
  }
  {
    CabRun run(cab, dir / "sel");
    run.dlg.m_bSelectedOnly = true;
    run.dlg.m_arrSelectedNames = {"\\b.txt"};
    run.dlg.RunToEnd();
    EXPECT_EQ(test::Run("ls " + Quote(dir / "sel")).out, "b.txt\n");
  }
}

TEST(Cab, ErrorTextsAndTrackerLimit) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{0, "No error"}, {1, "Cabinet file (or part of splitted CAB) not found"}, {2, "Not a cabinet"},
               {3, "Unknown cabinet version"}, {4, "Corrupt cabinet"}, {5, "Memory allocation failed"},
               {6, "Unknown compression type"}, {7, "Failure decompressing data"},
               {8, "Failure writing to target file"}, {9, "Cabinets in set have different RESERVE sizes"},
               {10, "Cabinet returned on fdintNEXT_CABINET is incorrect"}, {11, "User aborted"},
               {1000, "Could not load Cabinet.dll"}, {12, "Unknown error"}};
  for (const auto& c : cases) EXPECT_STREQ(cab::ErrorText(c.code), c.text);

  CCabReadTracker t;
  for (int fd = 1; fd <= CCabReadTracker::kCapacity; ++fd) t.Set(fd, fd * 10);
  EXPECT_THROW(t.Set(1000, 0), std::overflow_error);
  t.Set(50, 7);  // an existing descriptor still updates
  t.RemoveAt(2);
  EXPECT_EQ(t.Count(), CCabReadTracker::kCapacity - 1);
  EXPECT_EQ(t.GetPosition(3), 30);
  EXPECT_EQ(t.GetPosition(50), 7);
  EXPECT_EQ(t.GetPosition(2), -1);
  EXPECT_THROW(t.Get(500), std::out_of_range);
  t.Update(0, 5);
  t.Update(-1, 5);
  EXPECT_FALSE(t.IsTracked(0));

  // A file that is not a cabinet fails with the library's own code.
  test::TempDir dir;
  test::WriteFile(dir / "x.cab", "MSCX not a cabinet at all, not even close to one");
  CabRun run(dir / "x.cab", dir / "o");
  run.dlg.RunToEnd();
  const char* text = nullptr;
  int type = 0;
  EXPECT_EQ(run.dlg.GetErrorText(&text, &type), 2);
  EXPECT_STREQ(text, "Not a cabinet");
  EXPECT_EQ(run.host.messages.size(), 1u);
}

TEST(Cab, TruncatedAndDamagedCabinetsFailCleanly) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/a.bin", test::RandomBytes(40000, 9));
  test::WriteFile(src + "/b.txt", std::string(30000, 'b'));
  std::string cab = dir / "t.cab";
  ASSERT_EQ(test::Run("gcab -cz " + Quote(cab) + " a.bin b.txt", src).exitCode, 0);
  std::string bytes = test::ReadFile(cab);
  for (size_t cut : {size_t(10), size_t(40), size_t(100), bytes.size() / 2, bytes.size() - 3}) {
    std::string p = dir / ("cut" + std::to_string(cut) + ".cab");
    test::WriteFile(p, bytes.substr(0, cut));
    auto r = test::Run(Kdrive() + " extract " + Quote(p) + " " + Quote(p + ".out"));
    EXPECT_EQ(r.exitCode, 1) << cut << "\n" << r.out;
    auto l = test::Run(Kdrive() + " list " + Quote(p));
    EXPECT_TRUE(l.exitCode == 0 || l.exitCode == 1) << l.out;
  }
  for (size_t at = 60; at < bytes.size(); at += bytes.size() / 9) {
    std::string damaged = bytes;
    damaged[at] = char(damaged[at] ^ 0x77);
    std::string p = dir / ("flip" + std::to_string(at) + ".cab");
    test::WriteFile(p, damaged);
    auto r = test::Run(Kdrive() + " extract " + Quote(p) + " " + Quote(p + ".out"));
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.out;
    // Nothing half-written is left behind.
    EXPECT_EQ(test::Run("find " + Quote(p + ".out") + " -name '.kestrel-part-*' 2>/dev/null").out, "");
  }
}

TEST(Cab, TraversalEntriesStayInsideTheTarget) {
  test::TempDir dir;
  std::string cab = dir / "evil.cab";
  ASSERT_EQ(test::Run(Gen() + " single " + Quote(cab) + " ../x=1 'a/../../x=2' '..\\x=3' /etc/x=4 good=5 "
                      "'../../x/y=6'").exitCode,
            0);
  auto cabDialog = [](IExtractHost* host) -> std::unique_ptr<CExtractProgressDialog> {
    return std::make_unique<CCabExtractDialog>(host);
  };
  test::ExpectNoEscape(dir.path(), cab, 4, cabDialog);
  test::ExpectSymlinkNotFollowed(dir.path(), cab, "good", cabDialog);
}
