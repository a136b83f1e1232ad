#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/folders.h"
#include "browser/extract_options.h"
#include "browser/handoffs.h"
#include "browser/kestrel_doc.h"
#include "common/kest_job.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;

namespace {

// A test install folder whose Kestrel/ holds fake companion programs.
struct FakeInstall {
  test::TempDir dir;
  FakeInstall() {
    reg::SetString(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel",
                   "InstallLocation", dir.path());
    // kest7z: takes the job file and answers with $FAKE_RESULT (nothing when unset).
    Script("kest7z", "rm -f \"$XDG_RUNTIME_DIR/kestrel/Kestrel/kest7z.cfg\"\n"
                     "[ -n \"$FAKE_RESULT\" ] && printf %s \"$FAKE_RESULT\" > \"$XDG_RUNTIME_DIR/kestrel/Kestrel/kest7z.flg\"\n"
                     "exit 0\n");
    Script("platter", "sleep 1\n");
  }
  ~FakeInstall() {
    reg::DeleteKey(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel");
  }
  void Script(const std::string& name, const std::string& body) {
    std::string path = dir / ("Kestrel/" + name);
    test::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
};

std::string Decode(const std::string& path) {
  return test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/read_kest_job.py") + " " +
                   Quote(path))
      .out;
}

// Polls like timer 10 does, for at most a few seconds.
int PollUntilTaken(const handoff::PendingKest7zJob& job, CKestrelDoc& doc, bool* opened) {
  for (int i = 0; i < 100; ++i) {
    if (handoff::PollKest7zResult(job, doc, opened)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

}  // namespace

TEST(Handoff, JobFilesDecodeWithAnIndependentReader) {
  struct Case {
    KestJob job;
    std::string want;
  };
  KestJob add;
  add.extract = false;
  add.newArchive = false;
  add.password = "p";  // one character: passed on, not dropped
  add.archivePath = "/home/u/a.7z";
  add.baseFolder = "/home/u";
  add.files = {"/home/u/1.txt", "/home/u/한글.txt", "/home/u/3.bin"};
  KestJob fresh = add;  // the new-archive command and the shell compress verbs write the same form
  fresh.newArchive = true;
  fresh.password = "pw";
  fresh.files = {"/home/u/1.txt"};
  KestJob extract;
  extract.archives = {{"a.7z", "/x/a.7z", "/t/a"}};
  extract.openFolder = true;
  KestJob selected = extract;
  selected.selectedOnly = true;
  selected.selectedNames = {"dir\\f.txt", "g.txt"};
  Case cases[] = {
      {add, "compress new=0\npassword p\narchive /home/u/a.7z\nbase /home/u\nfile /home/u/1.txt\n"
            "file /home/u/한글.txt\nfile /home/u/3.bin\nrest 0\n"},
      {fresh, "compress new=1\npassword pw\narchive /home/u/a.7z\nbase /home/u\nfile /home/u/1.txt\nrest 0\n"},
      {extract, "extract\narchive|a.7z|/x/a.7z|/t/a\nflags 1 0 0\nrest 0\n"},
      {selected, "extract\narchive|a.7z|/x/a.7z|/t/a\nflags 1 0 1\nselected dir\\f.txt\nselected g.txt\nrest 0\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteKestJobFile(c.job));
    struct stat st;
    ASSERT_EQ(stat(KestJobFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may hold a password
    EXPECT_EQ(Decode(KestJobFilePath()), c.want);
  }
}

// The job file holds UTF-16: a name on disk that is no UTF-8 would reach kest7z as another name
// (its bytes turned into '?'), so such a job is not written, and nothing is started.
TEST(Handoff, AJobWithANameTheJobFileCannotHoldIsNotWritten) {
  const std::string latin1 = "/home/u/caf\xE9";
  ::unlink(KestJobFilePath().c_str());
  EXPECT_FALSE(handoff::WriteCompressJob(handoff::CompressJobKind::AddFiles, "", "/home/u/a.7z", "/home/u",
                                         {"/home/u/1.txt", latin1 + ".txt"}));
  EXPECT_FALSE(handoff::WriteCompressJob(handoff::CompressJobKind::NewArchive, "", latin1 + ".7z", "/home/u",
                                         {"/home/u/1.txt"}));
  EXPECT_FALSE(handoff::StartExtractJob({{"a.7z", "/x/a.7z", latin1}}, false, false, false, {}));
  EXPECT_FALSE(fs::Exists(KestJobFilePath()));
  // The extract command says so.
  std::vector<std::string> shown;
  MessageHandler previous = SetMessageHandler([&](const std::string& text, const std::string&, unsigned) {
    shown.push_back(text);
    return IDOK;
  });
  ExtractRequest request;
  request.names = {"a.7z"};
  request.paths = {"/x/a.7z"};
  request.targets = {latin1};
  ExtractOptions options;
  options.expandDir = false;
  StartExtraction(request, options, ExtractRunner{});
  SetMessageHandler(previous);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_FALSE(fs::Exists(KestJobFilePath()));
}

TEST(Handoff, ResultPollAgainstAFakeKest7z) {
  FakeInstall install;
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/f.txt", "in the archive\n");
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf ../a.7z f.txt", src).exitCode, 0);
  test::ScopedEnv result("FAKE_RESULT", "0");
  {
    // A cancelled new archive is deleted.
    std::string fresh = dir / "new.7z";
    test::WriteFile(fresh, "half written");
    ASSERT_TRUE(handoff::StartCompressJob(handoff::CompressJobKind::NewArchive, "", fresh, dir.path(), {src + "/f.txt"}));
    CKestrelDoc doc;
    ASSERT_TRUE(PollUntilTaken({fresh, true}, doc, nullptr));
    EXPECT_FALSE(fs::Exists(fresh));
  }
  {
    // A cancelled add keeps the archive and opens it again.
    ASSERT_TRUE(handoff::StartCompressJob(handoff::CompressJobKind::AddFiles, "", dir / "a.7z", dir.path(), {}));
    CKestrelDoc doc;
    bool opened = false;
    ASSERT_TRUE(PollUntilTaken({dir / "a.7z", false}, doc, &opened));
    doc.WaitForListing();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(fs::Exists(dir / "a.7z"));
    EXPECT_EQ(doc.m_nArchiveType, kType7z);
  }
  {
    // "1" opens the archive; a stale result from an earlier run is never taken for this job.
    test::ScopedEnv ok("FAKE_RESULT", "1");
    ASSERT_TRUE(WriteKestResultFile(true));
    ASSERT_TRUE(handoff::StartCompressJob(handoff::CompressJobKind::NewArchive, "", dir / "a.7z", dir.path(), {}));
    CKestrelDoc doc;
    ASSERT_TRUE(PollUntilTaken({dir / "a.7z", true}, doc, nullptr));
    doc.WaitForListing();
    EXPECT_TRUE(fs::Exists(dir / "a.7z"));
    EXPECT_EQ(doc.m_entries.size(), 1u);
  }
  {
    test::ScopedEnv none("FAKE_RESULT", "");
    ASSERT_TRUE(WriteKestResultFile(true));
    ASSERT_TRUE(handoff::StartCompressJob(handoff::CompressJobKind::NewArchive, "", dir / "a.7z", dir.path(), {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CKestrelDoc doc;
    EXPECT_EQ(handoff::PollKest7zResult({dir / "a.7z", true}, doc), 0);
    EXPECT_TRUE(fs::Exists(dir / "a.7z"));
  }
  // An extraction job leaves out what is not 7z.
  EXPECT_FALSE(handoff::StartExtractJob({{"a.zip", "/x/a.zip", "/t"}}, false, false, false, {}));
}

TEST(Handoff, PlatterGetsTheOpenImageAndIsWatched) {
  test::MachineLock lock("platter");  // the watch sees every "platter" process on the machine
  FakeInstall install;
  std::string image = install.dir / "디스크 이미지.iso";
  ASSERT_TRUE(handoff::StartPlatter(image, kTypeIso));
  EXPECT_EQ(test::ReadFile(kestrel::VcdListPath()), image);  // UTF-8 bytes, no line end
  bool seen = false;
  for (int i = 0; i < 40 && !seen; ++i) {
    seen = handoff::IsPlatterRunning();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(seen);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gone = !handoff::IsPlatterRunning();
  }
  EXPECT_TRUE(gone);
  // With a zip open, vcd.lst is not written.
  std::filesystem::remove(kestrel::VcdListPath());
  ASSERT_TRUE(handoff::StartPlatter("/x/a.zip", kTypeZip));
  EXPECT_FALSE(fs::Exists(kestrel::VcdListPath()));
}
