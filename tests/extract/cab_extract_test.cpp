// Cabinets: listing and the extraction dialog's engine against gcab and cabextract.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "extract/cab_extract_dialog.h"
#include "platform/fs.h"
#include "readers/cab_read_tracker.h"
#include "readers/fdi_lister.h"
#include "tests/fixtures/alz_fixture.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::TempDir;

// env is pasted directly in front of the command, so a value such as "A=b " needs its trailing
// space. Standard error is merged into the output, which lets the message counts see both streams;
// it also means that a stray diagnostic breaks the exact comparison of list rows.
test::CommandResult Kdrive(const std::string& args, const std::string& env = "") {
  return test::Run(env + test::Quote(test::BuildDir() + "/tests/kdrive") + " " + args + " 2>&1");
}

// An advance of one character per hit lets overlapping matches count, and a text without the
// pattern gives 0.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// kdrive's rows from `cabextract -l`: "\" + the stored name, sizes, the local DOS time.
std::string RowsFromCabextract(const std::string& cab) {
  // A line "90000 | 02.01.2020 03:04:06 | docs/a.bin" becomes the name \docs\a.bin, 90000 twice,
  // 32 and 2020-01-02 03:04:06, separated by tabs.
  auto r = test::Run("cabextract -l " + test::Quote(cab));
  std::string rows;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    std::string line = r.out.substr(pos, end - pos);
    // A last line without a newline leaves end at npos. substr has then already taken the rest of
    // the text, and pos is set to the end so that the loop stops.
    pos = end == std::string::npos ? r.out.size() : end + 1;
    size_t bar1 = line.find(" | "), bar2 = line.find(" | ", bar1 + 1);
    // Lines without two bars are banners or totals. The column header has bars too, so it is
    // recognised by its "File size" text.
    if (bar1 == std::string::npos || bar2 == std::string::npos || line.find("File size") != std::string::npos) continue;
    std::string size = line.substr(line.find_first_not_of(' '), bar1 - line.find_first_not_of(' '));
    std::string stamp = line.substr(bar1 + 3, bar2 - bar1 - 3);  // dd.mm.yyyy hh:mm:ss
    std::string name = line.substr(bar2 + 3);
    for (char& c : name)
      if (c == '/') c = '\\';
    // The attribute column is fixed at 32, so these rows can only match cabinets whose files
    // kdrive lists with that value; a read-only file would need another one.
    rows += "\\" + name + "\t" + size + "\t" + size + "\t32\t" + stamp.substr(6, 4) + "-" + stamp.substr(3, 2) + "-" +
            stamp.substr(0, 2) + " " + stamp.substr(11) + "\n";
  }
  return rows;
}

void MakeTree(const std::string& root) {
  test::WriteFile(root + "/setup.inf", "[setup]\n");
  test::WriteFile(root + "/docs/readme.txt", "read me\n");
  test::WriteFile(root + "/docs/deep/noise.bin", test::RandomBytes(90000, 4));
  test::WriteFile(root + "/docs/deep/text.txt", std::string(50000, 't'));
  // Files get times one hour apart, the first 1600003600. All are even seconds, which DOS times
  // with their two-second steps can hold exactly. Which file gets which time depends on the
  // directory iteration order, so tests compare with the disk or with cabextract and not with
  // fixed times.
  int64_t t = 1600000000;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (!e.is_directory()) fs::SetModTime(e.path().string(), t += 3600);
}

TEST(CabGcab, ListsAndExtractsAsCabextract) {
  if (!test::HaveTool("gcab") || !test::HaveTool("cabextract")) GTEST_SKIP() << "gcab or cabextract missing";
  // Once without compression and once with gcab's zip compression.
  for (const char* mode : {"-c", "-c -z"}) {
    TempDir dir;
    MakeTree(dir / "src");
    // gcab runs inside src so that the stored names are relative, and the cabinet lands one level
    // up.
    auto made = test::Run(std::string("gcab ") + mode + " ../t.cab setup.inf docs/readme.txt docs/deep/noise.bin docs/deep/text.txt",
                          dir / "src");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    auto list = Kdrive("list " + test::Quote(dir / "t.cab"));
    ASSERT_EQ(list.exitCode, 0) << list.out;
    EXPECT_EQ(list.out, RowsFromCabextract(dir / "t.cab")) << mode;
    // A fixed row with a known size guards against both sides agreeing on a wrong or empty list.
    EXPECT_EQ(Count(list.out, "\\docs\\deep\\noise.bin\t90000\t"), 1u) << list.out;

    auto ours = Kdrive("extract " + test::Quote(dir / "t.cab") + " " + test::Quote(dir / "ours"));
    EXPECT_EQ(ours.exitCode, 0) << ours.out;
    ASSERT_EQ(test::Run("cabextract -q -d " + test::Quote(dir / "ref") + " " + test::Quote(dir / "t.cab")).exitCode, 0);
    EXPECT_EQ(test::alz::ReadTree(dir / "ours"), test::alz::ReadTree(dir / "ref")) << mode;
  }
}

class CabSpanned : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(dir_ / "src");
    test::WriteFile(dir_ / "src/small.txt", "s");
    // The file is made read-only before the cabinets are built, so that the attribute is there to
    // be stored; the extraction test then looks for it on the output.
    chmod((dir_ / "src/docs/readme.txt").c_str(), 0444);
    auto r = test::Run(test::Quote(test::SystemPython()) + " " +
                           test::Quote(test::SourceDir() + "/tests/fixtures/cab_span_gen.py") +
                           " ../set 3 setup.inf docs/deep/noise.bin small.txt docs/deep/text.txt docs/readme.txt",
                       dir_ / "src");
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
    // missing set.
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }
  TempDir dir_;
};

// Every file once, also those crossing a boundary; cabextract agrees.
TEST_F(CabSpanned, WholeSetFromTheFirstCabinet) {
  auto list = Kdrive("list " + test::Quote(dir_ / "set1.cab"));
  ASSERT_EQ(list.exitCode, 0) << list.out;
  // A file that crosses a boundary has an entry in both cabinets, so a lister that simply joined
  // them would show it twice. The leading backslash and the closing tab make the pattern match a
  // whole name.
  for (const char* name : {"\\setup.inf\t", "\\docs\\deep\\noise.bin\t", "\\small.txt\t", "\\docs\\deep\\text.txt\t",
                           "\\docs\\readme.txt\t"})
    EXPECT_EQ(Count(list.out, name), 1u) << name << list.out;

  auto ours = Kdrive("extract " + test::Quote(dir_ / "set1.cab") + " " + test::Quote(dir_ / "ours"));
  EXPECT_EQ(ours.exitCode, 0) << ours.out;
  ASSERT_EQ(test::Run("cabextract -q -d " + test::Quote(dir_ / "ref") + " " + test::Quote(dir_ / "set1.cab")).exitCode, 0);
  auto tree = test::alz::ReadTree(dir_ / "ours");
  EXPECT_EQ(tree, test::alz::ReadTree(dir_ / "ref"));
  chmod((dir_ / "src/docs/readme.txt").c_str(), 0644);
  EXPECT_EQ(tree, test::alz::ReadTree(dir_ / "src"));
  // The read-only attribute clears the write bits.
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "ours/docs/readme.txt").c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others. Looking at the mode works even when the
  // tests run as root, for whom a trial write would succeed anyway.
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(CabSpanned, MissingSecondCabinetGivesOneMessage) {
  std::filesystem::remove(dir_ / "set2.cab");
  for (const char* cmd : {"list", "extract"}) {
    auto r = Kdrive(std::string(cmd) + " " + test::Quote(dir_ / "set1.cab") + (cmd[0] == 'e' ? " " + test::Quote(dir_ / "out") : ""));
    EXPECT_EQ(r.exitCode, 1) << cmd;
    EXPECT_EQ(Count(r.out, "지원되지 않는 파일 형식입니다."), 1u) << cmd << r.out;
  }
  // Nothing half-written: no temporary files are left.
  if (fs::Exists(dir_ / "out")) {
    // Iterating over a missing folder throws, and a run that fails early may not have created one,
    // hence the check before the loop.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "out")) {
      EXPECT_EQ(e.path().filename().string().find(".kestrel-part"), std::string::npos) << e.path();
    }
  }
}

// Answers prompts from a script; an optional gate holds the first prompt open.
class ScriptedHost : public IExtractHost {
 public:
  // Used from the front, one per prompt. Once the list is empty every further prompt gets "no", so
  // an unexpected question leaves the existing file alone.
  std::vector<std::string> answers;
  std::vector<std::string> asked, messages;
  // Guards the prompt state shared with the worker: asked, answers, hold and holding. Messages are
  // added without it, so read them only after the run has ended.
  std::mutex m;
  std::condition_variable cv;
  bool hold = false, holding = false;

  // Runs on the worker thread. It records the question, signals through holding that a prompt is
  // open, and then waits until hold is false. The wait releases the mutex, which is what lets the
  // test take it and clear hold. With hold false from the start it answers at once.
  OverwriteAnswer AskOverwrite(const OverwriteQuestion& q) override {
    std::unique_lock<std::mutex> lock(m);
    asked.push_back(q.targetPath);
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
    std::string a = answers.empty() ? "no" : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    // "yes" sets the first flag, "all" the first two and "cancel" only the third. Any other word,
    // "no" included, leaves all three false.
    return OverwriteAnswer{a == "yes" || a == "all", a == "all", a == "cancel"};
  }
  std::string AskPassword(const std::string&) override { return ""; }
  int ShowMessage(const std::string& text, const std::string&, unsigned) override {
    messages.push_back(text);
    return 1;
  }
};

class CabDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFile(dir_ / "src/a.txt", "new a");
    test::WriteFile(dir_ / "src/b.txt", "new b");
    test::WriteFile(dir_ / "src/sub/c.txt", "new c");
    // Both cabinets hold the same files, so results can be told apart only by their target folder.
    for (const char* name : {"one", "two"}) {
      auto r = test::Run(std::string("gcab -c ../") + name + ".cab a.txt b.txt sub/c.txt", dir_ / "src");
      ASSERT_EQ(r.exitCode, 0) << r.out;
    }
  }
  // The three arrays run in parallel: the same index in each describes one cabinet, so they must
  // grow together. "one" becomes one.cab with the target out-one.
  void Fill(CCabExtractDialog& dlg, std::vector<std::string> cabs) {
    for (const auto& c : cabs) {
      dlg.m_arrArchiveNames.push_back(c + ".cab");
      dlg.m_arrArchivePaths.push_back(dir_ / (c + ".cab"));
      dlg.m_arrTargetFolders.push_back(dir_ / ("out-" + c));
    }
    dlg.m_bOpenFolder = false;
  }
  TempDir dir_;
};

TEST_F(CabDialog, NoKeepsTheFileAndGoesOn) {
  // a.txt is the only output that exists beforehand, which is why exactly one prompt is expected.
  test::WriteFile(dir_ / "out-one/a.txt", "mine");
  ScriptedHost host;
  host.answers = {"no"};
  CCabExtractDialog dlg(&host);
  Fill(dlg, {"one"});
  dlg.RunToEnd();
  EXPECT_EQ(host.asked.size(), 1u);
  EXPECT_EQ(test::ReadFile(dir_ / "out-one/a.txt"), "mine");
  EXPECT_EQ(test::ReadFile(dir_ / "out-one/b.txt"), "new b");
  EXPECT_EQ(test::ReadFile(dir_ / "out-one/sub/c.txt"), "new c");
}

TEST_F(CabDialog, CancelKeepsTheFileAndEndsTheRun) {
  test::WriteFile(dir_ / "out-one/a.txt", "mine");
  ScriptedHost host;
  host.answers = {"cancel"};
  CCabExtractDialog dlg(&host);
  // The second cabinet is queued to show that cancel ends the whole run and not just the current
  // archive: its folder must not even be created.
  Fill(dlg, {"one", "two"});
  dlg.RunToEnd();
  EXPECT_EQ(test::ReadFile(dir_ / "out-one/a.txt"), "mine");
  EXPECT_FALSE(fs::Exists(dir_ / "out-one/b.txt"));
  EXPECT_FALSE(fs::Exists(dir_ / "out-two"));
}

TEST_F(CabDialog, SelectedOnlyExtractsExactlyTheSelection) {
  ScriptedHost host;
  CCabExtractDialog dlg(&host);
  Fill(dlg, {"one"});
  dlg.m_bSelectedOnly = true;
  // The leading backslash of the first name is ignored. "A.TXT" selects nothing, because the
  // comparison is case-sensitive and the file is a.txt.
  dlg.m_arrSelectedNames = {"\\sub\\c.txt", "b.txt", "A.TXT"};
  dlg.RunToEnd();
  auto tree = test::alz::ReadTree(dir_ / "out-one");
  EXPECT_EQ(tree.size(), 3u);  // b.txt, sub, sub/c.txt
  EXPECT_TRUE(tree.count("b.txt") && tree.count("sub/c.txt"));
}

TEST_F(CabDialog, TwoCabinetsEachIntoItsFolder) {
  ScriptedHost host;
  CCabExtractDialog dlg(&host);
  Fill(dlg, {"one", "two"});
  dlg.RunToEnd();
  EXPECT_FALSE(dlg.RunFailed());
  EXPECT_EQ(test::ReadFile(dir_ / "out-one/sub/c.txt"), "new c");
  EXPECT_EQ(test::ReadFile(dir_ / "out-two/sub/c.txt"), "new c");
}

// Enter and Escape cannot close the dialog while its worker runs; afterwards they can.
TEST_F(CabDialog, KeysDoNotCloseWhileTheWorkerRuns) {
  test::WriteFile(dir_ / "out-one/a.txt", "mine");
  ScriptedHost host;
  // This has to be set before the worker starts, or the prompt could be answered before the checks
  // below are made.
  host.hold = true;
  host.answers = {"yes"};
  CCabExtractDialog dlg(&host);
  Fill(dlg, {"one"});
  dlg.StartWorker();
  {
    std::unique_lock<std::mutex> lock(host.m);
    // Waits until the worker is inside its prompt, so it is certain to be running during the
    // checks. The flag also covers a notification sent before this wait begins.
    host.cv.wait(lock, [&] { return host.holding; });
  }
  EXPECT_TRUE(dlg.IsWorkerRunning());
  EXPECT_FALSE(dlg.OnOK());
  EXPECT_FALSE(dlg.OnCancel());
  EXPECT_FALSE(dlg.IsClosed());
  {
    // hold changes under the mutex so that the worker cannot test it, miss the change and then
    // sleep through the notification.
    std::lock_guard<std::mutex> lock(host.m);
    host.hold = false;
  }
  host.cv.notify_all();
  // Joining first makes sure that the worker is done and the file complete before either is looked
  // at.
  dlg.JoinWorker();
  EXPECT_TRUE(dlg.OnCancel());
  EXPECT_EQ(test::ReadFile(dir_ / "out-one/a.txt"), "new a");
}

// Names that leave the target create neither a file nor a folder outside it.
TEST(CabTraversal, NamesOutsideTheTarget) {
  TempDir dir;
  // Seen from src/a/b, where the generator runs, ../../evil/y is this file and ../../../t puts the
  // cabinet at t1.cab in the temporary folder.
  test::WriteFile(dir / "src/evil/y", "outside");
  // On this file system the backslash is an ordinary character, so the file is really called
  // "..\z". Inside a cabinet the same name reads as a step to the parent folder.
  test::WriteFile(dir / "src/a/b/..\\z", "outside");
  test::WriteFile(dir / "src/a/b/ok.txt", "ok");
  auto r = test::Run(test::Quote(test::SystemPython()) + " " +
                         test::Quote(test::SourceDir() + "/tests/fixtures/cab_span_gen.py") +
                         " ../../../t 1 ../../evil/y '..\\z' ok.txt",
                     dir / "src/a/b");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  auto list = Kdrive("list " + test::Quote(dir / "t1.cab"));
  // Listing shows such a name unchanged; it is only refused on extraction.
  EXPECT_NE(list.out.find("\\..\\..\\evil\\y\t"), std::string::npos) << list.out;
  auto x = Kdrive("extract " + test::Quote(dir / "t1.cab") + " " + test::Quote(dir / "t/out"));
  EXPECT_EQ(x.exitCode, 1) << x.out;  // the refused names are reported
  EXPECT_EQ(test::ReadFile(dir / "t/out/ok.txt"), "ok");
  EXPECT_EQ(test::alz::ReadTree(dir / "t").size(), 2u);  // out and out/ok.txt
  // From t/out the two names would resolve to evil/y and t/z, the places checked here.
  EXPECT_FALSE(fs::Exists(dir / "evil"));
  EXPECT_FALSE(fs::Exists(dir / "t/z"));
}

TEST(CabLayer, ErrorTextsAndMissingLibrary) {
  const std::vector<std::pair<int, const char*>> texts = {
      {0, "No error"}, {1, "Cabinet file (or part of splitted CAB) not found"}, {2, "Not a cabinet"},
      {3, "Unknown cabinet version"}, {4, "Corrupt cabinet"}, {5, "Memory allocation failed"},
      {6, "Unknown compression type"}, {7, "Failure decompressing data"}, {8, "Failure writing to target file"},
      {9, "Cabinets in set have different RESERVE sizes"}, {10, "Cabinet returned on fdintNEXT_CABINET is incorrect"},
      {11, "User aborted"}, {1000, "Could not load Cabinet.dll"}, {12, "Unknown error"}, {-1, "Unknown error"}};
  for (const auto& [code, text] : texts) EXPECT_STREQ(FdiErrorText(code), text) << code;

  // The switch is not tied to one lister, so it must be turned off again below or later tests in
  // the same process would also find no library.
  fdi::SetCabinetMissingForTest(true);
  CFdiLister lister;
  // 0 means that no context was made and 1 that it was; the reason is then fetched with
  // GetErrorText.
  EXPECT_EQ(lister.CreateFDIContext(), 0);
  const char* text = nullptr;
  EXPECT_EQ(lister.GetErrorText(&text, nullptr), 1000);
  EXPECT_STREQ(text, "Could not load Cabinet.dll");
  fdi::SetCabinetMissingForTest(false);
  EXPECT_EQ(lister.CreateFDIContext(), 1);
  EXPECT_EQ(lister.CreateFDIContext(), 0);  // one context at a time
}

TEST(CabLayer, TrackerKeepsAtMostAHundred) {
  CCabReadTracker t;
  for (int fd = 1; fd <= 100; ++fd) EXPECT_TRUE(t.Set(fd, fd * 10));
  EXPECT_FALSE(t.Set(101, 0));
  // An untracked descriptor gives -1, which shows that the refused Set above left nothing behind.
  EXPECT_EQ(t.GetPosition(101), -1);
  EXPECT_TRUE(t.Set(50, 7));  // an existing one still updates
  // Descriptor 2 with position 20 goes, though Get would find it at index 1, so the argument here
  // is not the index that Get takes.
  t.RemoveAt(2);
  EXPECT_EQ(t.Count(), 99);
  EXPECT_EQ(t.Get(0), 10);
  EXPECT_EQ(t.Get(1), 30);  // order kept
  // 99 entries occupy the indexes 0 to 98, so 99 is just past the end.
  EXPECT_EQ(t.Get(99), -1);
  // Update returns true even for a descriptor that is not tracked, and does not add it.
  EXPECT_TRUE(t.Update(-1, 5));
  EXPECT_FALSE(t.IsTracked(-1));
}

// Cut and damaged cabinets: a message, never a crash or a hang.
TEST(CabLayer, TruncatedAndCorruptedCabinets) {
  if (!test::HaveTool("gcab")) GTEST_SKIP() << "gcab missing";
  TempDir dir;
  MakeTree(dir / "src");
  ASSERT_EQ(test::Run("gcab -c -z ../t.cab setup.inf docs/readme.txt docs/deep/noise.bin docs/deep/text.txt", dir / "src")
                .exitCode,
            0);
  std::string whole = test::ReadFile(dir / "t.cab");
  // Each damaged copy gets its own folder and passes through both the lister and the dialog. The
  // ASSERT leaves only this lambda, so the loops below go on after a failure.
  auto attempt = [&](const std::string& bytes) {
    TempDir work;
    test::WriteFile(work / "x.cab", bytes);
    CFdiLister lister;
    ASSERT_EQ(lister.CreateFDIContext(), 1);
    // The result is deliberately unchecked, since some damage still leaves a readable list; the
    // call only has to return.
    lister.ListFiles(work / "x.cab", "", 0);
    ScriptedHost host;
    CCabExtractDialog dlg(&host);
    dlg.m_arrArchiveNames = {"x.cab"};
    dlg.m_arrArchivePaths = {work / "x.cab"};
    dlg.m_arrTargetFolders = {work / "out"};
    dlg.m_bOpenFolder = false;
    dlg.RunToEnd();
    // No message is also accepted, because a changed byte may fall where it does no harm.
    EXPECT_LE(host.messages.size(), 1u);
  };
  // Takes about 50 samples whatever the size: 92000 bytes give a step of 1840 and 50 cuts. The
  // lower limit of 1 keeps a cabinet under 50 bytes from giving a step of 0 and an endless loop.
  size_t step = std::max<size_t>(1, whole.size() / 50);
  // Starts with an empty file and stays below the full length, so each attempt really lacks some
  // bytes.
  for (size_t cut = 0; cut < whole.size(); cut += step) attempt(whole.substr(0, cut));
  for (size_t pos = 0; pos < whole.size(); pos += step) {
    // Every round starts from the intact cabinet, so exactly one byte differs; XOR with a non-zero
    // value is sure to change it.
    std::string bad = whole;
    bad[pos] = char(bad[pos] ^ 0x3C);
    attempt(bad);
  }
}

}  // namespace
}  // namespace kestrel
