// Every writer through the one source loop: what goes in, what is named as left out and why, and
// that the archive reads back through our own extraction.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "common/archive_type.h"
#include "create/create_messages.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "tests/create/create_test_util.h"

using namespace kestrel::test;
namespace create = kestrel::create;
namespace sfs = std::filesystem;

namespace {

struct WriterKind {
  int type;
  const char* extension;
  bool holdsFolders;
  const char* oracleExtract;  // a peer tool that extracts the archive $A into the working folder
};

const WriterKind kWriters[] = {
    {kTypeZip, ".zip", true, "unzip -q \"$A\""},         {kTypeJar, ".jar", true, "unzip -q \"$A\""},
    {kTypeTar, ".tar", true, "tar -xf \"$A\""},          {kTypeTgz, ".tgz", true, "tar -xzf \"$A\""},
    {kTypeBz2, ".tar.bz2", true, "tar -xjf \"$A\""},     {kTypeLzh, ".lzh", true, "lha -xq \"$A\""},
    {kTypeCab, ".cab", false, "cabextract -q \"$A\""},   {kTypeIso, ".iso", true, "bsdtar -xf \"$A\""},
};

// Regular files (with their bytes) and folders below `root`, relative, '/' between parts.
struct Tree {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  bool operator==(const Tree&) const = default;
};

Tree TreeOf(const std::string& root) {
  Tree t;
  if (!sfs::exists(root)) return t;
  for (const auto& e : sfs::recursive_directory_iterator(root)) {
    std::string rel = sfs::relative(e.path(), root).string();
    if (e.is_directory()) t.folders.insert(rel);
    else if (e.is_regular_file()) t.files[rel] = ReadFile(e.path().string());
  }
  return t;
}

// The archive as our own extraction writes it out.
Tree Extracted(const std::string& archive, const std::string& into) {
  CommandResult r = Kdrive("extract " + Quote(archive) + " " + Quote(into));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return TreeOf(into);
}

class WriterContract : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(src + "/a.txt", "alpha\n");
    WriteFile(src + "/sub/b.bin", RandomBytes(30000, 5));
  }

  // A run over `sources` with `src` as the base folder.
  void Prepare(CCompressProgressDialog& dlg, const WriterKind& w, const std::string& archive,
               const std::vector<std::string>& sources) {
    dlg.m_nArchiveType = w.type;
    dlg.m_strArchivePath = archive;
    dlg.m_strBaseFolder = src;
    dlg.m_arrSources = sources;
  }

  // The left-out lines of the one closing message, "path (reason)".
  static bool Names(const RecordingHost& host, const std::string& path, const std::string& reason) {
    for (const std::string& m : host.messages)
      if (m.rfind(create::kLeftOutText, 0) == 0 && m.find(path + " (" + reason) != std::string::npos) return true;
    return false;
  }

  TempDir dir;
  const std::string src = dir / "src";
};

// The archive's own name among the sources (last week's docs.zip, the new one named docs.zip):
// never packed into itself, never offered for deletion; what the run stored is, once the archive
// opened again.
TEST_F(WriterContract, TheTargetIsNeverASourceNorDeletedWithThem) {
  for (const WriterKind& w : kWriters) {
    SCOPED_TRACE(w.extension);
    const std::string archive = src + "/docs" + w.extension;
    WriteFile(archive, "last week's archive");
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    Prepare(dlg, w, archive, {src + "/a.txt", archive, src + "/sub"});
    ASSERT_EQ(dlg.RunToEnd(), WriteResult::Done);
    EXPECT_TRUE(Names(host, archive, create::kReasonTheArchive)) << (host.messages.empty() ? "" : host.messages[0]);
    std::vector<std::string> deletable = dlg.SourcesSafeToDelete();
    EXPECT_EQ(deletable, (std::vector<std::string>{src + "/a.txt", src + "/sub/b.bin"}));
    Tree back = Extracted(archive, dir / ("x" + std::string(w.extension)));
    EXPECT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files["a.txt"], "alpha\n");
    sfs::remove(archive);
  }
}

// Whatever cannot go in is named with its reason in the one closing message, and the rest is
// stored: a folder that cannot be listed, a source gone before the run, links that lead nowhere
// or back into their own folder. A link to a folder is followed.
TEST_F(WriterContract, WhatCannotGoInIsNamedWithItsReason) {
  WriteFile(src + "/locked/secret.txt", "not listed");
  sfs::create_directory_symlink(src + "/sub", src + "/linked");
  sfs::create_directory_symlink(src, src + "/sub/loop");
  sfs::create_symlink(src + "/nowhere", src + "/dangling");
  for (const WriterKind& w : kWriters) {
    SCOPED_TRACE(w.extension);
    const std::string archive = dir / ("out" + std::string(w.extension));
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    Prepare(dlg, w, archive, {src, src + "/gone.txt"});
    // Root reads every folder; the listing refuses as it would for another user.
    dlg.m_listFolder = [&](const std::string& folder, std::vector<std::string>* names, std::string* why) {
      if (folder == src + "/locked") {
        *why = "Permission denied";
        return false;
      }
      for (const auto& e : sfs::directory_iterator(folder)) names->push_back(e.path().filename().string());
      return true;
    };
    ASSERT_EQ(dlg.RunToEnd(), WriteResult::Done);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_TRUE(Names(host, src + "/locked", create::kReasonUnreadable)) << host.messages[0];
    EXPECT_TRUE(Names(host, src + "/gone.txt", create::kReasonVanished)) << host.messages[0];
    EXPECT_TRUE(Names(host, src + "/dangling", create::kReasonBrokenLink)) << host.messages[0];
    EXPECT_TRUE(Names(host, src + "/sub/loop", create::kReasonLinkLoop)) << host.messages[0];
    EXPECT_TRUE(Names(host, src + "/linked/loop", create::kReasonLinkLoop)) << host.messages[0];
    Tree back = Extracted(archive, dir / ("x" + std::string(w.extension)));
    std::map<std::string, std::string> want = {{"a.txt", "alpha\n"},
                                               {"sub/b.bin", ReadFile(src + "/sub/b.bin")},
                                               {"linked/b.bin", ReadFile(src + "/sub/b.bin")}};
    EXPECT_EQ(back.files, want);
    EXPECT_EQ(dlg.SkippedSources().size(), 5u);
  }
}

// An empty folder is stored where the format holds folders (every folder gets its entry, as
// zip -r, tar and lha write them), and named where it does not; the peer tool agrees.
TEST_F(WriterContract, EmptyFoldersAreStoredOrNamed) {
  ASSERT_TRUE(kestrel::fs::CreateFolders(src + "/empty"));
  for (const WriterKind& w : kWriters) {
    SCOPED_TRACE(w.extension);
    const std::string archive = dir / ("out" + std::string(w.extension));
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    Prepare(dlg, w, archive, {src});
    ASSERT_EQ(dlg.RunToEnd(), WriteResult::Done);
    Tree back = Extracted(archive, dir / ("x" + std::string(w.extension)));
    EXPECT_EQ(back.files.size(), 2u);
    const std::string peer = dir / ("peer" + std::string(w.extension));
    ASSERT_TRUE(kestrel::fs::CreateFolders(peer));
    CommandResult r = kestrel::test::Run("A=" + Quote(archive) + "; " + w.oracleExtract, peer);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    Tree byPeer = TreeOf(peer);
    EXPECT_EQ(byPeer.files, back.files);
    if (w.holdsFolders) {
      EXPECT_TRUE(host.messages.empty()) << host.messages[0];
      EXPECT_EQ(back.folders, (std::set<std::string>{"empty", "sub"}));
      EXPECT_EQ(byPeer.folders, back.folders);
    } else {
      EXPECT_TRUE(Names(host, src + "/empty", create::kReasonEmptyFolder));
      EXPECT_EQ(byPeer.folders, (std::set<std::string>{"sub"}));
    }
  }
}

// A source whose size changes while it is packed (cut to 10 bytes, or a log that goes on
// growing) is left out and named as changed; the archive holds the others whole, never a
// zero-filled or cut copy.
TEST_F(WriterContract, ASourceThatShrinksOrGrowsWhilePackedIsNamed) {
  struct Change {
    const char* what;
    std::function<void(const std::string&)> apply;
  };
  const Change changes[] = {
      {"shrinks", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 10), 0); }},
      {"grows", [](const std::string& p) { std::ofstream(p, std::ios::app | std::ios::binary) << RandomBytes(70000, 7); }},
  };
  for (const Change& change : changes) {
    for (const WriterKind& w : kWriters) {
      SCOPED_TRACE(std::string(change.what) + " " + w.extension);
      WriteFile(src + "/sub/b.bin", RandomBytes(3 << 20, 6));
      const std::string archive = dir / ("out" + std::string(w.extension));
      RecordingHost host;
      CCompressProgressDialog dlg(&host);
      Prepare(dlg, w, archive, {src + "/a.txt", src + "/sub/b.bin"});
      bool armed = false, changed = false;
      host.onStatus = [&](const std::string& name) { armed = armed || name == "b.bin"; };
      host.onProgress = [&](int) {
        if (armed && !changed) {
          changed = true;
          change.apply(src + "/sub/b.bin");
        }
      };
      ASSERT_EQ(dlg.RunToEnd(), WriteResult::Done);
      ASSERT_TRUE(changed);
      ASSERT_EQ(dlg.SkippedSources().size(), 1u);
      EXPECT_EQ(dlg.SkippedSources()[0].path, src + "/sub/b.bin");
      EXPECT_EQ(dlg.SkippedSources()[0].reason, create::kReasonChanged);
      Tree back = Extracted(archive, dir / ("x" + std::string(change.what) + w.extension));
      EXPECT_EQ(back.files, (std::map<std::string, std::string>{{"a.txt", "alpha\n"}}));
      sfs::remove(archive);
    }
  }
}

// Nothing that exists at the target and is no regular file is replaced; an add is refused where
// the type cannot add.
TEST_F(WriterContract, TargetsThatMustNotBeReplaced) {
  for (const WriterKind& w : kWriters) {
    SCOPED_TRACE(w.extension);
    const std::string pipe = dir / ("pipe" + std::string(w.extension));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    Prepare(dlg, w, pipe, {src + "/a.txt"});
    EXPECT_EQ(dlg.RunToEnd(), WriteResult::Failed);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].rfind(create::kTargetNotAFileText, 0), 0u) << host.messages[0];
    struct stat st;
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  for (int type : {kTypeCab, kTypeIso}) {
    const std::string archive = dir / (type == kTypeCab ? "old.cab" : "old.iso");
    WriteFile(archive, "an image made earlier");
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    Prepare(dlg, {type, "", false, nullptr}, archive, {src + "/a.txt"});
    dlg.m_bNewArchive = false;
    EXPECT_EQ(dlg.RunToEnd(), WriteResult::Failed);
    EXPECT_EQ(host.messages, std::vector<std::string>{create::kCannotAddText});
    EXPECT_EQ(ReadFile(archive), "an image made earlier");
  }
}


// An add to an archive named through a symbolic link adds to the archive the link leads to; the
// link stays a link. (Replacing the link left the archive it named without the new files.)
TEST_F(WriterContract, AnAddThroughALinkUpdatesTheArchiveItNames) {
  for (const WriterKind& w : kWriters) {
    if (w.type == kTypeCab || w.type == kTypeIso) continue;  // these cannot add
    SCOPED_TRACE(w.extension);
    const std::string real = dir / ("real" + std::string(w.extension)), link = dir / ("link" + std::string(w.extension));
    for (const char* source : {"/a.txt", "/sub"}) {
      RecordingHost host;
      CCompressProgressDialog dlg(&host);
      Prepare(dlg, w, source[1] == 'a' ? real : link, {src + source});
      dlg.m_bNewArchive = source[1] == 'a';
      if (source[1] == 's') {
        ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
      }
      ASSERT_EQ(dlg.RunToEnd(), WriteResult::Done) << (host.messages.empty() ? "" : host.messages[0]);
    }
    EXPECT_TRUE(sfs::is_symlink(link));
    Tree back = Extracted(real, dir / ("x" + std::string(w.extension)));
    EXPECT_EQ(back.files.size(), 2u);
    EXPECT_TRUE(back.files["sub/b.bin"] == RandomBytes(30000, 5));
  }
}

}  // namespace

namespace {

// The test driver as an ordinary user would meet it: a folder it may not read is named and the
// run exits 1 (root reads everything, so root runs it as nobody); options a type cannot honour
// are refused before anything is written.
TEST_F(WriterContract, KdriveNamesWhatItLeftOutAndRefusesWhatATypeCannotHonour) {
  WriteFile(src + "/locked/secret.txt", "not for nobody");
  ASSERT_EQ(kestrel::test::Run("chmod -R a+rwX " + Quote(dir.path())).exitCode, 0);
  // The user must reach the folder through the test's own scratch folders.
  for (sfs::path p = sfs::path(dir.path()).parent_path(); p != "/tmp" && p.has_relative_path(); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  ASSERT_EQ(::chmod((src + "/locked").c_str(), 0), 0);
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  CommandResult r = kestrel::test::Run(asUser + Quote(BuildDir() + "/tests/kdrive") + " create " + Quote(dir / "pics.zip") + " " +
                        Quote(src) + " " + Quote(src));
  ::chmod((src + "/locked").c_str(), 0755);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find(src + "/locked (" + create::kReasonUnreadable), std::string::npos) << r.out;
  EXPECT_EQ(kestrel::test::Names(ReadWithPython(dir / "pics.zip")), (std::vector<std::string>{"a.txt", "sub/", "sub/b.bin"}));

  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0644), 0);
  WriteFile(dir / "old.iso", "an image made earlier");
  struct Case {
    const char* what;
    std::string archive, options, said;
    int exitCode;
  };
  const Case cases[] = {
      {"a password on tar", dir / "p.tar", "--password pw", "take no password", 2},
      {"a zip name made tar.bz2", dir / "x.zip", "--type tbz", "the name is not one of a tbz archive", 2},
      {"a .tar.Z name", dir / "x.tar.Z", "", "refused", 2},
      {"an add to an image", dir / "old.iso", "--add", "files cannot be added to a iso archive", 2},
      {"a pipe at the target", dir / "fifo.zip", "", create::kTargetNotAFileText, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandResult k = Kdrive("create " + Quote(c.archive) + " " + Quote(src) + " " + Quote(src + "/a.txt") + " " + c.options);
    EXPECT_EQ(k.exitCode, c.exitCode) << k.out;
    EXPECT_NE(k.out.find(c.said), std::string::npos) << k.out;
  }
  EXPECT_EQ(ReadFile(dir / "old.iso"), "an image made earlier");
  struct stat st;
  ASSERT_EQ(::lstat((dir / "fifo.zip").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  for (const char* made : {"p.tar", "x.zip", "x.zip.tar.bz2", "x.tar.Z"}) EXPECT_FALSE(kestrel::fs::Exists(dir / made)) << made;
}

}  // namespace

namespace {

// Korean and other non-ASCII names come back unchanged through our reader and through the
// format's peer, which reads the code page's bytes where the format keeps names in one (lzh, iso).
// A name the format cannot hold is left out and named, never replaced.
TEST_F(WriterContract, NamesComeBackUnchanged) {
  const std::vector<std::string> names = {"치킨.txt", "큰1.txt", "홈/보고서.txt", "보고서.txt", "café.txt", "Ωmega.txt"};
  TempDir work;
  const std::string from = work / "names";
  for (const std::string& n : names) WriteFile(from + "/" + n, n + "\n");
  for (const WriterKind& w : kWriters) {
    SCOPED_TRACE(w.extension);
    const bool codePageNames = w.type == kTypeLzh || w.type == kTypeIso;
    const std::string archive = work / ("names" + std::string(w.extension));
    RecordingHost host;
    CCompressProgressDialog dlg(&host);
    Prepare(dlg, w, archive, {from + "/" + names[0]});
    dlg.m_strBaseFolder = from;
    dlg.m_arrSources.clear();
    for (const std::string& n : names)
      if (n.find('/') == std::string::npos) dlg.m_arrSources.push_back(from + "/" + n);
    dlg.m_arrSources.push_back(from + "/홈");
    ASSERT_EQ(dlg.RunToEnd(), WriteResult::Done);
    std::map<std::string, std::string> want;
    for (const std::string& n : names) {
      // The code page holds each of them but é.
      if (codePageNames && n == "café.txt")
        EXPECT_TRUE(Names(host, from + "/" + n, "")) << (host.messages.empty() ? "" : host.messages[0]);
      else
        want[n] = n + "\n";
    }
    EXPECT_EQ(Extracted(archive, work / ("ours" + std::string(w.extension))).files, want);
    EXPECT_EQ(Kdrive("list " + Quote(archive)).out.find("?"), std::string::npos);
    const std::string peer = work / ("peer" + std::string(w.extension));
    ASSERT_TRUE(kestrel::fs::CreateFolders(peer));
    CommandResult r = kestrel::test::Run("export LC_ALL=C.UTF-8; A=" + Quote(archive) + "; " + w.oracleExtract, peer);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // lhasa writes each stored byte as the Latin-1 character of that value.
    auto storedBytes = [&](const std::string& name) {
      if (w.type != kTypeLzh) return name;
      std::string bytes;
      for (char16_t c : kestrel::cp::Utf8ToUtf16(name)) bytes += char(c);
      return bytes;
    };
    std::map<std::string, std::string> byPeer;
    for (const auto& [name, data] : TreeOf(peer).files)
      byPeer[codePageNames ? kestrel::cp::ToUtf8(storedBytes(name), 949) : name] = data;
    EXPECT_EQ(byPeer, want);
    if (w.type == kTypeZip || w.type == kTypeJar) {
      // Python reads unflagged names in the code page it is told.
      CommandResult py = kestrel::test::Run(
          Quote(SystemPython()) + " -c " +
          Quote("import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1], metadata_encoding='cp949').namelist():\n"
                "  print(n)") + " " + Quote(archive));
      std::string names;
      for (const auto& [name, data] : want) names += name + "\n";
      std::string got;
      std::istringstream lines(py.out);
      std::set<std::string> sorted;
      for (std::string line; std::getline(lines, line);)
        if (line.back() != '/') sorted.insert(line);
      for (const std::string& n : sorted) got += n + "\n";
      EXPECT_EQ(got, names) << py.out;
    }
  }
}

// A name on disk in the code page (not UTF-8) goes into a cabinet as its bytes without the UTF-8
// mark: cabextract gives the bytes back and our reader reads them in the code page.
TEST_F(WriterContract, ACabinetMarksOnlyUtf8NamesUtf8) {
  const std::string raw = "cp-\xC7\xD1\xB1\xDB.txt";  // "한글" in CP949
  WriteFile(src + "/" + raw, "hi");
  const std::string archive = dir / "names.cab";
  CommandResult made = Kdrive("create " + Quote(archive) + " " + Quote(src) + " " + Quote(src + "/" + raw));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  CommandResult listed = Kdrive("list " + Quote(archive));
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\t')), "\\cp-한글.txt") << listed.out;
  const std::string peer = dir / "peer";
  ASSERT_TRUE(kestrel::fs::CreateFolders(peer));
  ASSERT_EQ(kestrel::test::Run("cabextract -q " + Quote(archive), peer).exitCode, 0);
  EXPECT_EQ(ReadFile(peer + "/" + raw), "hi");
}

// DOS times (zip, lzh) end in 2107: a later time is held there, never wrapped to 2022.
TEST_F(WriterContract, DosTimesPastTheirRangeAreHeldAtItsEnd) {
  SetMtime(src + "/a.txt", LocalTime(2150, 6, 1, 12, 0, 0));
  SetMtime(src + "/sub", LocalTime(1970, 1, 2, 0, 0, 0));  // the folder entry's time too
  for (const char* type : {"zip", "lzh"}) {
    SCOPED_TRACE(type);
    const std::string archive = dir / (std::string("late.") + type);
    ASSERT_EQ(Kdrive("create " + Quote(archive) + " " + Quote(src) + " " + Quote(src + "/a.txt") + " " +
                     Quote(src + "/sub")).exitCode, 0);
    CommandResult listed = Kdrive("list " + Quote(archive));
    EXPECT_NE(listed.out.find("2107-12-31 23:59:58"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\t16\t1980-01-01 00:00:00"), std::string::npos) << listed.out;
  }
}

}  // namespace
