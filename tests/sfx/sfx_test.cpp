// The self-extractor: stub file, payload detection, output rules, the builder and zip payloads
// (damaged payloads of every kind are in sfx_lzh_7z_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/unique_name.h"
#include "common/wintime.h"
#include "platform/fs.h"
#include "sfx/sfx_payload.h"
#include "tests/sfx/sfx_test_util.h"

using namespace kestrel;
using namespace kestrel::test;
using sfx::SfxPayloadKind;

namespace {

// A zip written by python's zipfile: stored and deflated files, a folder entry, an empty file and
// an empty folder, with fixed local times.
std::string PythonZip(const std::string& path) {
  // The script gives each entry a fixed time tuple, so the tests can compare modification times
  // exactly. It adds five entries, and "docs/" itself is not one of them, so an extractor has to
  // make that folder from the paths below it. The sizes are checked by other tests: 3 * 5000 =
  // 15000 bytes for docs/a.txt and 256 * 300 = 76800 for blob.bin.
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "def add(n,d,m,t=(2021,7,4,12,0,30)):\n"
      "  i=zipfile.ZipInfo(n,t); i.compress_type=m; z.writestr(i,d)\n"
      "add('readme.txt',b'hello sfx\\n',zipfile.ZIP_STORED)\n"
      "add('docs/a.txt',b'abc'*5000,zipfile.ZIP_DEFLATED,(2019,1,2,0,0,0))\n"
      "add('docs/sub/',b'',zipfile.ZIP_STORED)\n"
      "add('empty.bin',b'',zipfile.ZIP_STORED)\n"
      "add('blob.bin',bytes(range(256))*300,zipfile.ZIP_DEFLATED)\n"
      "z.close()\n";
  WriteFile(path + ".py", script);
  // This has to be EXPECT, as gtest's ASSERT macros only compile in functions returning void. If
  // python fails, the caller still gets the path and goes on to fail at a later check.
  EXPECT_EQ(test::Run("python3 " + Quote(path + ".py") + " " + Quote(path)).exitCode, 0);
  return path;
}

// Turns a wall-clock time into Unix time by the local zone. Zip's basic time field holds local
// time without a zone, so the expected values must go through the same zone; a fixed Unix number
// would hold only on machines set to one zone.
int64_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME t;
  t.wYear = uint16_t(y), t.wMonth = uint16_t(mo), t.wDay = uint16_t(d);
  t.wHour = uint16_t(h), t.wMinute = uint16_t(mi), t.wSecond = uint16_t(s);
  return wintime::LocalSystemTimeToUnix(t);
}

}  // namespace

TEST(SfxStub, IsAPaddedProgramOfExactlyThePayloadOffset) {
  struct stat st {};
  ASSERT_EQ(::stat(StubPath().c_str(), &st), 0);
  // The sizes must match exactly, because the builder puts the archive straight after the stub
  // while detection reads at SfxPayloadOffset. One byte more or less in the stub would move the
  // archive away from the place that is read.
  EXPECT_EQ(uint64_t(st.st_size), SfxPayloadOffset);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The literal is split because a hex escape takes as many hex digits as follow: in "\x7fELF" the
  // E would be read as part of the number.
  EXPECT_EQ(ReadFile(StubPath()).substr(0, 4), std::string("\x7f" "ELF"));
  // The bare stub carries nothing; run, it says so and ends.
  EXPECT_EQ(sfx::DetectPayloadKind(StubPath()), sfx::kPayloadNone);
  TempDir dir;
  // The offscreen platform lets the program run without a display. If it waited for input, timeout
  // would end it with exit code 124, which the check for 1 tells apart from the program's own
  // failure.
  CommandResult r = test::Run("cd " + Quote(dir.path()) + " && KESTREL_SFX_AUTOSTART=1 QT_QPA_PLATFORM=offscreen timeout 60 " +
                        Quote(StubPath()));
  EXPECT_EQ(r.exitCode, 1) << r.out;  // nothing extracted: a failure to a script
  EXPECT_NE(r.out.find("open error: Archive file was corrupted"), std::string::npos) << r.out;
}

TEST(SfxPayload, KindIsDecidedByTheFirstBytesOnly) {
  // Heads with a NUL inside are built with an explicit length, since a plain literal would end at
  // the NUL and "\x20\x00-lh5-" would become a single space. For LZH the match is "-lh" after any
  // two bytes, so "xx-lh" counts and "-lz5-" does not. For 7z four bytes of the signature are
  // enough and three are not.
  const struct {
    std::string head;
    SfxPayloadKind kind;
  } cases[] = {
      {std::string("PK\x03\x04", 4), sfx::kPayloadZip},
      {std::string("PK\x05\x06", 4), sfx::kPayloadNone},  // an empty zip has no local header
      {std::string("\x20\x00-lh5-", 7), sfx::kPayloadLzh},
      {std::string("\x20\x00-lhd-", 7), sfx::kPayloadLzh},
      {std::string("\x20\x00-lz5-", 7), sfx::kPayloadNone},
      {"xx-lh", sfx::kPayloadLzh},                            // the method byte is not looked at
      {std::string("7z\xBC\xAF", 4), sfx::kPayload7z},
      {std::string("7z\xBC\xAF\x27\x1C", 6), sfx::kPayload7z},
      {std::string("7z\xBC", 3), sfx::kPayloadNone},
      {"", sfx::kPayloadNone},
      {"MZ", sfx::kPayloadNone},
  };
  for (const auto& c : cases) EXPECT_EQ(sfx::PayloadKindOfBytes(c.head), c.kind) << c.head;

  // In a file, the bytes are read at the offset and nowhere else.
  TempDir dir;
  // Zero bytes fill the stub's place, so whatever is appended starts exactly at the payload
  // offset.
  std::string pad(SfxPayloadOffset, '\0');
  WriteFile(dir / "zip.exe", pad + "PK\x03\x04 rest");
  // Here the signature stands at byte 0 and the padding is pushed back by four bytes, so the four
  // bytes at the offset are zeros and no kind is found.
  WriteFile(dir / "early.exe", "PK\x03\x04" + pad);
  WriteFile(dir / "cut.exe", pad + "PK");
  EXPECT_EQ(sfx::DetectPayloadKind(dir / "zip.exe"), sfx::kPayloadZip);
  EXPECT_EQ(sfx::DetectPayloadKind(dir / "early.exe"), sfx::kPayloadNone);
  EXPECT_EQ(sfx::DetectPayloadKind(dir / "cut.exe"), sfx::kPayloadNone);
  // A file that can't be opened gives the same answer as one without a payload, so callers can't
  // tell the two apart by the kind alone.
  EXPECT_EQ(sfx::DetectPayloadKind(dir / "missing.exe"), sfx::kPayloadNone);
}

TEST(SfxPayload, UniqueNamesCountInTheLastComponentOnly) {
  // Counting starts at 2, and a counter already in the name is raised instead of getting a second
  // one: setup(1).exe becomes setup(2).exe, not setup(1)(2).exe. The counter goes before the last
  // dot, but a name whose only dot is its first character has it appended.
  const struct {
    std::vector<std::string> existing;
    std::string path, expected;
  } cases[] = {
      {{}, "/d/setup.exe", "/d/setup.exe"},
      {{"/d/setup.exe"}, "/d/setup.exe", "/d/setup(2).exe"},
      {{"/d/setup.exe", "/d/setup(2).exe"}, "/d/setup.exe", "/d/setup(3).exe"},
      {{"/d/setup(1).exe"}, "/d/setup(1).exe", "/d/setup(2).exe"},
      {{"/d(1)/a.exe"}, "/d(1)/a.exe", "/d(1)/a(2).exe"},  // folder names keep their counters
      {{"/d.v1/README"}, "/d.v1/README", "/d.v1/README(2)"},  // no dot in the name: appended
      {{"/d/.profile"}, "/d/.profile", "/d/.profile(2)"},
      {{"/d/a.tar.gz"}, "/d/a.tar.gz", "/d/a.tar(2).gz"},
  };
  for (const auto& c : cases) {
    // Looks names up in the case's own list instead of on disk, so the paths need not exist. In
    // the third case setup.exe and setup(2).exe are both found there, and setup(3).exe is the
    // first free name.
    auto exists = [&](const std::string& p) {
      return std::find(c.existing.begin(), c.existing.end(), p) != c.existing.end();
    };
    EXPECT_EQ(MakeUniqueName(c.path, exists), c.expected);
  }
}

TEST(SfxPayload, EntryNamesLandBelowTheTargetOrAreRefused) {
  TempDir dir;
  const std::string own = dir / "setup.exe";
  // The program's file is really on disk here, so the entry named setup.exe collides with it and
  // has to move to setup(2).exe.
  WriteFile(own, "stub");
  // An empty optional means the entry is refused. Leading slashes and backslashes are dropped,
  // which turns an absolute name into one below the target, and inner backslashes become slashes.
  // A ".." is not resolved and then accepted: "a/.." would lead back to the target itself and is
  // refused all the same.
  const struct {
    std::string name;
    std::optional<std::string> expected;
  } cases[] = {
      {"\\readme.txt", dir / "readme.txt"},
      {"\\\\readme.txt", dir / "readme.txt"},
      {"docs/a.txt", dir / "docs/a.txt"},
      {"docs\\a.txt", dir / "docs/a.txt"},
      {"..\\x.txt", std::nullopt},
      {"a/../../x.txt", std::nullopt},
      {"a/..", std::nullopt},
      {"/etc/passwd", dir / "etc/passwd"},
      {"setup.exe", dir / "setup(2).exe"},  // never over the running program
      {"setup.ex", dir / "setup.ex"},
  };
  for (const auto& c : cases) EXPECT_EQ(sfx::SfxTargetPath(dir.path(), c.name, own), c.expected) << c.name;
}

TEST(SfxPayload, PromptClockShowsNoonAsPm12AndMidnightAsAm12) {
  // The zone is set for both conversions, the one in LocalTime and the one back to text. tzset
  // makes the C library read the changed TZ.
  ScopedEnv tz("TZ", "UTC");
  tzset();
  // Hours run from 12 through 11 in each half of the day, so 12 stays 12, 0 becomes 12 and 23
  // becomes 11. Numbers are not padded with zeros: five minutes and six seconds give "12:5:6".
  EXPECT_EQ(sfx::PromptTimeText(LocalTime(2020, 3, 4, 12, 5, 6)), "3/4/2020 PM 12:5:6");
  EXPECT_EQ(sfx::PromptTimeText(LocalTime(2020, 3, 4, 0, 0, 0)), "3/4/2020 AM 12:0:0");
  EXPECT_EQ(sfx::PromptTimeText(LocalTime(2020, 12, 31, 23, 59, 58)), "12/31/2020 PM 11:59:58");
  EXPECT_EQ(sfx::PromptTimeText(LocalTime(2020, 1, 1, 9, 30, 0)), "1/1/2020 AM 9:30:0");
}

TEST(SfxBuilder, NamesFollowTheArchiveAndNeverReplaceAFile) {
  EXPECT_EQ(create::ProposedExeName("b.zip"), "b.exe");
  EXPECT_EQ(create::ProposedExeName("c.7z"), "c.exe");
  EXPECT_EQ(create::ProposedExeName("d.lzh"), "d.exe");
  // Both occurrences of ".zip" are replaced, not just the one at the end.
  EXPECT_EQ(create::ProposedExeName("x.zip.zip"), "x.exe.exe");
  EXPECT_EQ(create::ProposedExeName("B.ZIP"), "B.ZIP");  // case-sensitive, as proposed names always were
  TempDir dir;
  EXPECT_EQ(create::ExeTargetPath(dir.path(), "setup"), dir / "setup.exe");
  // An extension already there is recognised in any letter case and kept as typed, so the result
  // is not Setup.EXE.exe.
  EXPECT_EQ(create::ExeTargetPath(dir.path(), "Setup.EXE"), dir / "Setup.EXE");
  WriteFile(dir / "b.exe", "x");
  EXPECT_EQ(create::ExeTargetPath(dir.path(), "b.exe"), dir / "b(2).exe");
  WriteFile(dir / "b(2).exe", "x");
  EXPECT_EQ(create::ExeTargetPath(dir.path(), "b.exe"), dir / "b(3).exe");
}

TEST(SfxBuilder, WritesStubThenArchiveThatOracleToolsList) {
  TempDir dir;
  PythonZip(dir / "b.zip");
  const std::string exe = MakeExe(dir / "b.zip", dir / "b.exe");
  std::string bytes = ReadFile(exe), stub = ReadFile(StubPath()), zip = ReadFile(dir / "b.zip");
  // This must be an ASSERT: std::string::compare throws when its start position lies past the end,
  // which would happen below with a file shorter than the stub.
  ASSERT_EQ(bytes.size(), SfxPayloadOffset + zip.size());
  EXPECT_TRUE(bytes.compare(0, SfxPayloadOffset, stub) == 0);
  EXPECT_TRUE(bytes.compare(SfxPayloadOffset, std::string::npos, zip) == 0);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask also takes in the set-id and sticky bits, so the mode must be 0755 with nothing
  // added.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Zip readers find the directory from the end of the file, which is why they can list the
  // archive with a program in front of it.
  for (const char* cmd : {"python3 -m zipfile -l ", "bsdtar -tf "}) {
    CommandResult r = test::Run(cmd + Quote(exe));
    EXPECT_EQ(r.exitCode, 0) << cmd << r.out;
    EXPECT_NE(r.out.find("docs/a.txt"), std::string::npos) << cmd << r.out;
  }
  // The exit code is left unchecked because unzip reports the bytes in front as a warning and
  // returns non-zero for that. The count it prints is the length of the stub, so the number in the
  // text has to change together with SfxPayloadOffset.
  CommandResult u = test::Run("unzip -l " + Quote(exe));
  EXPECT_NE(u.out.find("258048 extra bytes"), std::string::npos) << u.out;
}

TEST(SfxBuilder, FailuresLeaveNothingBehind) {
  TempDir dir;
  PythonZip(dir / "b.zip");
  // One stub is far too short and the other a single byte too long. Both must be turned down,
  // since only the exact size puts the archive at the offset.
  WriteFile(dir / "short.sfx", ReadFile(StubPath()).substr(0, 1000));
  WriteFile(dir / "long.sfx", ReadFile(StubPath()) + "x");
  // Zips the stub would not find at its payload offset: data in front (a zip behind another
  // program, its offsets adjusted by zip -A or not) and an empty zip.
  WriteFile(dir / "front.zip", "MZ a program" + ReadFile(dir / "b.zip"));
  WriteFile(dir / "adjusted.zip", "MZ a program" + ReadFile(dir / "b.zip"));
  ASSERT_EQ(test::Run("zip -qA adjusted.zip", dir.path()).exitCode, 0);
  // Shows that the adjusted zip is sound for an ordinary reader, so its NoPayload result below
  // comes from the bytes in front and not from damage.
  ASSERT_EQ(test::Run("unzip -tq adjusted.zip", dir.path()).exitCode, 0);
  ASSERT_EQ(test::Run(SystemPython() + " -c \"import zipfile; zipfile.ZipFile('empty.zip', 'w').close()\"", dir.path())
                .exitCode,
            0);
  // Each case has a target of its own, so a file left by one can't hide or cause a failure in
  // another. The WriteFailed case names a folder that does not exist, which also shows that the
  // builder doesn't create it.
  const struct {
    std::string stub, archive, target;
    create::SfxBuildResult result;
  } cases[] = {
      {StubPath(), dir / "none.zip", dir / "a.exe", create::SfxBuildResult::ArchiveUnreadable},
      {dir / "no.sfx", dir / "b.zip", dir / "b.exe", create::SfxBuildResult::StubUnusable},
      {dir / "short.sfx", dir / "b.zip", dir / "c.exe", create::SfxBuildResult::StubUnusable},
      {dir / "long.sfx", dir / "b.zip", dir / "d.exe", create::SfxBuildResult::StubUnusable},
      {StubPath(), dir / "b.zip", dir / "missing/e.exe", create::SfxBuildResult::WriteFailed},
      {StubPath(), dir / "front.zip", dir / "f.exe", create::SfxBuildResult::NoPayload},
      {StubPath(), dir / "adjusted.zip", dir / "g.exe", create::SfxBuildResult::NoPayload},
      {StubPath(), dir / "empty.zip", dir / "h.exe", create::SfxBuildResult::NoPayload},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(create::BuildSelfExtractor(c.stub, c.archive, c.target), c.result) << c.target;
    // Checked after every result, so a half-written program left under the target name would be
    // noticed whichever step failed.
    EXPECT_FALSE(fs::Exists(c.target)) << c.target;
  }
}

TEST(SfxBuilder, KdriveBuildsThroughTheDocumentAndTheProgramExtractsItself) {
  TempDir dir;
  PythonZip(dir / "b.zip");
  fs::CreateFolders(dir / "out");
  // The target is given without an extension and the command adds ".exe". The second call names
  // that file outright, finds it taken and moves on to b(2).exe.
  CommandResult r = test::Run(Quote(BuildDir() + "/tests/kdrive") + " sfx " + Quote(dir / "b.zip") + " " + Quote(dir / "out/b"));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find(dir / "out/b.exe"), std::string::npos) << r.out;
  r = test::Run(Quote(BuildDir() + "/tests/kdrive") + " sfx " + Quote(dir / "b.zip") + " " + Quote(dir / "out/b.exe"));
  EXPECT_NE(r.out.find(dir / "out/b(2).exe"), std::string::npos) << r.out;
  // The real program, started in another folder, extracts next to itself.
  r = test::Run("KESTREL_SFX_AUTOSTART=1 QT_QPA_PLATFORM=offscreen timeout 60 " + Quote(dir / "out/b.exe"), dir.path());
  // The working folder is the parent of out, so files found under out show that the target comes
  // from the program's own path. Success gives 0 here, where the bare stub gave 1.
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "out/readme.txt"), "hello sfx\n");
  EXPECT_EQ(ReadFile(dir / "out/docs/a.txt").size(), 15000u);
  // Archives the command is not offered for, and an archive that is not there.
  WriteFile(dir / "t.tar", "");
  EXPECT_EQ(test::Run("tar -cf " + Quote(dir / "t.tar") + " -C " + Quote(dir.path()) + " b.zip").exitCode, 0);
  // The tar is a valid archive, so the failure comes from its type. No program may be left behind
  // either.
  EXPECT_NE(test::Run(Quote(BuildDir() + "/tests/kdrive") + " sfx " + Quote(dir / "t.tar") + " " + Quote(dir / "t.exe")).exitCode, 0);
  EXPECT_FALSE(fs::Exists(dir / "t.exe"));
}

TEST(SfxZip, EveryEntryWithItsTimeFromPythonAndZipArchives) {
  TempDir dir;
  PythonZip(dir / "p.zip");
  fs::CreateFolders(dir / "src/tree/deep");
  WriteFile(dir / "src/tree/one.txt", RandomBytes(70000, 1));
  WriteFile(dir / "src/tree/deep/two.txt", "two");
  // The seconds are even because zip's basic time field counts in steps of two; an odd second
  // could come back changed.
  test::Run("touch -d '2018-05-06 07:08:10' " + Quote(dir / "src/tree/one.txt") + " " + Quote(dir / "src/tree/deep/two.txt"));
  // Run from inside src, so the entry names begin with "tree/" and come out directly below the
  // target.
  ASSERT_EQ(test::Run("zip -qr ../z.zip tree", dir / "src").exitCode, 0);

  // The test doesn't create outp or outz; the run has to make its target folder.
  SfxRun p(MakeExe(dir / "p.zip", dir / "p.exe"), dir / "outp");
  EXPECT_TRUE(p.Go().ok) << ::testing::PrintToString(p.host.messages) << ::testing::PrintToString(p.host.skipped);
  EXPECT_EQ(ReadFile(dir / "outp/readme.txt"), "hello sfx\n");
  EXPECT_EQ(fs::ModTime(dir / "outp/readme.txt"), LocalTime(2021, 7, 4, 12, 0, 30));
  EXPECT_EQ(fs::ModTime(dir / "outp/docs/a.txt"), LocalTime(2019, 1, 2, 0, 0, 0));
  EXPECT_EQ(ReadFile(dir / "outp/blob.bin").size(), 256u * 300);
  EXPECT_TRUE(fs::IsFolder(dir / "outp/docs/sub"));  // empty folders and files are made too
  EXPECT_EQ(fs::FileSize(dir / "outp/empty.bin"), 0u);
  EXPECT_EQ(p.state.done.load(), 1);
  // The folder entry docs/sub/ and the empty file count like the others, which makes five.
  EXPECT_EQ(p.state.count.load(), 5);

  SfxRun z(MakeExe(dir / "z.zip", dir / "z.exe"), dir / "outz");
  EXPECT_TRUE(z.Go().ok);
  EXPECT_EQ(ReadFile(dir / "outz/tree/one.txt"), ReadFile(dir / "src/tree/one.txt"));
  EXPECT_EQ(fs::ModTime(dir / "outz/tree/deep/two.txt"), fs::ModTime(dir / "src/tree/deep/two.txt"));
}

TEST(SfxZip, PasswordIsAskedOnceAndAWrongOneEndsTheRun) {
  TempDir dir;
  WriteFile(dir / "a_plain.txt", "plain");
  WriteFile(dir / "b_secret.txt", "secret one");
  WriteFile(dir / "c_secret.txt", "secret two");
  // Two calls are needed to mix plain and encrypted members in one zip. The plain one is added
  // first, so it is extracted before the password is needed.
  ASSERT_EQ(test::Run("zip -q s.zip a_plain.txt && zip -q -e -P pw s.zip b_secret.txt c_secret.txt", dir.path()).exitCode, 0);
  const std::string exe = MakeExe(dir / "s.zip", dir / "s.exe");

  SfxRun right(exe, dir / "right");
  right.host.password = "pw";
  EXPECT_TRUE(right.Go().ok);
  // Two members are encrypted but there is one question: the answer is kept for the rest of the
  // run.
  EXPECT_EQ(right.host.passwordAsks, 1);
  EXPECT_EQ(ReadFile(dir / "right/c_secret.txt"), "secret two");

  for (const char* given : {"wrong", ""}) {  // a wrong password, and the prompt cancelled
    SfxRun bad(exe, dir / (std::string("bad") + given));
    bad.host.password = given;
    // A cancelled prompt ends like a wrong password, with the same message and no second question.
    // Files written before that point stay, and the members after it are not written.
    EXPECT_FALSE(bad.Go().ok);
    EXPECT_EQ(bad.host.passwordAsks, 1);
    EXPECT_EQ(bad.host.messages, std::vector<std::string>{"Password error: Invalid password"});
    EXPECT_EQ(ReadFile(dir / (std::string("bad") + given) + "/a_plain.txt"), "plain");
    EXPECT_FALSE(fs::Exists(dir / (std::string("bad") + given) + "/b_secret.txt"));
    EXPECT_FALSE(fs::Exists(dir / (std::string("bad") + given) + "/c_secret.txt"));
  }
}

// WinZip AES, AE-1 and AE-2 (no CRC), stored and deflated beside a plain member, as the zip kinds
// fixture and bsdtar write them; bsdtar's extraction is the reference.
TEST(SfxZip, WinZipAesMembersComeOutWithTheRightPasswordOnly) {
  TempDir dir;
  auto made = test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/zip_kinds.py") + " " +
                        Quote(dir / "kinds"));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  WriteFile(dir / "small.txt", "small secret\n");
  WriteFile(dir / "big.bin", RandomBytes(70000, 7));
  ASSERT_EQ(test::Run("bsdtar -c --format zip --options zip:encryption=aes256 --passphrase secret -f bsd.zip small.txt big.bin",
                      dir.path())
                .exitCode,
            0);
  for (const std::string& zip : {dir / "kinds/aes.zip", dir / "bsd.zip"}) {
    SCOPED_TRACE(zip);
    const std::string exe = MakeExe(zip, zip + ".exe");
    // bsdtar's -C needs a folder that exists, unlike the extractor's target.
    fs::CreateFolders(zip + ".oracle");
    ASSERT_EQ(test::Run("bsdtar -x --passphrase secret -f " + Quote(zip) + " -C " + Quote(zip + ".oracle")).exitCode, 0);
    SfxRun right(exe, zip + ".right");
    right.host.password = "secret";
    EXPECT_TRUE(right.Go().ok) << ::testing::PrintToString(right.host.messages)
                               << ::testing::PrintToString(right.host.skipped);
    EXPECT_EQ(right.host.passwordAsks, 1);
    // diff -r returns 0 only if both trees hold the same names and contents. Times are not
    // compared.
    EXPECT_EQ(test::Run("diff -r " + Quote(zip + ".oracle") + " " + Quote(zip + ".right")).exitCode, 0);

    SfxRun wrong(exe, zip + ".wrong");
    // Differs from the right password in the case of one letter only.
    wrong.host.password = "secreT";
    EXPECT_FALSE(wrong.Go().ok);
    EXPECT_EQ(wrong.host.messages, std::vector<std::string>{"Password error: Invalid password"});
  }
}

TEST(SfxZip, OverwriteAnswersOwnNameAndUnsafeNames) {
  TempDir dir;
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "for n in ['a.txt','b.txt','c.txt','../evil.txt','x/../../evil2.txt','s.exe']: z.writestr(n,'new '+n)\n"
      "z.close()\n";
  WriteFile(dir / "mk.py", script);
  ASSERT_EQ(test::Run("python3 mk.py s.zip", dir.path()).exitCode, 0);
  fs::CreateFolders(dir / "t");
  // The program lies in its own target folder, so the entry s.exe would land on the running file.
  const std::string exe = MakeExe(dir / "s.zip", dir / "t/s.exe");
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(dir / (std::string("t/") + n), "old");

  SfxRun r(exe, dir / "t");
  r.host.overwriteAnswers = {{false, false, false}, {true, true, false}};  // a: no; b: yes to all
  EXPECT_FALSE(r.Go().ok);  // two names refused
  // c.txt is replaced without a question after the "yes to all" for b.txt. The entry s.exe isn't
  // asked about either; it gets a new name instead.
  EXPECT_EQ(r.host.asked, (std::vector<std::string>{dir / "t/a.txt", dir / "t/b.txt"}));
  EXPECT_EQ(ReadFile(dir / "t/a.txt"), "old");
  EXPECT_EQ(ReadFile(dir / "t/b.txt"), "new b.txt");
  EXPECT_EQ(ReadFile(dir / "t/c.txt"), "new c.txt");
  EXPECT_EQ(r.host.skipped.size(), 2u);
  EXPECT_FALSE(fs::Exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::Exists(dir / "evil2.txt"));
  EXPECT_EQ(ReadFile(dir / "t/s(2).exe"), "new s.exe");  // the running program stays itself
  EXPECT_EQ(ReadFile(exe).size(), fs::FileSize(exe).value());

  // Puts back the old contents the first run replaced, so a write after the cancel would show in
  // b.txt.
  for (const char* n : {"a.txt", "b.txt"}) WriteFile(dir / (std::string("t/") + n), "old");
  SfxRun cancel(exe, dir / "t");
  cancel.host.overwriteAnswers = {{false, false, true}};
  EXPECT_FALSE(cancel.Go().ok);
  EXPECT_EQ(cancel.host.asked.size(), 1u);
  EXPECT_EQ(ReadFile(dir / "t/b.txt"), "old");  // nothing after the cancel
}
