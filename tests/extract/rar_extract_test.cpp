// RAR through the real document and extraction engine (kdrive), against rarfile and bsdtar.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/fs.h"
#include "tests/extract/traversal_suite.h"
#include "tests/fixtures/alz_fixture.h"
#include "tests/fixtures/rar_fixture.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::TempDir;

test::CommandResult Kdrive(const std::string& args, const std::string& env = "") {
  return test::Run(env + test::Quote(test::BuildDir() + "/tests/kdrive") + " " + args + " 2>&1");
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// kdrive's rows as rarfile reads the headers: DOS times as local times (2-second steps),
// sizes of links and packed sizes of split members left out.
const char* kRarfileRows = R"PY(
import os, stat, sys, time, rarfile
volumes = sys.argv[2] == "1"
archive = rarfile.RarFile(sys.argv[1])
if len(sys.argv) > 3:
    archive.setpassword(sys.argv[3])
for i in archive.infolist():
    redir = getattr(i, "file_redir", None)
    link = bool(redir) or (i.host_os == rarfile.RAR_OS_UNIX and stat.S_ISLNK(i.mode))
    if isinstance(i.mtime, (int, float)) or getattr(i.mtime, "tzinfo", None) is not None:
        t = time.localtime(i.mtime.timestamp() if hasattr(i.mtime, "timestamp") else i.mtime)
        fields = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)
    else:
        fields = i.date_time
    y, mo, d, h, mi, s = fields
    packed = "-" if link or volumes or i.isdir() else str(i.compress_size)
    size = "-" if link else str(0 if i.isdir() else i.file_size)
    print("%s\t%s\t%s\t%d\t%04d-%02d-%02d %02d:%02d:%02d" % (i.filename, packed, size, 16 if i.isdir() else 32,
          y, mo, d, h, mi, s - s % 2))
)PY";

// Blanks what the oracle leaves out, so the two listings compare line by line.
std::string Blank(const std::string& ours, const std::string& oracle) {
  std::string out;
  size_t a = 0, b = 0;
  while (a < ours.size() && b < oracle.size()) {
    size_t ae = ours.find('\n', a), be = oracle.find('\n', b);
    std::vector<std::string> x, y;
    auto split = [](const std::string& line) {
      std::vector<std::string> f;
      size_t s = 0;
      for (size_t t; (t = line.find('\t', s)) != std::string::npos; s = t + 1) f.push_back(line.substr(s, t - s));
      f.push_back(line.substr(s));
      return f;
    };
    x = split(ours.substr(a, ae - a));
    y = split(oracle.substr(b, be - b));
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
      if (y[i] == "-") x[i] = "-";
    for (size_t i = 0; i < x.size(); ++i) out += (i ? "\t" : "") + x[i];
    out += "\n";
    a = ae + 1;
    b = be + 1;
  }
  return out;
}

TEST(RarList, EveryRecordedArchiveAgainstRarfile) {
  TempDir dir;
  test::WriteFile(dir / "rows.py", kRarfileRows);
  for (const char* name : {"rar4-basic.rar", "rar4-normal.rar", "rar4-best.rar", "rar4-unicode.rar", "rar4-windows.rar",
                           "rar4-encrypted-data.rar", "rar4-volumes.part0001.rar", "rar5-stored.rar",
                           "rar5-compressed.rar", "rar5-multiple.rar", "rar5-solid.rar", "rar5-encrypted-data.rar",
                           "rar5-encrypted-headers.rar", "rar3-encrypted-headers.rar", "rar3-encrypted-empty.rar"}) {
    std::string path = test::SharedFixture(std::string("rar/") + name);
    bool volumes = std::string(name).find("volumes") != std::string::npos;
    // The recorded password; it opens the archives whose names are encrypted.
    std::string password = std::string(name).find("encrypted") != std::string::npos ? " password" : "";
    auto oracle = test::Run(test::Quote(test::SystemPython()) + " " + test::Quote(dir / "rows.py") + " " +
                            test::Quote(path) + (volumes ? " 1" : " 0") + password);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.out;
    auto ours = Kdrive("list " + test::Quote(path) + (password.empty() ? "" : " --password" + password));
    ASSERT_EQ(ours.exitCode, 0) << name << ours.out;
    const std::string question = std::string("password asked for ") + name + "\n";
    if (ours.out.compare(0, question.size(), question) == 0) ours.out.erase(0, question.size());
    EXPECT_EQ(Blank(ours.out, oracle.out), oracle.out) << name;
  }
}

// Names in the clear are listed without a question; encrypted names only with the password,
// asked once, and without it or with a wrong one there is one message and no row.
TEST(RarList, EncryptedNamesNeedThePassword) {
  struct Case {
    const char* name;
    bool namesHidden;
    const char* firstName;
  };
  const Case cases[] = {{"rar5-encrypted-data.rar", false, "stest1.txt"},
                        {"rar3-encrypted-empty.rar", false, "file1.txt"},
                        {"rar5-encrypted-headers.rar", true, "stest1.txt"},
                        {"rar3-encrypted-headers.rar", true, "file1.txt"}};
  for (const Case& c : cases) {
    for (const char* password : {"", "password", "wrong"}) {
      SCOPED_TRACE(std::string(c.name) + " with \"" + password + "\"");
      auto r = Kdrive("list " + test::Quote(test::SharedFixture(std::string("rar/") + c.name)) + " --password '" +
                      password + "'");
      const bool listed = !c.namesHidden || std::string(password) == "password";
      EXPECT_EQ(Count(r.out, std::string("password asked for ") + c.name + "\n"), c.namesHidden ? 1u : 0u) << r.out;
      EXPECT_EQ(r.exitCode, listed ? 0 : 1) << r.out;
      EXPECT_EQ(Count(r.out, "정확한 암호를 입력하여 주시기 바랍니다."), listed ? 0u : 1u) << r.out;
      EXPECT_EQ(Count(r.out, std::string(c.firstName) + "\t"), listed ? 1u : 0u) << r.out;
    }
  }
}

// A damaged header of an encrypted archive (read through its decrypted view) is damage, not the
// archive's end: the damaged-archive message, never a shorter list that looks whole.
TEST(RarList, DamagedHeaderOfAnEncryptedArchiveIsNotItsEnd) {
  struct Case {
    const char* name;
    size_t at;  // a byte of the second file header
  };
  const Case cases[] = {{"rar5-encrypted-data.rar", 237 + 20}, {"rar3-encrypted-empty.rar", 201 + 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string bytes = test::ReadFile(test::SharedFixture(std::string("rar/") + c.name));
    bytes[c.at] = char(bytes[c.at] ^ 0x10);
    test::WriteFile(dir / c.name, bytes);
    auto r = Kdrive("list " + test::Quote(dir / c.name) + " --password password");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(Count(r.out, "압축 파일이 손상되어 일부 파일을 풀지 못했습니다."), 1u) << r.out;
  }
}

// Every regular file byte-exact, with its time, as bsdtar writes it; links never created but
// written as files holding the path they point to.
TEST(RarExtract, RecordedArchivesAgainstBsdtar) {
  if (!test::HaveTool("bsdtar")) GTEST_SKIP() << "bsdtar missing";
  for (const char* name : {"rar4-basic.rar", "rar4-normal.rar", "rar4-best.rar", "rar4-unicode.rar", "rar4-windows.rar",
                           "rar5-stored.rar", "rar5-compressed.rar", "rar5-multiple.rar", "rar5-solid.rar"}) {
    TempDir dir;
    std::string path = test::SharedFixture(std::string("rar/") + name);
    auto ours = Kdrive("extract " + test::Quote(path) + " " + test::Quote(dir / "ours"));
    EXPECT_EQ(ours.exitCode, 0) << name << ours.out;
    std::filesystem::create_directory(dir / "ref");
    ASSERT_EQ(test::Run("bsdtar -xf " + test::Quote(path) + " -C " + test::Quote(dir / "ref")).exitCode, 0);
    std::map<std::string, test::alz::TreeItem> expected;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "ref")) {
      // Lexically: relative() would resolve a link to the file it names.
      std::string rel = e.path().lexically_relative(dir / "ref").string();
      test::alz::TreeItem item;
      if (e.is_symlink()) {
        item.content = std::filesystem::read_symlink(e.path()).string();
        struct stat st{};
        lstat(e.path().c_str(), &st);
        item.mtime = st.st_mtime;
        expected[rel] = item;
        continue;
      }
      item.folder = e.is_directory();
      if (!item.folder) {
        item.content = test::ReadFile(e.path().string());
        item.mtime = fs::ModTime(e.path().string()).value_or(-1);
      }
      expected[rel] = item;
    }
    EXPECT_EQ(test::alz::ReadTree(dir / "ours"), expected) << name;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "ours"))
      EXPECT_FALSE(e.is_symlink()) << e.path();
  }
}

// The set is read from its first volume; members stored after the first volume come out whole.
TEST(RarExtract, FourVolumeSetFromTheFirstVolume) {
  TempDir dir;
  auto r = Kdrive("extract " + test::Quote(test::SharedFixture("rar/rar4-volumes.part0001.rar")) + " " +
                  test::Quote(dir / "out") + " --select testdir/test.txt --select testdir/LibarchiveAddingTest.html" +
                  " --select LibarchiveAddingTest.html --select testemptydir");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::string html = test::ReadFile(dir / "out/LibarchiveAddingTest.html");
  EXPECT_EQ(html.size(), 20111u);
  EXPECT_EQ(test::ReadFile(dir / "out/testdir/LibarchiveAddingTest.html"), html);
  EXPECT_EQ(test::ReadFile(dir / "out/testdir/test.txt").size(), 20u);
  EXPECT_TRUE(fs::IsFolder(dir / "out/testemptydir"));
  EXPECT_FALSE(fs::Exists(dir / "out/ppmd_lzss_conversion_test.txt"));
}

std::string Lines512() {
  std::string text;
  for (int i = 0; i < 512; ++i) text += (i < 100 ? i < 10 ? "00" : "0" : "") + std::to_string(i) + "\n";
  return text;
}

// Every file in a folder, with its content; temporary files and decrypted leftovers included.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::IsFolder(folder)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), folder).string()] = test::ReadFile(e.path());
  return files;
}

// Encrypted archives through the engine: the password is asked once per archive (before the
// members when the names are encrypted); with it every file comes out; without it, or with a
// wrong one, one message and nothing on disk.
TEST(RarExtract, EncryptedArchives) {
  const std::string lines = Lines512();
  struct Case {
    const char* name;
    const char* asked;  // the name the question shows
    std::map<std::string, std::string> files;
  };
  const Case cases[] = {
      {"rar5-encrypted-data.rar", "stest1.txt", {{"stest1.txt", lines}, {"stest2.txt", lines}}},
      {"rar5-encrypted-headers.rar", "rar5-encrypted-headers.rar", {{"stest1.txt", lines}, {"stest2.txt", lines}}},
      {"rar3-encrypted-headers.rar", "rar3-encrypted-headers.rar", {{"file1.txt", ""}, {"file2.txt", ""}}},
      {"rar3-encrypted-empty.rar", "file1.txt", {{"file1.txt", ""}, {"file2.txt", ""}}},
      {"rar4-encrypted-data.rar", "foo.txt", {}},  // its password is not known
  };
  for (const Case& c : cases) {
    const std::string path = test::Quote(test::SharedFixture(std::string("rar/") + c.name));
    for (const char* password : {"password", "", "wrong"}) {
      // Empty RAR 3.x files have nothing that could tell a wrong password.
      if (std::string(c.name) == "rar3-encrypted-empty.rar" && std::string(password) == "wrong") continue;
      SCOPED_TRACE(std::string(c.name) + " with \"" + password + "\"");
      TempDir dir;
      auto r = Kdrive("extract " + path + " " + test::Quote(dir / "out") + " --password '" + password + "'");
      EXPECT_EQ(Count(r.out, "password asked for "), 1u) << r.out;
      EXPECT_EQ(Count(r.out, std::string("password asked for ") + c.asked + "\n"), 1u) << r.out;
      const bool right = std::string(password) == "password" && !c.files.empty();
      EXPECT_EQ(r.exitCode, right ? 0 : 1) << r.out;
      EXPECT_EQ(Count(r.out, "정확한 암호를 입력하여 주시기 바랍니다."), right ? 0u : 1u) << r.out;
      const std::map<std::string, std::string> none;
      EXPECT_EQ(FilesIn(dir / "out"), right ? c.files : none);
    }
  }
}

// Ciphers older than RAR 3.x stay refused, with their own message.
TEST(RarExtract, OlderCipherIsRefusedWithAMessage) {
  TempDir dir;
  test::rar::Entry old{"old.txt", "not really hidden"};
  old.encrypted = true;
  old.version = 20;
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4({old}, dir / "old.rar", {"secret"}));
  auto r = Kdrive("extract " + test::Quote(dir / "old.rar") + " " + test::Quote(dir / "out") + " --password secret");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Count(r.out, "암호화된 RAR 파일은 압축을 풀 수 없습니다."), 1u) << r.out;
  EXPECT_TRUE(FilesIn(dir / "out").empty());
}

// A damaged encrypted archive given its right password says it is damaged, not that the password
// is wrong; a wrong password keeps its message.
TEST(RarExtract, DamagedEncryptedArchiveIsNotAWrongPassword) {
  TempDir dir;
  const std::string second = Lines512();
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4({{"a.txt", "first", false, "2020-01-02 03:04:06", true},
                                                {"b.txt", second, false, "2020-01-02 03:04:06", true}},
                                               dir / "t.rar", {"secret"}));
  const std::string bytes = test::ReadFile(dir / "t.rar");
  test::WriteFile(dir / "cut.rar", bytes.substr(0, bytes.size() - 7 - 600));  // inside b.txt's data
  auto r = Kdrive("extract " + test::Quote(dir / "cut.rar") + " " + test::Quote(dir / "out") + " --password secret");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Count(r.out, "압축 파일이 손상되어 일부 파일을 풀지 못했습니다."), 1u) << r.out;
  EXPECT_EQ(Count(r.out, "정확한 암호를 입력하여 주시기 바랍니다."), 0u) << r.out;
  EXPECT_EQ(FilesIn(dir / "out"), (std::map<std::string, std::string>{{"a.txt", "first"}}));

  auto wrong = Kdrive("extract " + test::Quote(dir / "t.rar") + " " + test::Quote(dir / "wrong") + " --password nope");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(Count(wrong.out, "정확한 암호를 입력하여 주시기 바랍니다."), 1u) << wrong.out;
  EXPECT_EQ(Count(wrong.out, "압축 파일이 손상되어"), 0u) << wrong.out;
  EXPECT_TRUE(FilesIn(dir / "wrong").empty());
}

// Stored RAR 4 edge cases: a CP949 name, an empty file, a folder entry and parent references.
TEST(RarExtract, GeneratedEdgeCases) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4(
      {{"한글 이름.txt", "korean", false, "2007-03-01 13:05:08"},
       {"empty.txt", ""},
       {"folder", "", true},
       {"..\\x.txt", "outside"},
       {"a/../../y.txt", "outside"},
       {"folder\\in.txt", "inside"}},
      dir / "in/e.rar"));
  auto list = Kdrive("list " + test::Quote(dir / "in/e.rar"));
  ASSERT_EQ(list.exitCode, 0) << list.out;
  EXPECT_NE(list.out.find("한글 이름.txt\t6\t6\t32\t2007-03-01 13:05:08\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("folder\t0\t0\t16\t"), std::string::npos) << list.out;

  test::WriteFile(dir / "in/out/empty.txt", "user data");
  auto r = Kdrive("extract " + test::Quote(dir / "in/e.rar") + " " + test::Quote(dir / "in/out") + " --answer no");
  EXPECT_EQ(r.exitCode, 1) << r.out;  // the refused names are reported
  EXPECT_EQ(Count(r.out, "overwrite? "), 1u) << r.out;  // asked for the empty entry too
  EXPECT_EQ(test::ReadFile(dir / "in/out/empty.txt"), "user data");
  EXPECT_EQ(test::ReadFile(dir / "in/out/한글 이름.txt"), "korean");
  EXPECT_EQ(test::ReadFile(dir / "in/out/folder/in.txt"), "inside");
  EXPECT_FALSE(fs::Exists(dir / "in/x.txt"));
  EXPECT_FALSE(fs::Exists(dir / "y.txt"));
  EXPECT_FALSE(fs::Exists(dir / "in/y.txt"));
}

// The chosen folder is used as it is, also when it is named after the archive.
TEST(RarExtract, TargetNamedAfterTheArchiveIsKept) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4({{"a.txt", "a"}}, dir / "photos.rar"));
  auto r = Kdrive("extract " + test::Quote(dir / "photos.rar") + " " + test::Quote(dir / "out/photos"));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(test::ReadFile(dir / "out/photos/a.txt"), "a");
}

// Without the library, and with damaged archives: the unsupported-format message, once.
TEST(RarExtract, MissingLibraryAndDamagedArchives) {
  TempDir dir;
  std::string basic = test::SharedFixture("rar/rar4-basic.rar");
  for (const char* cmd : {"list ", "extract "}) {
    std::string args = cmd + test::Quote(basic) + (cmd[0] == 'e' ? " " + test::Quote(dir / "out") : "");
    auto r = Kdrive(args, "KESTREL_UNRAR_MISSING=1 ");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Count(r.out, "지원되지 않는 파일 형식입니다."), 1u) << r.out;
  }
  EXPECT_FALSE(fs::Exists(dir / "out/test.txt"));

  std::string bytes = test::ReadFile(test::SharedFixture("rar/rar4-normal.rar"));
  test::WriteFile(dir / "cut.rar", bytes.substr(0, 20));
  auto r = Kdrive("list " + test::Quote(dir / "cut.rar"));
  EXPECT_EQ(r.exitCode, 1);
  bytes[bytes.size() / 2] ^= 0x55;
  test::WriteFile(dir / "bad.rar", bytes);
  r = Kdrive("extract " + test::Quote(dir / "bad.rar") + " " + test::Quote(dir / "bad"));
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
}

// Files as bsdtar extracts them from a whole archive: what a damaged copy's members must equal.
std::map<std::string, std::string> BsdtarFiles(const std::string& archive, const std::string& folder) {
  std::filesystem::create_directories(folder);
  EXPECT_EQ(test::Run("bsdtar -xf " + test::Quote(archive) + " -C " + test::Quote(folder)).exitCode, 0);
  return FilesIn(folder);
}

// Every member's data is checked, stored or not, and against its stated size: one that fails is
// named and not written, the damaged-archive message is shown once, and the members after it
// still come out whole.
TEST(RarExtract, EveryMemberIsCheckedAndTheRestComeOut) {
  const std::string first = "the first member\n", bad = Lines512(), last = "the last member\n";
  struct Case {
    const char* label;
    std::string archive;  // built in the case's folder, or recorded
    std::string badName;
    bool flip = true;     // a byte of the bad member's data flipped
  };
  TempDir dir;
  std::vector<test::rar::Entry5> rar5 = {{"first.txt", first}, {"bad.txt", bad}, {"last.txt", last}};
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4({{"first.txt", first}, {"bad.txt", bad}, {"last.txt", last}},
                                               dir / "stored4.rar"));
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar5(rar5, dir / "crc5.rar"));
  for (auto& e : rar5) e.hash = "blake2";
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar5(rar5, dir / "blake5.rar"));
  for (auto& e : rar5) e.hash = "both";
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar5(rar5, dir / "both5.rar"));
  // Stored data shorter than the size its header states.
  rar5[1].size = int64_t(bad.size()) + 100;
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar5(rar5, dir / "short5.rar"));
  const Case cases[] = {
      {"RAR 4 stored, CRC-32", dir / "stored4.rar", "bad.txt"},
      {"RAR 5 stored, CRC-32", dir / "crc5.rar", "bad.txt"},
      {"RAR 5 stored, BLAKE2sp alone", dir / "blake5.rar", "bad.txt"},
      {"RAR 5 stored, CRC-32 and BLAKE2sp", dir / "both5.rar", "bad.txt"},
      {"RAR 5 stored, cut short of its size", dir / "short5.rar", "bad.txt", false},
      {"RAR 5 compressed", test::SharedFixture("rar/rar5-multiple.rar"), "test2.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir work;
    const std::map<std::string, std::string> whole = BsdtarFiles(c.archive, work / "whole");
    ASSERT_EQ(whole.count(c.badName), 1u);
    std::string bytes = test::ReadFile(c.archive);
    if (c.flip) {
      // The middle of the bad member's data (recorded: test2.bin's data starts at 468).
      size_t at = c.badName == "bad.txt" ? bytes.find(bad) + bad.size() / 2 : 468 + 150;
      ASSERT_LT(at, bytes.size());
      bytes[at] = char(bytes[at] ^ 0x20);
    }
    test::WriteFile(work / "damaged.rar", bytes);
    auto r = Kdrive("extract " + test::Quote(work / "damaged.rar") + " " + test::Quote(work / "out"));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(Count(r.out, "압축 파일이 손상되어 일부 파일을 풀지 못했습니다."), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "skipped: " + c.badName + " (damaged data)"), 1u) << r.out;
    std::map<std::string, std::string> expected = whole;
    expected.erase(c.badName);
    EXPECT_EQ(FilesIn(work / "out"), expected);
  }
}

// A solid archive cut anywhere: every member written is whole, the cut one is named and not
// written (never a short file), and the run fails.
TEST(RarExtract, CutSolidArchiveWritesNoShortMember) {
  TempDir dir;
  const std::string path = test::SharedFixture("rar/rar5-solid.rar");
  const std::map<std::string, std::string> whole = BsdtarFiles(path, dir / "whole");
  const std::string bytes = test::ReadFile(path);
  for (size_t cut : {714u, 100u, 300u, 500u, 650u, 750u, 900u, 1000u, 1040u}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    TempDir work;
    test::WriteFile(work / "cut.rar", bytes.substr(0, cut));
    auto r = Kdrive("extract " + test::Quote(work / "cut.rar") + " " + test::Quote(work / "out"));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    const std::map<std::string, std::string> written = FilesIn(work / "out");
    for (const auto& [name, data] : written) EXPECT_EQ(data, whole.at(name)) << name;
    if (cut == 714) {
      // test2.bin's data is cut: named; the members after it were never reached.
      EXPECT_EQ(Count(r.out, "skipped: test2.bin (damaged data)"), 1u) << r.out;
      EXPECT_EQ(written.size(), 2u);
    }
  }
}

// Every file as rarfile reads it (it reads stored data itself, across volumes too, and gives a
// file copy the data of the file it copies), written below a folder; the names of the files it
// refuses are printed.
const char* kRarfileData = R"PY(
import os, sys, rarfile
archive = rarfile.RarFile(sys.argv[1])
for i in archive.infolist():
    if i.isdir():
        continue
    try:
        data = archive.read(i)
    except Exception:
        print(i.filename)
        continue
    path = os.path.join(sys.argv[2], i.filename)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
)PY";

// Stored members split across volumes, RAR 5 file copies and archives that hold a service record
// alone, against rarfile: listed as it lists them, and every file it reads comes out with its
// data. A byte flipped in a split member's first volume makes that member fail its check of the
// whole member: named, not written, the rest whole.
TEST(RarExtract, VolumesCopiesAndEmptyArchivesAgainstRarfile) {
  const std::string lines = Lines512(), small = "a small member\n";
  test::rar::Options volumes;
  volumes.volumeData = 700;  // Lines512() spans three volumes
  test::rar::Options comment;
  comment.services = {{"CMT", "an archive comment and nothing else"}};
  std::vector<test::rar::Entry5> split5 = {{"first.txt", small}, {"split.txt", lines}, {"last.txt", small}};
  std::vector<test::rar::Entry5> blake5 = split5;
  for (auto& e : blake5) e.hash = "blake2";
  test::rar::Entry5 copy{"copy.txt", ""}, secondCopy{"sub/again.txt", ""}, ghost{"ghost.txt", "ghost"};
  copy.copyOf = "orig.txt";
  secondCopy.copyOf = "orig.txt";
  ghost.copyOf = "nowhere.txt";
  struct Case {
    const char* label;
    std::function<void(const std::string& first)> build;
    bool set = false;        // a volume set: its first volume is named .part1.rar
    std::string flip = {};   // flipped in the first volume: a byte of this text
    const char* bad = "";    // the member that then fails
    const char* refused = "";  // a member refused by name, and why
  };
  const Case cases[] = {
      {"RAR 4 stored, split", [&](const std::string& out) {
         test::rar::BuildRar4({{"first.txt", small}, {"split.txt", lines}, {"last.txt", small}}, out, volumes);
       }, true, lines.substr(100, 20), "split.txt"},
      {"RAR 5 stored, split, CRC-32", [&](const std::string& out) { test::rar::BuildRar5(split5, out, volumes); },
       true, lines.substr(100, 20), "split.txt"},
      {"RAR 5 stored, split, BLAKE2sp alone", [&](const std::string& out) { test::rar::BuildRar5(blake5, out, volumes); },
       true, lines.substr(100, 20), "split.txt"},
      {"RAR 5 file copies", [&](const std::string& out) {
         test::rar::BuildRar5({{"orig.txt", lines}, {"other.txt", small}, copy, secondCopy}, out);
       }},
      {"RAR 5 copy of a member not in the archive", [&](const std::string& out) {
         test::rar::BuildRar5({{"orig.txt", small}, ghost}, out);
       }, false, "", "", "ghost.txt (a copy of a file not in the archive: nowhere.txt)"},
      {"RAR 4 comment alone", [&](const std::string& out) { test::rar::BuildRar4({}, out, comment); }},
      {"RAR 5 comment alone", [&](const std::string& out) { test::rar::BuildRar5({}, out, comment); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    test::WriteFile(dir / "rows.py", kRarfileRows);
    test::WriteFile(dir / "data.py", kRarfileData);
    const std::string first = dir / (c.set ? "t.part1.rar" : "t.rar");
    ASSERT_NO_FATAL_FAILURE(c.build(first));
    ASSERT_EQ(fs::Exists(dir / "t.part2.rar"), c.set);
    auto python = [&](const char* script, const std::string& args) {
      auto r = test::Run(test::Quote(test::SystemPython()) + " " + test::Quote(dir / script) + " " + args);
      EXPECT_EQ(r.exitCode, 0) << r.out;
      return r.out;
    };
    const std::string rows = python("rows.py", test::Quote(first) + (c.set ? " 1" : " 0"));
    auto list = Kdrive("list " + test::Quote(first));
    EXPECT_EQ(list.exitCode, 0) << list.out;
    EXPECT_EQ(Blank(list.out, rows), rows);
    const std::string refusedByOracle = python("data.py", test::Quote(first) + " " + test::Quote(dir / "ref"));
    EXPECT_EQ(refusedByOracle.empty(), *c.refused == 0) << refusedByOracle;
    std::map<std::string, std::string> expected = FilesIn(dir / "ref");
    auto r = Kdrive("extract " + test::Quote(first) + " " + test::Quote(dir / "out"));
    EXPECT_EQ(r.exitCode, *c.refused ? 1 : 0) << r.out;
    if (*c.refused) {
      EXPECT_EQ(Count(r.out, std::string("skipped: ") + c.refused + "\n"), 1u) << r.out;
    }
    EXPECT_EQ(FilesIn(dir / "out"), expected);
    if (c.flip.empty()) continue;

    std::string bytes = test::ReadFile(first);
    const size_t at = bytes.find(c.flip);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = char(bytes[at] ^ 0x20);
    test::WriteFile(first, bytes);
    auto damaged = Kdrive("extract " + test::Quote(first) + " " + test::Quote(dir / "damaged"));
    EXPECT_EQ(damaged.exitCode, 1) << damaged.out;
    EXPECT_EQ(Count(damaged.out, "압축 파일이 손상되어 일부 파일을 풀지 못했습니다."), 1u) << damaged.out;
    EXPECT_EQ(Count(damaged.out, std::string("skipped: ") + c.bad + " (damaged data)"), 1u) << damaged.out;
    expected.erase(c.bad);
    EXPECT_EQ(FilesIn(dir / "damaged"), expected);
  }
}

// The engine's shared traversal suite, and a link planted at an entry's name.
TEST(RarExtract, SharedTraversalSuite) {
  TempDir dir;
  std::vector<test::rar::Entry> entries;
  for (const auto& name : test::TraversalNames()) entries.push_back({name, "x"});
  entries.push_back({"plain.txt", "p"});
  ASSERT_NO_FATAL_FAILURE(test::rar::BuildRar4(entries, dir / "t.rar"));
  std::filesystem::create_directories(dir / "sandbox");
  std::filesystem::rename(dir / "t.rar", dir / "sandbox/t.rar");
  test::ExpectNoEscape(dir / "sandbox", dir / "sandbox/t.rar");
  std::filesystem::remove_all(dir / "sandbox/target");
  test::ExpectSymlinkNotFollowed(dir / "sandbox", dir / "sandbox/t.rar", "plain.txt");
}

}  // namespace
}  // namespace kestrel
