#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "extract/output/driver_messages.h"
#include "extract/extract_dialog.h"
#include "formats/zip_reader.h"
#include "io/crc32.h"
#include "io/endian.h"
#include "platform/fs.h"
#include "tests/extract/scripted_host.h"
#include "tests/extract/traversal_suite.h"
#include "tests/formats/reader_test_util.h"
#include "tests/support/damage.h"
#include "tests/support/test_support.h"

using namespace kestrel;
using test::Quote;


namespace {

// The zips of tests/fixtures/make_zips.py, made once per test binary.
const std::string& Fixtures() {
  static test::TempDir* dir = new test::TempDir();
  static bool made = [] {
    auto r = test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/make_zips.py") + " " +
                 Quote(dir->path()));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return true;
  }();
  (void)made;
  return dir->path();
}

std::string Kdrive() { return test::BuildDir() + "/tests/kdrive"; }

// Files (not folders) under a folder with their modification times, for comparing trees.
std::string FileTimes(const std::string& dir) {
  return test::Run("cd " + Quote(dir) + " && find . -type f -printf '%p %s %T@\\n' | sort").out;
}

struct Extraction {
  ScriptedExtractHost host;
  std::unique_ptr<CExtractProgressDialog> dlg;
  explicit Extraction(const std::vector<std::pair<std::string, std::string>>& archives) {
    dlg = std::make_unique<CExtractProgressDialog>(&host);
    for (auto& [archive, target] : archives) {
      dlg->m_arrArchiveNames.push_back(std::filesystem::path(archive).filename().string());
      dlg->m_arrArchivePaths.push_back(archive);
      dlg->m_arrTargetFolders.push_back(target);
    }
    dlg->m_bOpenFolder = false;
  }
  void Run() { dlg->RunToEnd(); }
};

}  // namespace

TEST(ZipExtract, MatchesUnzipForToolMadeArchives) {
  test::ScopedEnv tz("TZ", "Asia/Seoul");
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/a.txt", "hello\n");
  test::WriteFile(src + "/sub/b.bin", test::RandomBytes(100000, 7));
  test::WriteFile(src + "/sub/empty", "");
  test::Run("touch -d '2019-03-04 05:06:07' " + Quote(src + "/a.txt"));
  ASSERT_EQ(test::Run("zip -qr ../tool.zip .", src).exitCode, 0);
  ASSERT_EQ(test::Run("zip -qr -e -P s3cret ../enc.zip .", src).exitCode, 0);
  struct Case {
    std::string archive;
    std::string password;
  } cases[] = {{Fixtures() + "/basic.zip", ""}, {dir / "tool.zip", ""}, {dir / "enc.zip", "s3cret"}};
  int n = 0;
  for (const auto& c : cases) {
    std::string ours = dir / ("ours" + std::to_string(n));
    std::string ref = dir / ("ref" + std::to_string(n++));
    std::string cmd = Kdrive() + " extract " + Quote(c.archive) + " " + Quote(ours);
    if (!c.password.empty()) cmd += " --password " + c.password;
    auto r = test::Run(cmd);
    EXPECT_EQ(r.exitCode, 0) << c.archive << "\n" << r.out;
    ASSERT_EQ(test::Run("unzip -qo " + std::string(c.password.empty() ? "" : "-P " + c.password + " ") + Quote(c.archive) +
                  " -d " + Quote(ref))
                  .exitCode,
              0);
    EXPECT_EQ(test::Run("diff -r " + Quote(ours) + " " + Quote(ref)).out, "") << c.archive;
    EXPECT_EQ(FileTimes(ours), FileTimes(ref)) << c.archive;
  }
}

// Data before the archive (a program stub, offsets as written) and after its end record is
// passed over, as Python's zipfile and unzip pass over it.
TEST(ZipExtract, DataAroundTheArchiveIsPassedOver) {
  test::TempDir dir;
  test::WriteFile(dir / "src/a.txt", "hello\n");
  test::WriteFile(dir / "src/sub/b.bin", test::RandomBytes(100000, 3));
  test::WriteFile(dir / "stub", test::RandomBytes(5000, 4));
  test::WriteFile(dir / "junk", "signature block after the archive");
  ASSERT_EQ(test::Run("cd src && zip -qr ../tool.zip . && cd .. && cat stub tool.zip >before.zip && "
                      "cat tool.zip junk >after.zip && cat stub tool.zip junk >around.zip",
                      dir.path())
                .exitCode,
            0);
  for (const char* name : {"before.zip", "after.zip", "around.zip"}) {
    SCOPED_TRACE(name);
    const std::string archive = dir / name, ours = dir / (std::string("ours-") + name), ref = dir / (std::string("ref-") + name);
    auto py = test::Run(test::SystemPython() + " -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' " +
                        Quote(archive) + " " + Quote(ref));
    ASSERT_EQ(py.exitCode, 0) << py.out;
    auto r = test::Run(Kdrive() + " extract " + Quote(archive) + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(test::Run("diff -r " + Quote(ours) + " " + Quote(ref) + " 2>&1").out, "");
  }
}

TEST(ZipExtract, NamesFollowEachArchivesCodePage) {
  test::TempDir dir;
  std::string kanaFolder = dir / "カナ";
  fs::CreateFolders(kanaFolder);
  std::filesystem::copy_file(Fixtures() + "/names.zip", kanaFolder + "/names.zip");
  Extraction ex({{kanaFolder + "/names.zip", dir / "t1"}, {Fixtures() + "/names.zip", dir / "t2"}});
  ex.Run();
  EXPECT_EQ(test::ReadFile(dir / "t1/カナ.txt"), "kana\n");
  EXPECT_EQ(test::ReadFile(dir / "t1/utf8-이름.txt"), "utf8 flagged name\n");
  // The next archive of the same run goes back to 949.
  EXPECT_EQ(test::ReadFile(dir / "t2/한글/파일.txt"), "cp949 name\n");
  EXPECT_EQ(test::ReadFile(dir / "t2/utf8-이름.txt"), "utf8 flagged name\n");
}

TEST(ZipExtract, PasswordAskedOncePerArchive) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/first.txt", "first secret\n");
  test::WriteFile(src + "/second.txt", "second secret\n");
  ASSERT_EQ(test::Run("zip -q -e -P right ../enc.zip first.txt second.txt", src).exitCode, 0);
  struct Case {
    std::string password;
    bool writes;
    size_t warnings;
  } cases[] = {{"right", true, 0}, {"wrong", false, 1}, {"", false, 1}};
  int n = 0;
  for (const auto& c : cases) {
    std::string target = dir / ("t" + std::to_string(n++));
    Extraction ex({{dir / "enc.zip", target}});
    ex.host.password = c.password;
    ex.dlg->m_bSelectedOnly = true;
    ex.dlg->m_arrSelectedNames = {"second.txt"};  // the first encrypted entry asks even when not selected
    ex.Run();
    EXPECT_EQ(ex.host.passwordAsks, std::vector<std::string>{"first.txt"});
    EXPECT_EQ(fs::Exists(target + "/second.txt"), c.writes) << c.password;
    EXPECT_FALSE(fs::Exists(target + "/first.txt"));
    if (c.writes) {
      EXPECT_EQ(test::ReadFile(target + "/second.txt"), "second secret\n");
    }
    EXPECT_EQ(ex.host.messages.size(), c.warnings) << c.password;
  }
}

TEST(ZipExtract, DamagedEntryIsSkippedAndReported) {
  test::TempDir dir;
  Extraction bad({{Fixtures() + "/badcrc.zip", dir / "bad"}});
  bad.Run();
  EXPECT_EQ(test::ReadFile(dir / "bad/ok.txt"), "fine\n");
  EXPECT_FALSE(fs::Exists(dir / "bad/bad.txt"));
  EXPECT_EQ(bad.host.skipped, std::vector<std::string>{"bad.txt"});
  // The message names the member it cost.
  EXPECT_EQ(bad.host.messages, std::vector<std::string>{std::string(kDamagedArchiveText) + "\n  bad.txt (damaged data)"});
  EXPECT_TRUE(bad.dlg->Job().RunFailed());
  EXPECT_EQ(test::Run("ls -A " + Quote(dir / "bad")).out, "ok.txt\n");
}

TEST(ZipExtract, ReadOnlyArchiveAndZip64) {
  test::TempDir dir;
  std::filesystem::copy_file(Fixtures() + "/basic.zip", dir / "ro.zip");
  chmod((dir / "ro.zip").c_str(), 0444);
  Extraction ro({{dir / "ro.zip", dir / "ro"}, {Fixtures() + "/zip64.zip", dir / "z64"}});
  ro.Run();
  EXPECT_TRUE(ro.host.messages.empty());
  EXPECT_EQ(test::ReadFile(dir / "ro/stored.txt").size(), 120u);
  EXPECT_EQ(test::ReadFile(dir / "z64/big-header.txt").size(), 1900u);
}

TEST(ZipExtract, SeventyThousandEntries) {
  test::TempDir dir;
  Extraction many({{Fixtures() + "/many.zip", dir / "many"}});
  many.Run();
  EXPECT_EQ(many.dlg->Job().EntriesWritten(), 70000);
  EXPECT_EQ(test::ReadFile(dir / "many/d69/f69999"), "69999");
}

// Empty folders are made, as unzip makes them, and listed as folder rows.
TEST(ZipExtract, EmptyFoldersMatchUnzip) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/a.txt", "a\n");
  fs::CreateFolders(src + "/empty");
  fs::CreateFolders(src + "/outer/inner");
  ASSERT_EQ(test::Run("zip -qr ../e.zip .", src).exitCode, 0);
  auto r = test::Run(Kdrive() + " extract " + Quote(dir / "e.zip") + " " + Quote(dir / "ours"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(test::Run("unzip -qo " + Quote(dir / "e.zip") + " -d " + Quote(dir / "ref")).exitCode, 0);
  EXPECT_EQ(test::Run("diff -r " + Quote(dir / "ours") + " " + Quote(dir / "ref") + " && echo same").out, "same\n");
  EXPECT_TRUE(fs::IsFolder(dir / "ours/outer/inner"));
  auto listed = test::Run(Kdrive() + " list " + Quote(dir / "e.zip") + " | cut -f1,4 | sort");
  EXPECT_EQ(listed.out, "a.txt\t32\nempty\\\t16\nouter\\\t16\nouter\\inner\\\t16\n");
}

// Names and times zips made elsewhere hold, as unzip gives them on Linux: a one-letter folder with
// a colon stays a folder, a name ending in '\\' is a folder, and an extended time past 2038 is
// read unsigned. Under two zones: the DOS times are local.
TEST(ZipExtract, OddNamesAndLateTimesComeOutAsUnzipGivesThem) {
  test::TempDir dir;
  // name, made on (0 DOS, 3 Unix), data, extended time (0: none), DOS time. A time with the top
  // bit set counts beside a DOS time from 2038-01-18 on; before it, the DOS time holds.
  const char* script = R"(
import struct, sys, zipfile
T, LATE = (2021, 6, 15, 13, 45, 30), (2040, 6, 2, 12, 0, 0)
rows = [("c:/x.txt", 3, b"drive-like folder\n", 0, T), ("C:\\y.txt", 0, b"dos drive\n", 0, T),
        ("d\\e\\", 0, b"", 0, T), ("d\\e\\f.txt", 0, b"below a backslash folder\n", 0, T),
        ("late.txt", 3, b"late\n", 2222251200, LATE), ("edge.txt", 3, b"edge\n", 2147483664, (2038, 1, 18, 0, 0, 0)),
        ("odd.txt", 3, b"top bit, DOS 2021\n", 2222251200, T), ("before.txt", 3, b"before\n", 2147483647, T)]
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, system, data, when, dos in rows:
        i = zipfile.ZipInfo(name, dos)
        i.create_system = system
        i.external_attr = (0o644 << 16) if system == 3 else (0x10 if name.endswith("\\") else 0x20)
        if when:
            i.extra = struct.pack("<HHBI", 0x5455, 5, 1, when)
        z.writestr(i, data)
)";
  test::WriteFile(dir / "mk.py", script);
  ASSERT_EQ(test::Run(test::SystemPython() + " mk.py odd.zip", dir.path()).exitCode, 0);
  // Type, path and size of everything, and the times of the files (unzip leaves folders it makes
  // for a member at the time of extraction).
  auto tree = [](const std::string& root) {
    return test::Run("cd " + Quote(root) + " && find . -mindepth 1 -printf '%y %p %s\\n' | sort && "
                     "find . -type f -printf '%p %T@\\n' | sort").out;
  };
  int run = 0;
  for (const char* zone : {"UTC", "Asia/Seoul"}) {
    SCOPED_TRACE(zone);
    test::ScopedEnv tz("TZ", zone);
    const std::string ours = dir / ("ours" + std::to_string(run)), ref = dir / ("ref" + std::to_string(run++));
    auto peer = test::Run("unzip -qo " + Quote(dir / "odd.zip") + " -d " + Quote(ref));
    ASSERT_LE(peer.exitCode, 1) << peer.out;  // 1: the warning about backslashes
    auto r = test::Run(Kdrive() + " extract " + Quote(dir / "odd.zip") + " " + Quote(ours));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(tree(ours), tree(ref));
    EXPECT_EQ(test::ReadFile(ours + "/c:/x.txt"), "drive-like folder\n");
    EXPECT_TRUE(fs::IsFolder(ours + "/d/e"));
  }
}

// A folder made only for an entry that then failed is taken away again; folders that were
// there before, or that hold what was written, stay.
TEST(ZipExtract, FoldersOfFailedEntriesAreRemoved) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/keep/plain.txt", "plain\n");
  test::WriteFile(src + "/mine/deep/er/s.txt", "secret\n");
  ASSERT_EQ(test::Run("zip -q ../m.zip keep/plain.txt && zip -q -P right ../m.zip mine/deep/er/s.txt", src).exitCode, 0);
  std::string target = dir / "t";
  fs::CreateFolders(target + "/mine");
  Extraction ex({{dir / "m.zip", target}});
  ex.host.password = "wrong";
  ex.Run();
  EXPECT_EQ(ex.host.messages, std::vector<std::string>{kWrongPasswordText});
  EXPECT_EQ(test::Run("cd " + Quote(target) + " && find . | sort").out, ".\n./keep\n./keep/plain.txt\n./mine\n");
}

TEST(ZipExtract, DamagedArchivesFailCleanly) {
  test::TempDir dir;
  std::string src = dir / "src";
  test::WriteFile(src + "/text.txt", std::string(20000, 't') + "end");
  test::WriteFile(src + "/random.bin", test::RandomBytes(30000, 3));
  test::WriteFile(src + "/d/small", "small");
  ASSERT_EQ(test::Run("zip -qr ../d.zip .", src).exitCode, 0);  // deflated, stored (random.bin) and a folder
  test::ExpectReaderSurvivesDamage(formats::MakeZipReader, test::ReadFile(dir / "d.zip"));
}

// A recorded size that differs from the data, for stored and deflated entries alike: damaged,
// and a size too small stops the decode there rather than running on.
TEST(ZipExtract, RecordedSizeThatDiffersFromTheDataIsDamage) {
  test::TempDir dir;
  const std::string text = test::MixedContent(200000, 5);
  test::WriteFile(dir / "src/a.txt", text);
  ASSERT_EQ(test::Run("zip -q -0 ../stored.zip a.txt && zip -q -6 ../deflated.zip a.txt", dir / "src").exitCode, 0);
  for (const char* name : {"stored.zip", "deflated.zip"}) {
    const std::string bytes = test::ReadFile(dir / name);
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    for (int64_t delta : {-1000, -1, 1, 1000}) {
      std::string copy = bytes;
      uint32_t size = uint32_t(int64_t(text.size()) + delta);
      for (int i = 0; i < 4; ++i) copy[central + 24 + i] = char(size >> (8 * i));
      io::MemoryInput input(copy);
      auto reader = formats::MakeZipReader();
      ASSERT_TRUE(reader->Open(input, {}).ok()) << name;
      ASSERT_EQ(reader->Members()[0].size, size) << name;
      io::StringSink sink;
      EXPECT_EQ(reader->Extract(0, sink, {}).code(), io::StatusCode::kDamaged) << name << " " << delta;
      EXPECT_LE(sink.bytes.size(), size) << name << " " << delta;
    }
  }
}

// The strong-encryption flag of a damaged central header names a cipher the library lacks; libzip
// 1.7 leaks what it built when asked to open such an entry, so the entry is refused before that.
// The sanitizer's leak check at the end of this binary holds the line.
TEST(ZipExtract, EntriesWithAnUnknownCipherAreRefusedWithoutALeak) {
  test::TempDir dir;
  test::WriteFile(dir / "src/a.txt", std::string(3000, 'a'));
  ASSERT_EQ(test::Run("zip -q -P secret ../e.zip a.txt", dir / "src").exitCode, 0);
  std::string bytes = test::ReadFile(dir / "e.zip");
  size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes[central + 8] = char(bytes[central + 8] | 0x40);
  io::MemoryInput input(bytes);
  auto reader = formats::MakeZipReader();
  ASSERT_TRUE(reader->Open(input, {}).ok());
  reader->SetPassword("secret");
  io::StringSink sink;
  EXPECT_EQ(reader->Extract(0, sink, {}).code(), io::StatusCode::kUnsupported);
  EXPECT_TRUE(sink.bytes.empty());
}

// Every kind of zip the reader meets, whole and with the shared set of damage, through the engine's
// member loop with each way of answering it: no password or the wrong one, overwrite all, yes and
// no in turn, cancel, one member selected. Every run ends, and nothing it took is left behind:
// memory, descriptors, partly written files.
TEST(ZipExtract, EveryKindAndDamageThroughEveryAnswerLeavesNothingAllocated) {
  test::TempDir dir;
  auto made = test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/zip_kinds.py") + " " +
                        Quote(dir / "kinds"));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  const struct Kind {
    const char* file;
    bool clean;  // the whole archive extracts without a message (links get a notice, odd methods and
                 // ciphers are refused)
    const char* member;
  } kinds[] = {
      {"deflate.zip", true, "d/sub/inner.c"},   {"stored.zip", true, "text.txt"},
      {"bzip2.zip", true, "text.txt"},          {"traditional.zip", true, "d/sub/inner.c"},
      {"links.zip", false, "link"},             {"zip64.zip", true, "random.bin"},
      {"folders.zip", true, "emptydir/"},       {"descriptors.zip", true, "text.txt"},
      {"descriptors-traditional.zip", true, "text.txt"}, {"comment.zip", true, "text.txt"},
      {"many.zip", true, "many/f07.txt"},       {"aes.zip", true, "ae1.txt"},
      {"aes-bzip2.zip", true, "text.txt"},
      {"methods.zip", false, "ok.txt"},         {"strong.zip", false, "ok.txt"},
  };
  const OverwriteAnswer yes{true, false, false}, no{}, all{true, true, false}, cancel{false, false, true};
  const struct Answers {
    const char* label;
    const char* password;
    std::vector<OverwriteAnswer> overwrite;
    bool intoFilledTarget, selectOne;
  } answers[] = {
      {"nothing answered", "", {}, false, false},
      {"right password, overwrite all", "secret", {all}, true, false},
      {"wrong password, yes and no in turn", "wrong", {yes, no, yes, no, yes, no, yes, no}, true, false},
      {"cancel at the first question", "secret", {cancel}, true, false},
      {"one member selected", "secret", {}, false, true},
  };
  auto run = [&](const std::string& archive, const Kind& kind, const Answers& a, const std::string& target) {
    Extraction ex({{archive, target}});
    ex.host.password = a.password;
    ex.host.overwriteAnswers.assign(a.overwrite.begin(), a.overwrite.end());
    if (a.selectOne) {
      ex.dlg->m_bSelectedOnly = true;
      ex.dlg->m_arrSelectedNames = {kind.member};
    }
    ex.Run();
    return ex.host.messages;
  };
  auto openDescriptors = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const size_t descriptorsBefore = openDescriptors();
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.file);
    std::string archive = dir / "kinds/" + kind.file;
    // The filled target holds what the whole archive gives, so overwrite questions come up.
    std::string filled = dir / "filled/" + kind.file;
    std::vector<std::string> messages = run(archive, kind, answers[1], filled);
    if (kind.clean) {
      EXPECT_TRUE(messages.empty()) << messages.front();
    }
    int n = 0;
    for (const test::DamagedCopy& copy : test::DamagedCopies(test::ReadFile(archive))) {
      // Each copy meets one way of answering; the damage set is long enough to meet them all.
      const Answers& a = answers[n++ % std::size(answers)];
      SCOPED_TRACE(copy.label + ", " + a.label);
      std::string damaged = dir / "damaged.zip";
      test::WriteFile(damaged, copy.bytes);
      std::string target = a.intoFilledTarget ? filled : dir / "fresh";
      run(damaged, kind, a, target);
      if (!a.intoFilledTarget) std::filesystem::remove_all(target);
    }
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".kestrel-part-", 0), std::string::npos) << e.path();
#if defined(__SANITIZE_ADDRESS__)
  // Checked here as well as at the binary's exit, so a leak names this test.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// WinZip AES members of every strength, AE-1 and AE-2 (which records no CRC), against bsdtar.
TEST(ZipExtract, AesMembersMatchBsdtarAndFailCleanly) {
  test::TempDir dir;
  auto made = test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/zip_kinds.py") + " " +
                        Quote(dir / "kinds"));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  const std::string archive = dir / "kinds/aes.zip";
  ASSERT_EQ(test::Run("mkdir oracle && bsdtar --passphrase secret -xf " + Quote(archive) + " -C oracle", dir.path()).exitCode, 0);
  {
    Extraction ex({{archive, dir / "ours"}});
    ex.host.password = "secret";
    ex.Run();
    EXPECT_TRUE(ex.host.messages.empty()) << ex.host.messages.front();
    auto diff = test::Run("diff -r oracle ours", dir.path());
    EXPECT_EQ(diff.exitCode, 0) << diff.out;
  }
  {
    Extraction ex({{archive, dir / "wrong"}});
    ex.host.password = "wrong";
    ex.Run();
    EXPECT_EQ(ex.host.messages, std::vector<std::string>{kWrongPasswordText});
    EXPECT_EQ(test::Run("ls -A " + Quote(dir / "wrong")).out, "plain.txt\n");
  }
  // One byte of the encrypted data altered: only the authentication code can tell, for the stored
  // member, and the member must not be written.
  const std::string bytes = test::ReadFile(archive);
  for (const std::string name : {"ae2.txt", "ae2-stored.bin"}) {
    SCOPED_TRACE(name);
    size_t header = bytes.find("PK\x03\x04");
    while (header != std::string::npos && bytes.compare(header + 30, name.size(), name) != 0)
      header = bytes.find("PK\x03\x04", header + 4);
    ASSERT_NE(header, std::string::npos);
    const size_t data = header + 30 + io::GetLe16(bytes.data() + header + 26) + io::GetLe16(bytes.data() + header + 28);
    std::string altered = bytes;
    altered[data + 16 + 2 + 5] ^= 0x10;  // past the longest salt and the check value
    test::WriteFile(dir / "altered.zip", altered);
    std::string target = dir / ("altered-" + name);
    Extraction ex({{dir / "altered.zip", target}});
    ex.host.password = "secret";
    ex.Run();
    EXPECT_EQ(ex.host.skipped, std::vector<std::string>{name});
    EXPECT_EQ(ex.host.messages, std::vector<std::string>{std::string(kDamagedArchiveText) + "\n  " + name + " (damaged data)"});
    EXPECT_FALSE(fs::Exists(target + "/" + name));
    EXPECT_EQ(test::ReadFile(target + "/ae1.txt"), test::ReadFile(dir / "oracle/ae1.txt"));
  }
  // Packed by bzip2 under AES (AE-2 and AE-1): bsdtar reads no such member, so they are checked
  // against the same files in Info-ZIP's bzip2 zip.
  ASSERT_EQ(test::Run("mkdir bz && bsdtar -xf kinds/bzip2.zip -C bz", dir.path()).exitCode, 0);
  for (const char* password : {"secret", "wrong"}) {
    SCOPED_TRACE(password);
    std::string target = dir / "aes-bzip2-" + password;
    Extraction ex({{dir / "kinds/aes-bzip2.zip", target}});
    ex.host.password = password;
    ex.Run();
    if (password == std::string("secret")) {
      EXPECT_TRUE(ex.host.messages.empty()) << ex.host.messages.front();
      for (const char* name : {"text.txt", "d/sub/inner.c"})
        EXPECT_EQ(test::ReadFile(target + "/" + name), test::ReadFile(dir / (std::string("bz/") + name))) << name;
    } else {
      EXPECT_EQ(ex.host.messages, std::vector<std::string>{kWrongPasswordText});
      EXPECT_FALSE(fs::Exists(target + "/text.txt"));
    }
  }
}

TEST(ZipExtract, TraversalEntriesStayInsideTheTarget) {
  test::TempDir dir;
  std::filesystem::copy_file(Fixtures() + "/slip.zip", dir / "slip.zip");
  test::ExpectNoEscape(dir.path(), dir / "slip.zip");
  EXPECT_EQ(test::ReadFile(dir / "target/good.txt"), "payload good.txt");
  test::ExpectSymlinkNotFollowed(dir.path(), dir / "slip.zip", "good.txt");
}

namespace {

// "name<TAB>packed<TAB>size<TAB>folder" lines of the members as the listing makes them one by one
// from the directory, and as the extraction's member list holds them.
struct ZipLines {
  io::Status opened;
  std::string listed, members;
};
ZipLines ListZipBothWays(const std::string& bytes) {
  auto line = [](const formats::Member& m) {
    return m.name + "\t" + std::to_string(m.packedSize) + "\t" + std::to_string(m.size) + "\t" +
           std::to_string(int(m.isFolder)) + "\n";
  };
  io::MemoryInput input(bytes);
  auto reader = formats::MakeZipReader();
  formats::OpenOptions options;
  options.codePage = 949;
  ZipLines out;
  out.opened = reader->Open(input, options);
  if (!out.opened.ok()) return out;
  EXPECT_TRUE(reader->MakesMembersOneByOne());
  EXPECT_TRUE(reader->ForEachMadeMember([&](formats::Member& m) {
    out.listed += line(m);
    return true;
  }).ok());
  for (const formats::Member& m : reader->Members()) out.members += line(m);
  EXPECT_EQ(reader->MemberCount(), reader->Members().size());
  return out;
}

}  // namespace

// The listing reads the central directory itself: names (code page, UTF-8 flag, Unicode path
// field), sizes and folders as Python's zipfile reads them, for every kind of zip, ZIP64 and data
// in front of the archive included.
TEST(ZipList, DirectoryReadsAsPythonsZipfile) {
  test::TempDir dir;
  auto made = test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/zip_kinds.py") + " " +
                        Quote(dir / "kinds"));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  std::vector<std::string> archives;
  for (const auto& e : std::filesystem::directory_iterator(dir / "kinds"))
    if (e.path().extension() == ".zip") archives.push_back(e.path());
  for (const char* name : {"basic.zip", "names.zip", "zip64.zip", "badcrc.zip", "slip.zip"})
    archives.push_back(Fixtures() + "/" + name);
  // Data in front: a stub put before an archive written on its own (offsets as written), and
  // one whose offsets were then corrected.
  test::WriteFile(dir / "stub", test::RandomBytes(5000, 11));
  const std::string deflate = Quote(dir / "kinds/deflate.zip");
  ASSERT_EQ(test::Run("cat stub " + deflate + " >prefixed.zip && cp prefixed.zip adjusted.zip && zip -qA adjusted.zip",
                      dir.path()).exitCode, 0);
  archives.push_back(dir / "prefixed.zip");
  archives.push_back(dir / "adjusted.zip");
  // (The stored name takes the place of a stand-in of its length.)
  // A name in Unicode path fields with code-page bytes stored, and one whose field no longer
  // matches the stored name (ignored).
  auto hex = [](const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  for (bool matching : {true, false}) {
    const std::string stored = "\xC7\xD1.txt", utf8 = "유.txt";  // 한 in code page 949, and another name
    std::string extra = "\x75\x70" + std::string(1, char(5 + utf8.size())) + std::string(1, '\0') + "\x01";
    const uint32_t crc = io::Crc32Of(stored.data(), stored.size()) ^ (matching ? 0 : 1);
    for (int i = 0; i < 4; ++i) extra += char(crc >> (8 * i));
    extra += utf8;
    auto r = test::Run(test::SystemPython() + " -c 'import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1], \"w\")\n"
                       "i = zipfile.ZipInfo(\"QQQQQQ\"); i.extra = bytes.fromhex(sys.argv[2])\n"
                       "z.writestr(i, b\"data\"); z.close()\n"
                       "b = open(sys.argv[1], \"rb\").read().replace(b\"QQQQQQ\", bytes.fromhex(sys.argv[3]))\n"
                       "open(sys.argv[1], \"wb\").write(b)' " +
                       Quote(dir / ("upath" + std::to_string(matching) + ".zip")) + " " + hex(extra) + " " +
                       hex(stored));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    archives.push_back(dir / ("upath" + std::to_string(matching) + ".zip"));
  }
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    auto oracle = test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/zip_listing_oracle.py") +
                            " " + Quote(archive));
    ASSERT_EQ(oracle.exitCode, 0) << oracle.out;
    ZipLines ours = ListZipBothWays(test::ReadFile(archive));
    ASSERT_TRUE(ours.opened.ok()) << ours.opened.detail();
    EXPECT_EQ(ours.listed, oracle.out);
    EXPECT_EQ(ours.members, oracle.out);
  }
}

// The listing's one-by-one members and the extraction's list are the same, for damaged copies too.
TEST(ZipList, ListingAndExtractionSeeTheSameMembers) {
  test::TempDir dir;
  auto made = test::Run(test::SystemPython() + " " + Quote(test::SourceDir() + "/tests/fixtures/zip_kinds.py") + " " +
                        Quote(dir / "kinds"));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  for (const char* kind : {"deflate.zip", "zip64.zip", "aes.zip", "folders.zip", "links.zip", "strong.zip"}) {
    for (const test::DamagedCopy& copy : test::DamagedCopies(test::ReadFile(dir / "kinds/" + kind))) {
      SCOPED_TRACE(std::string(kind) + ", " + copy.label);
      ZipLines ours = ListZipBothWays(copy.bytes);
      EXPECT_EQ(ours.listed, ours.members);
    }
  }
}
