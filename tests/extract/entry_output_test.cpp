// What every extraction writes: the permission bits archives record, no writing through a link
// already in the target, this program's own leftovers cleaned, the disk-full message, and archives
// that cannot be read ending the run as failures. Through kdrive, as the programs run it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "extract/extract_dialog.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/extract/scripted_host.h"
#include "tests/support/output_fixtures.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;
using test::TempDir;

namespace {

test::CommandResult Kdrive(const std::string& args) {
  return test::Run(Quote(test::BuildDir() + "/tests/kdrive") + " " + args);
}

// A script, a private file, a setuid program and a plain file, in a folder.
void MakeModeTree(const std::string& src) {
  fs::CreateFolders(src + "/bin");
  test::WriteFile(src + "/bin/run.sh", "#!/bin/sh\necho hi\n");
  test::WriteFile(src + "/secret.txt", "private\n");
  test::WriteFile(src + "/bin/su", "not really\n");
  test::WriteFile(src + "/plain.txt", "plain\n");
  ::chmod((src + "/bin/run.sh").c_str(), 0755);
  ::chmod((src + "/secret.txt").c_str(), 0600);
  ::chmod((src + "/bin/su").c_str(), 04755);
  ::chmod((src + "/plain.txt").c_str(), 0644);
}

// An archive a peer tool makes in the source folder, extracted by the program into "out-NAME".
struct PeerArchive {
  const char* name;
  const char* make;  // run in the source folder; %s is the archive
};

void MakeAndExtract(TempDir& dir, const PeerArchive& c, std::string* out) {
  std::string archive = dir / c.name;
  *out = dir / (std::string("out-") + c.name);
  char cmd[512];
  std::snprintf(cmd, sizeof cmd, c.make, Quote(archive).c_str());
  ASSERT_EQ(test::Run(cmd, dir / "src").exitCode, 0) << cmd;
  auto r = Kdrive("extract " + Quote(archive) + " " + Quote(*out));
  ASSERT_EQ(r.exitCode, 0) << r.out;
}

}  // namespace

// Each format's recorded bits come out, setuid never, the umask applied.
TEST(EntryOutput, PermissionBitsTheArchiveRecordsAreApplied) {
  TempDir dir;
  MakeModeTree(dir / "src");
  const PeerArchive cases[] = {
      {"t.tar", "tar -cf %s bin secret.txt plain.txt"},
      {"t.tgz", "tar -czf %s bin secret.txt plain.txt"},
      {"t.zip", "zip -qr %s bin secret.txt plain.txt"},
      {"t.7z", "bsdtar --format 7zip -cf %s bin secret.txt plain.txt"},
      {"t.iso", "genisoimage -quiet -R -o %s ."},
  };
  for (const PeerArchive& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_NO_FATAL_FAILURE(MakeAndExtract(dir, c, &out));
    EXPECT_EQ(test::ModeOf(out + "/bin/run.sh"), test::MaskedByUmask(0755));
    EXPECT_EQ(test::ModeOf(out + "/secret.txt"), test::MaskedByUmask(0600));
    EXPECT_EQ(test::ModeOf(out + "/bin/su"), test::MaskedByUmask(0755));
    EXPECT_EQ(test::ModeOf(out + "/plain.txt"), test::MaskedByUmask(0644));
  }
  // A zip made on Windows records none: the default stays.
  ASSERT_EQ(test::Run(test::SystemPython() +
                      " -c \"import zipfile; z=zipfile.ZipFile('w.zip','w'); i=zipfile.ZipInfo('a.txt'); i.create_system=0; "
                      "i.external_attr=0x20; z.writestr(i, 'x'); z.close()\"",
                      dir.path()).exitCode, 0);
  ASSERT_EQ(Kdrive("extract " + Quote(dir / "w.zip") + " " + Quote(dir / "out-w")).exitCode, 0);
  EXPECT_EQ(test::ModeOf(dir / "out-w/a.txt"), test::MaskedByUmask(0666));
}

namespace {

// A private folder, a read-only one that holds a folder and a file, and dated folders, made as a
// user's tree would be: times and modes set once the files are in.
void MakeFolderTree(const std::string& src) {
  fs::CreateFolders(src + "/private");
  fs::CreateFolders(src + "/locked/inner");
  fs::CreateFolders(src + "/dated/sub");
  test::WriteFile(src + "/private/secret.txt", "s\n");
  test::WriteFile(src + "/locked/inner/f.txt", "f\n");
  test::WriteFile(src + "/dated/sub/g.txt", "g\n");
  test::Run("touch -d '2005-06-07 08:09:10 UTC' dated/sub locked/inner && touch -d '2001-02-03 04:05:06 UTC' dated private "
            "locked && chmod 0700 private && chmod 0500 locked",
            src);
}

// Mode and time of each folder of the tree, "path mode time" a line.
std::string FolderFacts(const std::string& root) {
  std::string facts;
  for (const char* f : {"private", "locked", "locked/inner", "dated", "dated/sub"}) {
    struct stat st {};
    if (::lstat((root + "/" + f).c_str(), &st) != 0) {
      facts += std::string(f) + " missing\n";
      continue;
    }
    facts += std::string(f) + " " + std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtime) + "\n";
  }
  return facts;
}

}  // namespace

// Folders get the modes and times their archive records once their files are in, deepest first:
// a private folder stays private, a read-only one still receives its files, as GNU tar gives them.
TEST(EntryOutput, FolderModesAndTimesAreAppliedOnceTheirFilesAreIn) {
  test::ScopedEnv tz("TZ", "Asia/Seoul");
  TempDir dir;
  MakeFolderTree(dir / "src");
  const int64_t older = 981173106, newer = 1118131750;  // 2001-02-03 04:05:06 and 2005-06-07 08:09:10 UTC
  std::string expected;
  for (const auto& [f, mode, time] : {std::tuple{"private", 0700, older}, {"locked", 0500, older},
                                     {"locked/inner", 0755, newer}, {"dated", 0755, older}, {"dated/sub", 0755, newer}})
    expected += std::string(f) + " " + std::to_string(test::MaskedByUmask(mode)) + " " + std::to_string(time) + "\n";
  // The peer: GNU tar's own extraction.
  ASSERT_EQ(test::Run("tar -cf ../peer.tar private locked dated && mkdir ../ref && tar -xf ../peer.tar -C ../ref", dir / "src").exitCode, 0);
  EXPECT_EQ(FolderFacts(dir / "ref"), expected);
  const PeerArchive cases[] = {
      {"t.tar", "cp ../peer.tar %s"},
      {"t.zip", "zip -qr %s private locked dated"},
      {"t.7z", "bsdtar --format 7zip -cf %s private locked dated"},
      {"t.cpio", "find private locked dated | cpio --quiet -o -H newc >%s"},
      {"t.iso", "genisoimage -quiet -R -o %s ."},
  };
  for (const PeerArchive& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_NO_FATAL_FAILURE(MakeAndExtract(dir, c, &out));
    EXPECT_EQ(FolderFacts(out), expected);
    EXPECT_EQ(test::ReadFile(out + "/locked/inner/f.txt"), "f\n");
    EXPECT_EQ(test::ReadFile(out + "/private/secret.txt"), "s\n");
  }
  test::Run("chmod -R u+rwx " + Quote(dir.path()));
}

// Under a folder with an inherited access list new files ignore the umask: the bits the archive
// records still come out masked by it.
TEST(EntryOutput, TheUmaskStillMasksTheBitsUnderAnInheritedAccessList) {
  TempDir dir;
  MakeModeTree(dir / "src");
  ASSERT_EQ(test::Run("tar -cf ../a.tar bin secret.txt plain.txt", dir / "src").exitCode, 0);
  const std::string out = dir / "out";
  fs::CreateFolders(out);
  // A default list of owner, group and others, each rwx (version 2, little-endian entries).
  std::string acl("\x02\0\0\0", 4);
  for (uint16_t tag : {0x01, 0x04, 0x20}) {
    const char entry[8] = {char(tag), 0, 7, 0, char(0xff), char(0xff), char(0xff), char(0xff)};
    acl.append(entry, 8);
  }
  if (::setxattr(out.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
  auto r = test::Run("umask 077 && " + Quote(test::BuildDir() + "/tests/kdrive") + " extract " + Quote(dir / "a.tar") +
                     " " + Quote(out));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(test::ModeOf(out + "/bin/run.sh"), 0700);
  EXPECT_EQ(test::ModeOf(out + "/secret.txt"), 0600);
  EXPECT_EQ(test::ModeOf(out + "/bin/su"), 0700);
  EXPECT_EQ(test::ModeOf(out + "/plain.txt"), 0600);
}

// target/sub is a link to a folder outside: nothing goes through it, in any archive kind.
TEST(EntryOutput, ALinkAlreadyInTheTargetIsNeverWrittenThrough) {
  TempDir dir;
  fs::CreateFolders(dir / "src/sub");
  test::WriteFile(dir / "src/sub/x.txt", "through the link\n");
  test::WriteFile(dir / "src/top.txt", "top\n");
  ASSERT_EQ(test::Run("zip -qr ../a.zip sub top.txt && tar -cf ../a.tar sub top.txt", dir / "src").exitCode, 0);
  for (const char* archive : {"a.zip", "a.tar"}) {
    SCOPED_TRACE(archive);
    std::string victim = dir / (std::string("victim-") + archive), target = dir / (std::string("t-") + archive);
    fs::CreateFolders(victim);
    fs::CreateFolders(target);
    ::chmod(victim.c_str(), 0751);
    fs::SetModTime(victim, 1000000000);
    ASSERT_EQ(::symlink(victim.c_str(), (target + "/sub").c_str()), 0);
    auto r = Kdrive("extract " + Quote(dir / archive) + " " + Quote(target));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(fs::Exists(victim + "/x.txt")) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(victim));
    // Its folder entry's mode and time do not go through the link either.
    EXPECT_EQ(test::ModeOf(victim), 0751);
    struct stat st {};
    ::stat(victim.c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(test::ReadFile(target + "/top.txt"), "top\n");
    EXPECT_NE(r.out.find("x.txt (a link"), std::string::npos) << r.out;  // said, with why
  }
}

// Part files a killed run left are removed at the next run there; a live writer's (locked), a
// fresh one, other names and other folders stay.
TEST(EntryOutput, StalePartFilesOfThisProgramAreCleanedAtTheNextRun) {
  TempDir dir;
  fs::CreateFolders(dir / "src/d");
  test::WriteFile(dir / "src/d/x.txt", "x\n");
  ASSERT_EQ(test::Run("tar -cf ../a.tar d", dir / "src").exitCode, 0);
  const std::string t = dir / "t";
  fs::CreateFolders(t + "/d");
  fs::CreateFolders(t + "/other");
  const int64_t old = std::time(nullptr) - 3600;
  for (const char* name : {"/.kestrel-part-Ab12Cd", "/d/.kestrel-part-zz9900", "/.kestrel-part-Locked",
                           "/.kestrel-part-Fresh1", "/.kestrel-part-toolong", "/kestrel-part-Ab12Cd",
                           "/other/.kestrel-part-Ab12Cd"}) {
    test::WriteFile(t + name, "leftover");
    if (std::string(name) != "/.kestrel-part-Fresh1") fs::SetModTime(t + name, old);
  }
  int held = ::open((t + "/.kestrel-part-Locked").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto r = Kdrive("extract " + Quote(dir / "a.tar") + " " + Quote(t));
  ::close(held);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(fs::Exists(t + "/.kestrel-part-Ab12Cd"));
  EXPECT_FALSE(fs::Exists(t + "/d/.kestrel-part-zz9900"));
  for (const char* kept : {"/.kestrel-part-Locked", "/.kestrel-part-Fresh1", "/.kestrel-part-toolong",
                           "/kestrel-part-Ab12Cd", "/other/.kestrel-part-Ab12Cd"})
    EXPECT_TRUE(fs::Exists(t + kept)) << kept;
}

// A file system that fills up while an entry is written says so, as the free-space check does.
TEST(EntryOutput, AFullDiskIsSaidAsADiskFull) {
  TempDir dir;
  const std::string small = dir / "small";
  fs::CreateFolders(small);
  test::SmallFileSystem full(small);
  if (!full.Mounted()) GTEST_SKIP() << "cannot mount a small file system";
  fs::CreateFolders(dir / "src");
  test::WriteFile(dir / "src/big.bin", test::RandomBytes(300000, 5));
  ASSERT_EQ(test::Run("tar -cf ../a.tar big.bin", dir / "src").exitCode, 0);
  ScriptedExtractHost host;
  CExtractProgressDialog dlg(&host);
  dlg.m_freeSpaceProbe = nullptr;  // the measure would see it first
  dlg.m_arrArchiveNames = {"a.tar"};
  dlg.m_arrArchivePaths = {dir / "a.tar"};
  dlg.m_arrTargetFolders = {small};
  dlg.m_bOpenFolder = false;
  dlg.RunToEnd();
  EXPECT_TRUE(dlg.Job().RunFailed());
  EXPECT_EQ(host.messages, std::vector<std::string>{kDiskFullText});
  EXPECT_TRUE(std::filesystem::is_empty(small));
}

// Entries sharing one member's data are refused as the listing sees them, before anything is written.
TEST(EntryOutput, ZipEntriesSharingDataAreRefused) {
  TempDir dir;
  ASSERT_TRUE(test::WriteSharedDataZip(dir / "bomb.zip", 200, 4096));
  ASSERT_TRUE(test::WriteSharedDataZip(dir / "one.zip", 1, 4096));
  EXPECT_EQ(Kdrive("list " + Quote(dir / "one.zip")).exitCode, 0);  // the generator's zip is sound
  auto listed = Kdrive("list " + Quote(dir / "bomb.zip"));
  EXPECT_EQ(listed.exitCode, 1) << listed.out.substr(0, 300);
  auto r = Kdrive("extract " + Quote(dir / "bomb.zip") + " " + Quote(dir / "out"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(fs::Exists(dir / "out/f00000.txt"));
}

// What the listing refuses, the extraction refuses too: a failure with the listing's message.
TEST(EntryOutput, AnArchiveTheListingRefusesFailsItsExtraction) {
  TempDir dir;
  test::WriteFile(dir / "cut.alz", std::string("ALZ\x01\x0a\0\0\0B", 9));
  ASSERT_EQ(test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/make_cab_set.py") +
                          " " + Quote(dir / "set") + " s 3 && mkdir alone && cp set/s2.cab alone/",
                      dir.path()).exitCode, 0);
  std::string rar5 = test::ReadFile(test::SharedFixture("rar/rar5-stored.rar"));
  for (size_t cut : {size_t(8), size_t(20), size_t(40)}) test::WriteFile(dir / ("cut" + std::to_string(cut) + ".rar"), rar5.substr(0, cut));
  for (const std::string& archive : {dir / "cut.alz", dir / "alone/s2.cab", dir / "cut8.rar",
                                     dir / "cut20.rar", dir / "cut40.rar"}) {
    SCOPED_TRACE(archive);
    auto listed = Kdrive("list " + Quote(archive));
    ASSERT_EQ(listed.exitCode, 1) << listed.out;
    auto r = Kdrive("extract " + Quote(archive) + " " + Quote(dir / "out"));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(listed.out.substr(0, listed.out.find('\n'))), std::string::npos) << listed.out << "\n--\n" << r.out;
  }
}
