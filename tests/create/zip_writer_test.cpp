// The zip and jar writer through the test driver, read back by unzip, zipinfo and python's zipfile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "tests/create/create_test_util.h"

using namespace kestrel::test;

namespace {

// A small tree: d/a.txt and d/sub/b.txt.
struct Tree {
  TempDir dir;
  std::string base = dir / "d";
  std::string a = base + "/a.txt", b = base + "/sub/b.txt";
  Tree() {
    WriteFile(a, "alpha\n");
    WriteFile(b, std::string(5000, 'b'));
  }
};

std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += s + "|";
  return out;
}

}  // namespace

TEST(ZipWriter, StoredNamesFollowThePathModeAndTheGivenOrder) {
  Tree t;
  std::string rootRelative = t.a.substr(1);  // a base of "/" keeps every folder of the path
  struct Case {
    const char* what;
    std::string base;
    std::vector<std::string> sources;
    const char* paths;
    std::vector<std::string> names;
  };
  std::vector<Case> cases = {
      {"full", t.base, {t.a, t.b}, "full", {"a.txt", "sub/b.txt"}},
      {"bare", t.base, {t.a, t.b}, "bare", {"a.txt", "b.txt"}},
      {"bare, sub-folder file first", t.base, {t.b, t.a}, "bare", {"b.txt", "a.txt"}},
      {"a folder walked", t.base, {t.base}, "full", {"a.txt", "sub/", "sub/b.txt"}},
      {"root base", "/", {t.a}, "full", {rootRelative}},
      {"base text that is not a folder of the path", t.base + "/su", {t.b}, "full", {t.b.substr(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = t.dir / "out.zip";
    std::remove(archive.c_str());
    std::string args = "create " + Quote(archive) + " " + Quote(c.base);
    for (const std::string& s : c.sources) args += " " + Quote(s);
    CommandResult r = Kdrive(args + " --paths " + c.paths);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Joined(Names(ReadWithPython(archive))), Joined(c.names));
    EXPECT_EQ(kestrel::test::Run("unzip -tq " + Quote(archive)).exitCode, 0);
  }
}

TEST(ZipWriter, OraclesAgreeOnContentsSizesAndDosTimes) {
  TempDir dir;
  std::string base = dir / "src";
  struct Source {
    std::string name, data;
    time_t mtime;
  };
  std::vector<Source> sources = {
      {"empty.txt", "", LocalTime(1999, 12, 31, 23, 59, 59)},
      {"text.txt", std::string(200000, 'x') + "tail", LocalTime(2007, 3, 1, 13, 5, 9)},
      // Several 65,535-byte chunks of data that does not compress.
      {"noise.bin", RandomBytes(300001, 7), LocalTime(2020, 2, 29, 0, 0, 0)},
  };
  for (const Source& s : sources) {
    WriteFile(base + "/" + s.name, s.data);
    SetMtime(base + "/" + s.name, s.mtime);
  }
  std::string archive = dir / "out.zip";
  CommandResult r = Kdrive("create " + Quote(archive) + " " + Quote(base) + " " + Quote(base));
  ASSERT_EQ(r.exitCode, 0) << r.out;

  EXPECT_EQ(kestrel::test::Run("unzip -tq " + Quote(archive)).exitCode, 0);
  std::string listing = kestrel::test::Run("unzip -l " + Quote(archive)).out;
  std::string zipinfo = kestrel::test::Run("zipinfo -v " + Quote(archive)).out;
  std::vector<OracleEntry> entries = ReadWithPython(archive);
  ASSERT_EQ(entries.size(), sources.size());
  // The folder is walked in name order.
  std::vector<const Source*> order = {&sources[0], &sources[2], &sources[1]};
  for (size_t i = 0; i < order.size(); ++i) {
    const Source& s = *order[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(entries[i].name, s.name);
    EXPECT_EQ(entries[i].size, s.data.size());
    EXPECT_TRUE(entries[i].data == s.data);
    // DOS time: local time, seconds rounded down to even.
    time_t even = s.mtime - (s.mtime % 2 != 0 ? 1 : 0);
    struct tm tm;
    localtime_r(&even, &tm);
    char py[32], zi[64];
    std::strftime(py, sizeof py, "%Y-%m-%d %H:%M:%S", &tm);
    EXPECT_EQ(entries[i].date, py);
    std::snprintf(zi, sizeof zi, "%d %s %d %02d:%02d:%02d", tm.tm_year + 1900,
                  std::vector<const char*>{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
                                           "Dec"}[size_t(tm.tm_mon)],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    EXPECT_NE(zipinfo.find(std::string("(DOS date/time):          ") + zi), std::string::npos) << zi << "\n" << zipinfo;
    EXPECT_NE(listing.find(std::to_string(s.data.size())), std::string::npos);
  }
}

TEST(ZipWriter, PasswordGivesTraditionalEncryptionThatPeersDecrypt) {
  Tree t;
  std::string archive = t.dir / "secret.zip";
  CommandResult r =
      Kdrive("create " + Quote(archive) + " " + Quote(t.base) + " " + Quote(t.base) + " --password 'pa ss'");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(kestrel::test::Run("unzip -tq -P 'pa ss' " + Quote(archive)).exitCode, 0);
  EXPECT_NE(kestrel::test::Run("unzip -tq -P wrong " + Quote(archive)).exitCode, 0);
  std::vector<OracleEntry> entries = ReadWithPython(archive, "pa ss");
  ASSERT_EQ(entries.size(), 3u);
  // The folder entry holds no data to hide: it goes in open, as zip -e writes one.
  for (const OracleEntry& e : entries) EXPECT_EQ(e.flags & 1, e.name == "sub/" ? 0 : 1) << e.name;
  EXPECT_EQ(entries[0].data, "alpha\n");
  EXPECT_EQ(entries[1].name, "sub/");
  EXPECT_EQ(entries[2].data, std::string(5000, 'b'));
  for (const OracleEntry& e : ReadWithPython(archive, "wrong")) {
    if (e.name != "sub/") {
      EXPECT_EQ(e.data[0], '!') << e.name;
    }
  }
}

TEST(ZipWriter, AddingKeepsTheEntriesAndEncryptsOnlyTheNewOnes) {
  Tree t;
  std::string archive = t.dir / "old.zip";
  WriteFile(t.dir / "old/readme.txt", "made by a peer\n");
  WriteFile(t.dir / "old/한글.txt", "korean\n");
  ASSERT_EQ(kestrel::test::Run("zip -q -X " + Quote(archive) + " readme.txt", t.dir / "old").exitCode, 0);
  // Then one of ours with a Korean name, and then a second add on top.
  CommandResult r =
      Kdrive("create " + Quote(archive) + " " + Quote(t.dir / "old") + " " + Quote(t.dir / "old/한글.txt") + " --add");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<OracleEntry> before = ReadWithPython(archive);
  r = Kdrive("create " + Quote(archive) + " " + Quote(t.base) + " " + Quote(t.a) + " " + Quote(t.b) +
             " --add --password pw");
  ASSERT_EQ(r.exitCode, 0) << r.out;

  std::vector<OracleEntry> after = ReadWithPython(archive, "pw");
  ASSERT_EQ(after.size(), 4u);
  // A held name keeps what it reads as: the zip library writes a code-page name that has its
  // Unicode path field anew as flagged UTF-8.
  auto read = [](const OracleEntry& e) { return e.flags & 0x800 ? e.name : kestrel::cp::ToUtf8(e.name, 949); };
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read(after[i]), read(before[i]));
    EXPECT_EQ(after[i].flags & ~0x800, before[i].flags & ~0x800);
    EXPECT_EQ(after[i].data, before[i].data);
    EXPECT_EQ(after[i].flags & 1, 0);
  }
  EXPECT_EQ(before[1].name, kestrel::cp::FromUtf8("한글.txt", 949));
  EXPECT_EQ(read(after[1]), "한글.txt");
  EXPECT_EQ(after[2].name, "a.txt");
  EXPECT_EQ(after[3].name, "sub/b.txt");
  EXPECT_EQ(after[2].flags & 1, 1);
  EXPECT_EQ(after[3].flags & 1, 1);
  EXPECT_EQ(after[3].data, std::string(5000, 'b'));
  EXPECT_EQ(kestrel::test::Run("unzip -tq -P pw " + Quote(archive)).exitCode, 0);
}

// Archives as peers write them take an add: data descriptors with the size in the local header,
// zip64 local headers that need a later version than their directory records. One with a
// program in front, whose offsets count from the file's start, is refused whole, as the write
// would drop the program.
TEST(ZipWriter, AddingToPeerArchivesKeepsTheirEntriesOrRefusesThemWhole) {
  TempDir dir;
  WriteFile(dir / "p/one.txt", std::string(3000, '1'));
  WriteFile(dir / "p/sub/two.txt", "two");
  WriteFile(dir / "new/new.txt", "new");
  struct Case {
    const char* what;
    std::string command;
    bool added;
  };
  std::vector<Case> cases = {
      {"zip", "zip -q -r ../a.zip .", true},
      {"zip, data descriptors", "zip -q -r -fd ../a.zip .", true},
      {"zip, zip64", "zip -q -r -fz ../a.zip .", true},
      {"bsdtar", "bsdtar -c --format zip -f ../a.zip .", true},
      {"bsdtar, stored", "bsdtar -c --format zip --options zip:compression=store -f ../a.zip .", true},
      {"program in front, offsets adjusted",
       "zip -q -r ../z.zip . && cat /bin/true ../z.zip > ../a.zip && zip -q -A ../a.zip", false},
  };
  const std::string archive = dir / "a.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(archive.c_str());
    std::remove((dir / "z.zip").c_str());
    ASSERT_EQ(kestrel::test::Run(c.command, dir / "p").exitCode, 0);
    const std::string bytes = ReadFile(archive);
    std::vector<OracleEntry> before = ReadWithPython(archive);
    CommandResult r = Kdrive("create " + Quote(archive) + " " + Quote(dir / "new") + " " +
                             Quote(dir / "new/new.txt") + " --add");
    if (!c.added) {
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find("지원되지 않는 파일 형식입니다."), std::string::npos) << r.out;
      EXPECT_TRUE(ReadFile(archive) == bytes);
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.out;
    if (r.exitCode != 0) continue;
    EXPECT_EQ(kestrel::test::Run("unzip -tq " + Quote(archive)).exitCode, 0);
    std::vector<OracleEntry> after = ReadWithPython(archive);
    ASSERT_EQ(after.size(), before.size() + 1);
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].name, before[i].name);
      EXPECT_EQ(after[i].data, before[i].data);
    }
    EXPECT_EQ(after.back().name, "new.txt");
    EXPECT_EQ(after.back().data, "new");
  }
}

// The archive a link names is the one added to; the link stays a link.
TEST(ZipWriter, AddingThroughALinkUpdatesTheArchiveItNames) {
  Tree t;
  const std::string real = t.dir / "real.zip", link = t.dir / "link.zip";
  ASSERT_EQ(Kdrive("create " + Quote(real) + " " + Quote(t.base) + " " + Quote(t.a)).exitCode, 0);
  ASSERT_EQ(::symlink("real.zip", link.c_str()), 0);
  CommandResult r = Kdrive("create " + Quote(link) + " " + Quote(t.base) + " " + Quote(t.b) + " --add");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Joined(Names(ReadWithPython(real))), "a.txt|sub/b.txt|");
}

// A folder added again keeps its one entry (with its mode and the DOS folder bit, as zip -r
// writes it); the files in it are replaced.
TEST(ZipWriter, AFolderAddedAgainKeepsItsOneEntry) {
  Tree t;
  ASSERT_EQ(::chmod((t.base + "/sub").c_str(), 0750), 0);
  std::string archive = t.dir / "twice.zip";
  for (const char* add : {"", " --add"})
    ASSERT_EQ(Kdrive("create " + Quote(archive) + " " + Quote(t.base) + " " + Quote(t.base) + add).exitCode, 0);
  std::vector<std::string> names = Names(ReadWithPython(archive));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Joined(names), "a.txt|sub/|sub/b.txt|");
  std::string zipinfo = kestrel::test::Run("zipinfo " + Quote(archive) + " sub/").out;
  EXPECT_EQ(zipinfo.rfind("drwxr-x---", 0), 0u) << zipinfo;
  EXPECT_EQ(kestrel::test::Run("unzip -tq " + Quote(archive)).exitCode, 0);
}

TEST(ZipWriter, JarHoldsExactlyTheSources) {
  Tree t;
  std::string archive = t.dir / "lib.jar";
  CommandResult r = Kdrive("create " + Quote(archive) + " " + Quote(t.base) + " " + Quote(t.base));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Joined(Names(ReadWithPython(archive))), "a.txt|sub/|sub/b.txt|");
  EXPECT_EQ(kestrel::test::Run("unzip -tq " + Quote(archive)).exitCode, 0);
}

TEST(ZipWriter, NamesAreCp949WithoutTheFlagOrUtf8WithIt) {
  struct Case {
    std::string name;
    std::string stored;
    int utf8Flag;
  };
  std::vector<Case> cases = {
      {"plain.txt", "plain.txt", 0},
      {"한글 문서.txt", kestrel::cp::FromUtf8("한글 문서.txt", 949), 0},
      {"日本.txt", kestrel::cp::FromUtf8("日本.txt", 949), 0},
      {"café.txt", "café.txt", 0x800},
      {"눈☃.txt", "눈☃.txt", 0x800},
  };
  TempDir dir;
  std::string archive = dir / "names.zip";
  std::string args = "create " + Quote(archive) + " " + Quote(dir / "src") + " --paths bare";
  for (const Case& c : cases) {
    WriteFile(dir / "src/" + c.name, c.name);
    args += " " + Quote(dir / "src/" + c.name);
  }
  CommandResult r = Kdrive(args);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<OracleEntry> entries = ReadWithPython(archive);
  ASSERT_EQ(entries.size(), cases.size());
  std::string listing = Kdrive("list " + Quote(archive)).out;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(entries[i].name, cases[i].stored);
    EXPECT_EQ(entries[i].flags & 0x800, cases[i].utf8Flag);
    EXPECT_EQ(entries[i].data, cases[i].name);
    // Our own lister reads every name back as it was on disk.
    EXPECT_NE(listing.find(cases[i].name + "\t"), std::string::npos) << listing;
  }
}

// An entry is the one of the same name as the listing reads it, whatever bytes stored that name:
// zip on Linux stores UTF-8 without the flag, python flags it, and ours store the code page.
TEST(ZipWriter, AnAddReplacesTheEntryOfTheSameNameInAnyEncoding) {
  TempDir dir;
  WriteFile(dir / "old/한글.txt", "old");
  WriteFile(dir / "old/폴더/안.txt", "old inside");
  WriteFile(dir / "new/한글.txt", "new");
  WriteFile(dir / "new/폴더/안.txt", "new inside");
  struct Case {
    const char* what;
    std::string command;
  };
  std::vector<Case> cases = {
      {"zip, UTF-8 unflagged", "zip -q -r ../a.zip ."},
      {"python, UTF-8 flagged",
       Quote(SystemPython()) + " -c \"import zipfile\nwith zipfile.ZipFile('../a.zip', 'w') as z:\n"
                               " z.writestr('한글.txt', 'old')\n z.writestr('폴더/', '')\n"
                               " z.writestr('폴더/안.txt', 'old inside')\""},
      {"python, '\\' between folders",
       Quote(SystemPython()) + " -c \"import zipfile\nwith zipfile.ZipFile('../a.zip', 'w') as z:\n"
                               " z.writestr('한글.txt', 'old')\n i = zipfile.ZipInfo('폴더' + chr(92))\n i.external_attr = 0x10\n z.writestr(i, '')\n"
                               " z.writestr('폴더' + chr(92) + '안.txt', 'old inside')\""},
      {"ours", Quote(BuildDir() + "/tests/kdrive") + " create ../a.zip . 한글.txt 폴더"},
  };
  const std::string archive = dir / "a.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(archive.c_str());
    ASSERT_EQ(kestrel::test::Run(c.command, dir / "old").exitCode, 0);
    CommandResult r = Kdrive("create " + Quote(archive) + " " + Quote(dir / "new") + " " + Quote(dir / "new/한글.txt") +
                             " " + Quote(dir / "new/폴더") + " --add");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    CommandResult listed = Kdrive("list " + Quote(archive) + " | cut -f1 | sort");
    EXPECT_EQ(listed.out, "폴더\\\n폴더\\안.txt\n한글.txt\n");
    EXPECT_EQ(kestrel::test::Run("unzip -tq " + Quote(archive)).exitCode, 0);
    r = Kdrive("extract " + Quote(archive) + " " + Quote(dir / "out"));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "out/한글.txt"), "new");
    EXPECT_EQ(ReadFile(dir / "out/폴더/안.txt"), "new inside");
    std::filesystem::remove_all(dir / "out");
  }
}

// Repeats within one run are stored as given; an add replaces every entry of the name.
TEST(ZipWriter, BareNamesStoreRepeatedNamesAsGivenAndAnAddReplacesThem) {
  TempDir dir;
  WriteFile(dir / "d/a.txt", "first");
  WriteFile(dir / "d/sub/a.txt", "second");
  WriteFile(dir / "e/a.txt", "third, added later");
  std::string archive = dir / "dup.zip";
  CommandResult r = Kdrive("create " + Quote(archive) + " " + Quote(dir / "d") + " " + Quote(dir / "d/a.txt") + " " +
                           Quote(dir / "d/sub/a.txt") + " --paths bare");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  r = Kdrive("create " + Quote(archive) + " " + Quote(dir / "e") + " " + Quote(dir / "e/a.txt") +
             " --paths bare --add");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<OracleEntry> entries = ReadWithPython(archive);
  ASSERT_EQ(entries.size(), 1u);
  std::vector<std::string> data;
  for (const OracleEntry& e : entries) {
    EXPECT_EQ(e.name, "a.txt");
    EXPECT_EQ(e.flags & 0x800, 0);
    data.push_back(e.data);
  }
  EXPECT_EQ(Joined(data), "third, added later|");
  EXPECT_EQ(kestrel::test::Run("unzip -tq " + Quote(archive)).exitCode, 0);
}

TEST(ZipWriter, FailuresLeaveNoArchiveOrTheOldOneAndExitNonZero) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  std::string a = Quote(dir / "src/a.txt");
  std::string base = Quote(dir / "src");
  WriteFile(dir / "text.zip", "this is not an archive");
  struct Case {
    const char* what;
    std::string archive, extraArgs;
    const char* message;
    bool archiveExistsAfter;
  };
  std::vector<Case> cases = {
      {"add to a file that is not a zip", dir / "text.zip", a + " --add", "지원되지 않는 파일 형식입니다.", true},
      {"add to a missing archive", dir / "missing.zip", a + " --add", "지원되지 않는 파일 형식입니다.", false},
      {"every source missing", dir / "none.zip", Quote(dir / "src/gone.txt"), "gone.txt (사라짐)", false},
      {"archive folder missing", dir / "no/such/folder/x.zip", a, "압축 파일을 쓰지 못했습니다.", false},
      {"image folder missing", dir / "no/such/folder/x.iso", a, "압축 파일을 쓰지 못했습니다.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = kestrel::fs::Exists(c.archive) ? ReadFile(c.archive) : std::string();
    CommandResult r = Kdrive("create " + Quote(c.archive) + " " + base + " " + c.extraArgs);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(kestrel::fs::Exists(c.archive), c.archiveExistsAfter);
    if (c.archiveExistsAfter) {
      EXPECT_EQ(ReadFile(c.archive), before);
    }
  }
  EXPECT_EQ(FolderNames(dir.path()).size(), 2u) << "nothing left beside the archives";
}

TEST(ZipWriter, AnUnreadableSourceIsReportedAndTheRestStored) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteFile(dir / "src/c.txt", "c");
  std::string archive = dir / "part.zip";
  CommandResult r = Kdrive("create " + Quote(archive) + " " + Quote(dir / "src") + " " + Quote(dir / "src/a.txt") +
                           " " + Quote(dir / "src/gone.txt") + " " + Quote(dir / "src/c.txt"));
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("다음 항목은 압축 파일에 넣지 못했습니다."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("gone.txt (사라짐)"), std::string::npos) << r.out;
  EXPECT_EQ(Joined(Names(ReadWithPython(archive))), "a.txt|c.txt|");
}
