// Zoo through the document and the extraction engine, on archives from the fixture generator.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "extract/output/damaged_text.h"
#include "extract/extract_dialog.h"
#include "platform/fs.h"
#include "tests/extract/scripted_host.h"
#include "tests/extract/traversal_suite.h"
#include "tests/formats/zoo_fixture.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;
using test::ZooFixtureEntry;

namespace {

// Reads zoo archives written by the fixture generator in two ways: through the kdrive program, run
// as a child process with its list and extract commands, and in this process through
// CExtractProgressDialog with a scripted host. The host hands out overwrite answers and keeps the
// questions and messages for the test to check. Several tests share one entry list, so its order
// and sizes are built into their expected values.
std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }

// The values are positional, and the order matters to the overwrite test. NEWER.TXT is neither
// listed nor written, while GONE.TXT is marked deleted yet still comes out, so a full run writes
// four of the five entries. The text repeats every 97 lines and comes to 35690 bytes.
std::vector<ZooFixtureEntry> Sample() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "zoo line " + std::to_string(i % 97) + "\n";
  return {{"READ.ME", "stored\n"}, {"EMPTY.TXT", ""}, {"TEXT.LZD", text, 1}, {"NEWER.TXT", "x", 0, "", 2, 2},
          {"GONE.TXT", "deleted but here\n", 1, "", 2, 0, 1}};
}

// The host is declared before the dialog, which is given its address, because members are built in
// that order. Nothing runs until RunToEnd, so a test can still set answers or a selection after
// construction.
struct ZooRun {
  ScriptedExtractHost host;
  CExtractProgressDialog dlg{&host};
  ZooRun(const std::string& archive, const std::string& target) {
    dlg.m_arrArchiveNames = {std::filesystem::path(archive).filename().string()};
    dlg.m_arrArchivePaths = {archive};
    dlg.m_arrTargetFolders = {target};
    dlg.m_bOpenFolder = false;
  }
};

TEST(ZooExtract, ListsAndExtractsWithDosTimes) {
  // The epoch value expected below is right only in this zone: 10:20:30 at UTC+9 is 01:20:30 UTC.
  // It is set before the program starts, so that the child process inherits it.
  test::ScopedEnv tz("TZ", "Asia/Seoul");
  test::TempDir dir;
  std::string archive = dir / "s.zoo";
  test::MakeZoo(archive, Sample());
  auto list = test::Run(Kdrive() + " list " + Quote(archive));
  ASSERT_EQ(list.exitCode, 0) << list.out;
  EXPECT_NE(list.out.find("READ.ME\t7\t7\t32\t2021-06-15 10:20:30\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("GONE.TXT\t"), std::string::npos);
  EXPECT_EQ(list.out.find("NEWER.TXT"), std::string::npos);
  std::string out = dir / "out";
  auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(out));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const auto& e : Sample()) {
    if (e.name == "NEWER.TXT") {
      EXPECT_FALSE(std::filesystem::exists(out + "/" + e.name));
      continue;
    }
    EXPECT_TRUE(test::ReadFile(out + "/" + e.name) == e.data) << e.name;
    // 2021-06-15 10:20:30 in Seoul.
    EXPECT_EQ(fs::ModTime(out + "/" + e.name).value_or(0), 1623720030) << e.name;
  }
}

TEST(ZooExtract, AsksBeforeReplacingEveryExistingFile) {
  test::TempDir dir;
  std::string archive = dir / "s.zoo";
  test::MakeZoo(archive, Sample());
  std::string target = dir / "t";
  std::filesystem::create_directories(target);
  test::WriteFile(target + "/EMPTY.TXT", "keep");
  test::WriteFile(target + "/READ.ME", "keep");
  ZooRun run(archive, target);
  // Answers are used in archive order, not in the order the files were created above: the first
  // goes to READ.ME, which keeps its text, and the second, which starts with true, replaces
  // EMPTY.TXT.
  run.host.overwriteAnswers = {{false, false, false}, {true, false, false}};
  run.dlg.RunToEnd();
  ASSERT_EQ(run.host.overwriteQuestions.size(), 2u);
  EXPECT_EQ(test::ReadFile(target + "/READ.ME"), "keep");
  EXPECT_EQ(test::ReadFile(target + "/EMPTY.TXT"), "");
  // A selected name with a leading backslash still matches.
  ZooRun sel(archive, dir / "sel");
  sel.dlg.m_bSelectedOnly = true;
  sel.dlg.m_arrSelectedNames = {"\\TEXT.LZD"};
  sel.dlg.RunToEnd();
  EXPECT_TRUE(std::filesystem::exists(dir / "sel/TEXT.LZD"));
  EXPECT_FALSE(std::filesystem::exists(dir / "sel/READ.ME"));
}

// Pauses the run at its first file and resumes it from another thread a little later.
class PausingHost : public ScriptedExtractHost {
 public:
  CExtractProgressDialog* dlg = nullptr;
  std::thread resumer;
  void SetStatus(const std::string&) override {
    // A thread stays joinable after its function ends until join is called, so only the first
    // status pauses the run.
    if (resumer.joinable()) return;
    // The pause comes before the thread starts, otherwise the resume could happen first and leave
    // the run paused.
    dlg->SetPaused(true);
    resumer = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      dlg->SetPaused(false);
    });
  }
};

TEST(ZooExtract, APauseHoldsTheRun) {
  test::TempDir dir;
  std::string archive = dir / "s.zoo";
  test::MakeZoo(archive, Sample());
  PausingHost host;
  CExtractProgressDialog dlg(&host);
  host.dlg = &dlg;
  dlg.m_arrArchiveNames = {"s.zoo"};
  dlg.m_arrArchivePaths = {archive};
  dlg.m_arrTargetFolders = {dir / "t"};
  dlg.m_bOpenFolder = false;
  dlg.RunToEnd();
  // The thread uses the dialog, so it must end before the dialog goes out of scope. Destroying a
  // std::thread that is still joinable would end the program.
  host.resumer.join();
  EXPECT_FALSE(dlg.Job().RunFailed());
  EXPECT_EQ(dlg.Job().EntriesWritten(), 4);
}

// Flips `count` bytes from `offset` after the name field of entry `name`'s directory entry.
void Damage(const std::string& archive, const std::string& name, size_t offset, size_t count) {
  std::string bytes = test::ReadFile(archive);
  size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  // The name field takes 13 bytes, so offset 40 with count 20 inverts the bytes from at + 53 to at
  // + 72. Inversion changes each byte whatever it held. The range must lie inside the archive.
  for (size_t k = at + 13 + offset; k < at + 13 + offset + count; ++k) bytes[k] = static_cast<char>(~bytes[k]);
  test::WriteFile(archive, bytes);
}

TEST(ZooExtract, DamagedEntriesAreReportedOnce) {
  // The damaged entry is not written, the others are, and the damaged-archive message comes once.
  struct Case {
    const char* what;
    const char* entry;
    size_t offset, count;
    // An entry placed after the damaged one, which shows that the run went on past it.
    const char* written;
  } cases[] = {
      {"LZD codes", "TEXT.LZD", 40, 20, "GONE.TXT"},
      {"stored byte caught by the CRC-16", "READ.ME", 2, 1, "TEXT.LZD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::string archive = dir / "bad.zoo";
    test::MakeZoo(archive, Sample());
    Damage(archive, c.entry, c.offset, c.count);
    ZooRun run(archive, dir / "t");
    run.dlg.RunToEnd();
    EXPECT_TRUE(run.dlg.Job().RunFailed());
    // Once, naming the member it cost.
    EXPECT_EQ(run.host.messages, std::vector<std::string>{std::string(kDamagedArchiveText) + "\n  " + c.entry + " (damaged data)"});
    EXPECT_FALSE(std::filesystem::exists(dir / "t/" + c.entry));
    EXPECT_TRUE(std::filesystem::exists(dir / "t/" + c.written));
  }
}

TEST(ZooExtract, InputWithoutEntriesFailsTheRun) {
  test::TempDir dir;
  std::string archive = dir / "none.zoo";
  test::WriteFile(archive, "ZOO but nothing else");
  ZooRun none(archive, dir / "n");
  none.dlg.RunToEnd();
  EXPECT_TRUE(none.dlg.Job().RunFailed());
  EXPECT_FALSE(none.host.messages.empty());
}

TEST(ZooExtract, NamesStayInTheAnsiCodePageWhateverThePath) {
  // A kana in the path switches LZH, zip and 7z names to code page 932, never zoo's.
  test::TempDir dir;
  // The two bytes are 한 in code page 949. The archive is built under a plain path and renamed
  // afterwards, so the generator never meets the kana.
  test::MakeZoo(dir / "k.zoo", {{"\xC7\xD1.TXT", "k"}});
  std::string archive = dir / "テスト.zoo";
  std::filesystem::rename(dir / "k.zoo", archive);
  auto list = test::Run(Kdrive() + " list " + Quote(archive));
  ASSERT_EQ(list.exitCode, 0) << list.out;
  EXPECT_EQ(list.out.rfind("한.TXT\t", 0), 0u) << list.out;
  std::string out = dir / "out";
  ASSERT_EQ(test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(out)).exitCode, 0);
  EXPECT_EQ(test::ReadFile(out + "/한.TXT"), "k");
}

TEST(ZooExtract, TraversalNamesStayInsideTheTarget) {
  test::TempDir sandbox;
  std::vector<ZooFixtureEntry> entries;
  for (const auto& n : test::TraversalNames()) entries.push_back({n, "escape"});
  entries.push_back({"plain.txt", "plain"});
  std::string archive = sandbox / "t.zoo";
  test::MakeZoo(archive, entries);
  // The generator's side files must not count as escapes.
  test::Run("rm -f t.zoo.*", sandbox.path());
  test::ExpectNoEscape(sandbox.path(), archive);
  test::ExpectSymlinkNotFollowed(sandbox.path(), archive, "plain.txt");
}

}  // namespace
