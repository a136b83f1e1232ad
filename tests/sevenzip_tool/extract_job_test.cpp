// 7z extraction jobs run headless against bsdtar and py7zr as oracles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/message.h"
#include "tests/extract/scripted_host.h"
#include "tests/extract/traversal_suite.h"
#include "tests/support/test_support.h"
#include "sevenzip/tool/sevenzip_extract_job.h"

using namespace kestrel;
namespace fsys = std::filesystem;

namespace {

// A small tree with a nested folder, an empty file, an empty folder and a file with an old time.
void MakeTree(const std::string& root) {
  fsys::create_directories(root + "/sub/deeper");
  fsys::create_directories(root + "/emptydir");
  test::WriteFile(root + "/a.txt", "hello\n");
  test::WriteFile(root + "/sub/b.bin", test::RandomBytes(150000, 7));
  test::WriteFile(root + "/sub/deeper/c.txt", std::string(5000, 'c'));
  test::WriteFile(root + "/empty.txt", "");
  test::Run("touch -d '2020-01-02 03:04:05' " + test::Quote(root + "/a.txt"));
}

// py7zr with LZMA1 (and 7zAES when a password is given) and a plain header; `body` adds to z.
void Py7zr(const std::string& archive, const std::string& password, const std::string& body) {
  std::string filters = "[{'id': lzma.FILTER_LZMA1}" +
                        std::string(password.empty() ? "" : ", {'id': py7zr.FILTER_CRYPTO_AES256_SHA256}") + "]";
  std::string script = "import py7zr, lzma\nz = py7zr.SevenZipFile('" + archive + "', 'w', filters=" + filters +
                       (password.empty() ? "" : ", password='" + password + "'") +
                       ")\nz.encoded_header_mode = False\n" + body + "\nz.close()\n";
  auto r = test::Run(test::SystemPython() + " -c " + test::Quote(script));
  ASSERT_EQ(r.exitCode, 0) << r.out;
}

// Same tree and the same modification times (whole seconds) for every file.
void ExpectSameTree(const std::string& expected, const std::string& actual) {
  auto d = test::Run("diff -r " + test::Quote(expected) + " " + test::Quote(actual));
  EXPECT_EQ(d.exitCode, 0) << d.out;
  for (const auto& e : fsys::recursive_directory_iterator(expected)) {
    if (!e.is_regular_file()) continue;
    std::string other = actual + "/" + fsys::relative(e.path(), expected).string();
    struct stat a {}, b {};
    ASSERT_EQ(::stat(e.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(other.c_str(), &b), 0) << other;
    EXPECT_EQ(a.st_mtime, b.st_mtime) << other;
  }
}

struct Job {
  ScriptedExtractHost host;
  CSevenZipExtractJob job{&host};
  void Add(const std::string& archive, const std::string& target) {
    job.m_arrArchiveNames.push_back(fsys::path(archive).filename().string());
    job.m_arrArchivePaths.push_back(archive);
    job.m_arrTargetFolders.push_back(target);
  }
};

}  // namespace

TEST(Kest7zExtract, TwoArchivesLikeBsdtarWithThePasswordAskedOncePerArchive) {
  test::TempDir dir;
  MakeTree(dir / "src");
  const std::string plain = dir / "lzma.7z", locked = dir / "locked.7z";
  ASSERT_EQ(test::Run("bsdtar --format 7zip --options 7zip:compression=lzma1 -cf " + test::Quote(plain) + " -C " +
                      test::Quote(dir / "src") + " .").exitCode, 0);
  Py7zr(locked, "pw", "z.writeall('" + (dir / "src") + "', '')");
  fsys::create_directories(dir / "ref");
  ASSERT_EQ(test::Run("bsdtar -xf " + test::Quote(plain) + " -C " + test::Quote(dir / "ref")).exitCode, 0);
  Job j;
  j.host.password = "pw";
  j.job.m_bOpenFolder = true;
  j.Add(plain, dir / "out1");
  j.Add(locked, dir / "out2");
  j.Add(dir / "locked.7z", dir / "out3");  // a second encrypted archive asks again
  j.job.RunToEnd();
  ExpectSameTree(dir / "ref", dir / "out1");
  // bsdtar cannot decrypt: the plain source is the reference for the encrypted archive.
  ExpectSameTree(dir / "src", dir / "out2");
  ExpectSameTree(dir / "src", dir / "out3");
  EXPECT_EQ(j.host.passwordAsks.size(), 2u);
  EXPECT_TRUE(j.host.messages.empty()) << j.host.messages[0];
  ASSERT_EQ(j.host.openedFolders.size(), 1u);
  EXPECT_EQ(j.host.openedFolders[0], dir / "out3");
}

// A plain archive (bsdtar) and an encrypted one (py7zr, password "pw") of the same tree.
class Kest7zArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(dir / "src");
    ASSERT_EQ(test::Run("bsdtar --format 7zip -cf " + test::Quote(plain) + " -C " + test::Quote(dir / "src") +
                        " a.txt empty.txt sub emptydir").exitCode, 0);
    Py7zr(locked, "pw", "z.writeall('" + (dir / "src") + "', '')");
  }
  test::TempDir dir;
  const std::string plain = dir / "p.7z", locked = dir / "l.7z";
};

// Exactly the selection, in every archive of the job, named with either separator.
TEST_F(Kest7zArchives, SelectionHoldsInEveryArchive) {
  Job j;
  j.job.m_bSelectedOnly = true;
  j.job.m_arrSelectedNames = {"sub\\deeper\\c.txt", "\\a.txt"};
  j.host.password = "pw";
  j.Add(plain, dir / "sel1");
  j.Add(locked, dir / "sel2");
  j.job.RunToEnd();
  for (const char* out : {"sel1", "sel2"}) {
    std::vector<std::string> files;
    for (const auto& e : fsys::recursive_directory_iterator(dir / out))
      if (e.is_regular_file()) files.push_back(fsys::relative(e.path(), dir / out).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "sub/deeper/c.txt"})) << out;
  }
  EXPECT_EQ(test::ReadFile(dir / "sel2/sub/deeper/c.txt"), std::string(5000, 'c'));
}

// A wrong password: told once, nothing half-written, the next archive still runs.
TEST_F(Kest7zArchives, WrongPasswordIsToldOnceAndWritesNothing) {
  Job j;
  j.host.password = "nope";
  j.Add(locked, dir / "wrong");
  j.Add(plain, dir / "after");
  j.job.RunToEnd();
  EXPECT_EQ(j.host.passwordAsks.size(), 1u);
  ASSERT_EQ(j.host.messages.size(), 1u);
  EXPECT_NE(j.host.messages[0].find("암호"), std::string::npos);
  // Not one file came out, so not even the folders the run made for them are left.
  EXPECT_FALSE(fsys::exists(dir / "wrong"));
  EXPECT_EQ(test::ReadFile(dir / "after/a.txt"), "hello\n");
  EXPECT_TRUE(j.job.RunFailed());
}

// Cut and corrupted archives: a clear message, never a crash or a hang, no partial files.
TEST_F(Kest7zArchives, DamagedArchivesGiveOneMessage) {
  std::string bytes = test::ReadFile(plain);
  std::vector<std::string> damaged = {bytes.substr(0, 20), bytes.substr(0, bytes.size() / 2),
                                      bytes.substr(0, bytes.size() - 3), "not an archive"};
  std::string flipped = bytes;
  flipped[100] ^= 0x55;  // inside the packed data
  damaged.push_back(flipped);
  for (size_t i = 0; i < damaged.size(); ++i) {
    std::string path = dir / ("bad" + std::to_string(i) + ".7z");
    test::WriteFile(path, damaged[i]);
    Job j;
    j.Add(path, dir / ("badout" + std::to_string(i)));
    j.job.RunToEnd();
    EXPECT_EQ(j.host.messages.size(), 1u) << "case " << i;
    EXPECT_TRUE(j.job.RunFailed()) << "case " << i;
    if (fsys::exists(dir / ("badout" + std::to_string(i) + "/sub/b.bin"))) {
      EXPECT_EQ(test::ReadFile(dir / ("badout" + std::to_string(i) + "/sub/b.bin")), test::ReadFile(dir / "src/sub/b.bin"));
    }
  }
}

// An archive whose header is encrypted needs the password before it has members: asked once,
// before anything is listed; a wrong one is told as such.
TEST(Kest7zExtract, EncryptedHeaderAsksThePasswordOnce) {
  test::TempDir dir;
  const std::string archive = test::SharedFixture("7z/aes-header.7z");
  auto ref = test::Run(test::SystemPython() + " -c " +
                       test::Quote("import py7zr\nwith py7zr.SevenZipFile('" + archive +
                                   "', 'r', password='12345678') as z: z.extractall(path='" + (dir / "ref") + "')"));
  ASSERT_EQ(ref.exitCode, 0) << ref.out;
  {
    Job j;
    j.host.password = "12345678";
    j.Add(archive, dir / "out");
    j.job.RunToEnd();
    EXPECT_EQ(j.host.passwordAsks.size(), 1u);
    EXPECT_TRUE(j.host.messages.empty()) << j.host.messages[0];
    ExpectSameTree(dir / "ref", dir / "out");
  }
  {
    Job j;
    j.host.password = "wrong";
    j.Add(archive, dir / "wrong");
    j.job.RunToEnd();
    EXPECT_EQ(j.host.passwordAsks.size(), 1u);
    ASSERT_EQ(j.host.messages.size(), 1u);
    EXPECT_NE(j.host.messages[0].find("암호"), std::string::npos);
    EXPECT_TRUE(j.job.RunFailed());
  }
}

TEST(Kest7zExtract, OverwriteQuestionOrTheJobsOverwriteOption) {
  test::TempDir dir;
  MakeTree(dir / "src");
  const std::string plain = dir / "p.7z";
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf " + test::Quote(plain) + " -C " + test::Quote(dir / "src") + " a.txt sub").exitCode, 0);
  fsys::create_directories(dir / "out");
  test::WriteFile(dir / "out/a.txt", "mine");
  {
    Job j;  // the overwrite option off: asked, and "no" keeps the file
    j.Add(plain, dir / "out");
    j.job.RunToEnd();
    ASSERT_EQ(j.host.overwriteQuestions.size(), 1u);
    EXPECT_EQ(j.host.overwriteQuestions[0].targetPath, dir / "out/a.txt");
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), "mine");
    EXPECT_TRUE(fsys::exists(dir / "out/sub/b.bin"));
  }
  {
    Job j;  // the job's overwrite option: replaced without a question
    j.job.m_bOverwriteAll = true;
    j.Add(plain, dir / "out");
    j.job.RunToEnd();
    EXPECT_TRUE(j.host.overwriteQuestions.empty());
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), "hello\n");
  }
}

TEST(Kest7zExtract, NamesThatLeaveTheTargetAreRefused) {
  test::TempDir sandbox;
  test::WriteFile(sandbox / "data", "evil");
  std::string names = "['../x', 'a/../../x', '..\\\\x', '/etc/x', 'ok.txt']";
  std::string evil = sandbox / "evil.7z";
  Py7zr(evil, "", "for n in " + names + ": z.write('" + (sandbox / "data") + "', n)");
  ::unlink((sandbox / "data").c_str());
  test::ExpectNoEscape(sandbox.path(), evil, 2, [](IExtractHost* h) { return std::make_unique<CSevenZipExtractJob>(h); });
  EXPECT_TRUE(fsys::exists(sandbox / "target/ok.txt"));
  EXPECT_FALSE(fsys::exists(sandbox / "x"));
}

// The pause button pressed as the first archive ends holds the job until it is released.
TEST(Kest7zExtract, APauseBetweenArchivesWaits) {
  test::TempDir dir;
  MakeTree(dir / "src");
  const std::string plain = dir / "p.7z";
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf " + test::Quote(plain) + " -C " + test::Quote(dir / "src") + " .").exitCode, 0);
  struct PausingHost : ScriptedExtractHost {
    CSevenZipExtractJob* job = nullptr;
    bool paused = false;
    void SetProgress(int percent) override {
      if (percent == 100 && !paused) {
        paused = true;
        job->SetPaused(true);
      }
    }
  } host;
  CSevenZipExtractJob job(&host);
  host.job = &job;
  job.m_bOpenFolder = true;
  job.m_arrArchiveNames = {"p.7z", "p.7z"};
  job.m_arrArchivePaths = {plain, plain};
  job.m_arrTargetFolders = {dir / "one", dir / "two"};
  job.Start();
  for (int i = 0; i < 2000 && !host.paused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(job.IsDone());
  EXPECT_TRUE(fsys::exists(dir / "one/a.txt"));
  EXPECT_FALSE(fsys::exists(dir / "two"));
  job.SetPaused(false);
  for (int i = 0; i < 2000 && !job.IsDone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  job.Join();
  EXPECT_TRUE(fsys::exists(dir / "two/sub/deeper/c.txt"));
  EXPECT_EQ(host.openedFolders.size(), 1u);
}

// A stop at the first overwrite question (cancel) leaves the second archive untouched.
TEST(Kest7zExtract, AStopEndsTheJob) {
  test::TempDir dir;
  MakeTree(dir / "src");
  const std::string plain = dir / "p.7z";
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf " + test::Quote(plain) + " -C " + test::Quote(dir / "src") + " .").exitCode, 0);
  fsys::create_directories(dir / "one");
  test::WriteFile(dir / "one/a.txt", "mine");
  Job j;
  j.Add(plain, dir / "one");
  j.Add(plain, dir / "three");
  j.host.overwriteAnswers.push_back({false, false, true});
  j.job.RunToEnd();
  EXPECT_FALSE(fsys::exists(dir / "three"));
}

// A 7z archive saved under another name is typed by its content and extracted by this job.
TEST(Kest7zExtract, ArchiveNamedDatExtractsThroughKdriveLikeBsdtar) {
  test::TempDir dir;
  MakeTree(dir / "src");
  const std::string archive = dir / "x.dat";
  ASSERT_EQ(test::Run("bsdtar --format 7zip --options 7zip:compression=lzma1 -cf " + test::Quote(archive) + " -C " +
                      test::Quote(dir / "src") + " .").exitCode, 0);
  fsys::create_directories(dir / "ref");
  ASSERT_EQ(test::Run("bsdtar -xf " + test::Quote(archive) + " -C " + test::Quote(dir / "ref")).exitCode, 0);
  auto r = test::Run(test::Quote(test::BuildDir() + "/tests/kdrive") + " extract " + test::Quote(archive) + " " +
                     test::Quote(dir / "out"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ExpectSameTree(dir / "ref", dir / "out");
}

// Members go to their files while the folder decodes: a CRC error found at a member's end, or a
// stop in its middle, leaves neither that file nor a temporary one, and an older file of the
// name stays as it was.
TEST(Kest7zExtract, AMemberThatFailsOrStopsMidwayLeavesNothing) {
  test::TempDir dir;
  fsys::create_directories(dir / "src");
  const std::string big = test::RandomBytes(3 << 20, 9);
  test::WriteFile(dir / "src/big.bin", big);
  const std::string intact = dir / "s.7z", damaged = dir / "d.7z";
  ASSERT_EQ(test::Run("bsdtar --format 7zip --options 7zip:compression=store -cf " + test::Quote(intact) + " -C " +
                      test::Quote(dir / "src") + " big.bin").exitCode, 0);
  std::string bytes = test::ReadFile(intact);
  size_t at = bytes.find(big.substr(big.size() - 100, 64));
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 1;  // the stored bytes still come out; only the CRC tells
  test::WriteFile(damaged, bytes);
  auto names = [](const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
  };

  fsys::create_directories(dir / "crc");
  test::WriteFile(dir / "crc/big.bin", "mine");
  Job crc;
  crc.job.m_bOverwriteAll = true;
  crc.Add(damaged, dir / "crc");
  crc.job.RunToEnd();
  EXPECT_EQ(test::ReadFile(dir / "crc/big.bin"), "mine");
  EXPECT_EQ(names(dir / "crc"), std::vector<std::string>{"big.bin"});
  ASSERT_EQ(crc.host.messages.size(), 1u);
  EXPECT_NE(crc.host.messages[0].find("big.bin"), std::string::npos) << crc.host.messages[0];
  EXPECT_TRUE(crc.job.RunFailed());

  struct StoppingHost : ScriptedExtractHost {
    CSevenZipExtractJob* job = nullptr;
    bool stopped = false;
    void SetProgress(int percent) override {
      if (percent < 30 || stopped) return;
      stopped = true;
      job->RequestStop();
    }
  } host;
  CSevenZipExtractJob job(&host);
  host.job = &job;
  job.m_arrArchivePaths = {intact};
  job.m_arrTargetFolders = {dir / "stop"};
  job.RunToEnd();
  EXPECT_TRUE(host.stopped);
  EXPECT_TRUE(names(dir / "stop").empty());
  EXPECT_TRUE(host.messages.empty()) << host.messages[0];
}

// LZMA2 is a method this engine does not decode: the list says so in the words of the format
// refusal, not "damaged data", and the folders the run made for nothing are gone again.
TEST(Kest7zExtract, UnsupportedMethodIsNamedAndLeavesNoEmptyFolder) {
  test::TempDir dir;
  fsys::create_directories(dir / "src/sub");
  test::WriteFile(dir / "src/sub/a.txt", "hello\n");
  test::WriteFile(dir / "src/b.txt", std::string(3000, 'b'));
  std::string archive = dir / "m.7z";
  std::string script = "import py7zr, lzma\nz = py7zr.SevenZipFile('" + archive +
                       "', 'w', filters=[{'id': lzma.FILTER_LZMA2}])\nz.encoded_header_mode = False\n"
                       "z.write('" + (dir / "src/sub") + "', 'sub')\nz.write('" + (dir / "src/sub/a.txt") +
                       "', 'sub/a.txt')\nz.write('" + (dir / "src/b.txt") + "', 'b.txt')\nz.close()\n";
  auto made = test::Run(test::SystemPython() + " -c " + test::Quote(script));
  ASSERT_EQ(made.exitCode, 0) << made.out;

  fsys::create_directories(dir / "kept");
  for (const std::string& target : {dir / "new/out", dir / "kept"}) {
    SCOPED_TRACE(target);
    Job j;
    j.Add(archive, target);
    j.job.RunToEnd();
    ASSERT_EQ(j.host.messages.size(), 1u);
    const std::string& text = j.host.messages[0];
    EXPECT_NE(text.find(std::string("a.txt (") + kUnsupportedFormatText + ")"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("b.txt (") + kUnsupportedFormatText + ")"), std::string::npos) << text;
    EXPECT_EQ(text.find("damaged"), std::string::npos) << text;
    EXPECT_TRUE(j.job.RunFailed());
  }
  EXPECT_FALSE(fsys::exists(dir / "new"));
  EXPECT_TRUE(fsys::is_directory(dir / "kept"));  // there before the run
  EXPECT_TRUE(fsys::is_empty(dir / "kept"));
}

// An archive the listing refuses fails the run with the listing's own message instead of ending
// quietly as a success; an archive of nothing, which the listing shows empty, extracts as nothing
// and nothing is said.
TEST(Kest7zExtract, AnArchiveTheListingRefusesFailsTheRun) {
  test::TempDir dir;
  const std::string archive = dir / "junk.7z";
  test::WriteFile(archive, std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(100, 'j'));
  auto listed = test::Run(test::Quote(test::BuildDir() + "/tests/kdrive") + " list " + test::Quote(archive));
  ASSERT_NE(listed.exitCode, 0);
  Job j;
  j.Add(archive, dir / "out");
  j.job.RunToEnd();
  ASSERT_EQ(j.host.messages.size(), 1u);
  EXPECT_NE(listed.out.find(j.host.messages[0]), std::string::npos) << listed.out;
  EXPECT_TRUE(j.job.RunFailed());
  EXPECT_FALSE(fsys::exists(dir / "out"));
}

TEST(Kest7zExtract, AnArchiveOfNothingExtractsAsNothing) {
  test::TempDir dir;
  const std::string archive = dir / "nothing.7z";
  ASSERT_EQ(test::Run("bsdtar --format 7zip -cf " + test::Quote(archive) + " -T /dev/null").exitCode, 0);
  Job j;
  j.Add(archive, dir / "out");
  j.job.RunToEnd();
  EXPECT_TRUE(j.host.messages.empty());
  EXPECT_FALSE(j.job.RunFailed());
  EXPECT_TRUE(!fsys::exists(dir / "out") || fsys::is_empty(dir / "out"));
}

// The first archive fails and takes away the target it made; the next archive of the job into the
// same target makes it again and comes out whole.
TEST_F(Kest7zArchives, AFolderTakenAwayIsMadeAgainForTheNextArchive) {
  Job j;
  j.host.password = "nope";
  j.Add(locked, dir / "same");
  j.Add(plain, dir / "same");
  j.job.RunToEnd();
  ASSERT_EQ(j.host.messages.size(), 1u) << j.host.messages.back();
  EXPECT_NE(j.host.messages[0].find("암호"), std::string::npos);
  EXPECT_EQ(test::ReadFile(dir / "same/a.txt"), "hello\n");
  EXPECT_EQ(test::ReadFile(dir / "same/sub/deeper/c.txt"), std::string(5000, 'c'));
}
