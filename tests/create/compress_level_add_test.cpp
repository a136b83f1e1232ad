// The chosen compression level as the peers see it, and adding to an archive that exists:
// names it already holds, entries it holds encrypted.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <map>

#include "common/archive_type.h"
#include "create/create_messages.h"
#include "platform/message.h"
#include "tests/create/create_test_util.h"

using namespace kestrel::test;
using kestrel::formats::Level;

namespace {

// One run of `type` over `names` in `folder`; new, or an add to `archive`.
WriteResult RunOnce(RecordingHost& host, int type, const std::string& archive, const std::string& folder,
                    const std::vector<std::string>& names, Level level = Level::Normal, bool add = false,
                    const std::string& password = "") {
  CCompressProgressDialog dlg(&host);
  dlg.m_nArchiveType = type;
  dlg.m_bNewArchive = !add;
  dlg.m_level = level;
  dlg.m_strPassword = password;
  dlg.m_strArchivePath = archive;
  dlg.m_strBaseFolder = folder;
  for (const std::string& n : names) dlg.m_arrSources.push_back(folder + "/" + n);
  return dlg.RunToEnd();
}

std::string Text(size_t size) {
  std::string s;
  for (size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i % 97) + " of a plain text file\n";
  s.resize(size);
  return s;
}

}  // namespace

// "압축하지 않음" stores where the format can store; the highest level packs. Read by the peers.
TEST(CompressLevel, LevelNoneStoresAndTheHighestPacks) {
  if (!HaveTool("unzip") || !HaveTool("lha") || !HaveTool("gzip") || !HaveTool("bzip2")) GTEST_SKIP();
  TempDir dir;
  const std::string data = Text(100000);
  WriteFile(dir / "src/a.txt", data);
  struct Case {
    int type;
    const char* ext;
  };
  for (Case c : {Case{kTypeZip, ".zip"}, Case{kTypeTgz, ".tgz"}, Case{kTypeBz2, ".tar.bz2"}, Case{kTypeLzh, ".lzh"}}) {
    SCOPED_TRACE(c.ext);
    std::map<Level, std::string> archives;
    for (Level level : {Level::None, Level::Maximum}) {
      RecordingHost host;
      std::string archive = dir / (std::to_string(int(level)) + c.ext);
      ASSERT_EQ(RunOnce(host, c.type, archive, dir / "src", {"a.txt"}, level), WriteResult::Done);
      archives[level] = archive;
    }
    const std::string& none = archives[Level::None];
    const std::string& most = archives[Level::Maximum];
    EXPECT_LT(ReadFile(most).size() * 5, data.size());
    if (c.type == kTypeZip) {
      EXPECT_NE(kestrel::test::Run("unzip -v " + Quote(none)).out.find("Stored"), std::string::npos);
      EXPECT_NE(kestrel::test::Run("unzip -v " + Quote(most)).out.find("Defl:X"), std::string::npos);
      EXPECT_TRUE(kestrel::test::Run("unzip -p " + Quote(none) + " a.txt").out == data);
    } else if (c.type == kTypeTgz) {
      // Deflate's stored blocks: the tar and a little more.
      EXPECT_GT(ReadFile(none).size(), data.size());
      EXPECT_EQ(kestrel::test::Run("gzip -dc " + Quote(none)).exitCode, 0);
    } else if (c.type == kTypeBz2) {
      // bzip2 cannot store: the smallest block size is the nearest.
      EXPECT_EQ(ReadFile(none).substr(0, 4), "BZh1");
      EXPECT_EQ(ReadFile(most).substr(0, 4), "BZh9");
      EXPECT_EQ(kestrel::test::Run("bzip2 -t " + Quote(none)).exitCode, 0);
    } else {
      EXPECT_NE(kestrel::test::Run("lha -v " + Quote(none)).out.find("-lh0-"), std::string::npos) << kestrel::test::Run("lha -v " + Quote(none)).out;
      EXPECT_NE(kestrel::test::Run("lha -v " + Quote(most)).out.find("-lh5-"), std::string::npos);
      EXPECT_EQ(kestrel::test::Run("lha -t " + Quote(none)).exitCode, 0);
    }
  }
}

// Adding a name the archive holds replaces its entry, in an archive of ours and in one the peer
// made (whose entry carries its own time field); a later extraction asks nothing.
TEST(CompressAdd, ANameTheZipHoldsIsReplacedNotRepeated) {
  if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP();
  TempDir dir;
  WriteFile(dir / "old/a.txt", "old a\n");
  WriteFile(dir / "old/b.txt", "old b\n");
  WriteFile(dir / "new/a.txt", "the new a\n");
  WriteFile(dir / "new/c.txt", "c\n");
  SetMtime(dir / "new/a.txt", LocalTime(2021, 6, 5, 4, 3, 2));
  for (bool peerMade : {false, true}) {
    SCOPED_TRACE(peerMade ? "made by zip" : "made by us");
    std::string archive = dir / (peerMade ? "peer.zip" : "ours.zip");
    RecordingHost host;
    if (peerMade)
      ASSERT_EQ(kestrel::test::Run("zip -q " + Quote(archive) + " a.txt b.txt", dir / "old").exitCode, 0);
    else
      ASSERT_EQ(RunOnce(host, kTypeZip, archive, dir / "old", {"a.txt", "b.txt"}), WriteResult::Done);
    ASSERT_EQ(RunOnce(host, kTypeZip, archive, dir / "new", {"a.txt", "c.txt"}, Level::Normal, true),
              WriteResult::Done);
    std::map<std::string, OracleEntry> byName;
    std::vector<OracleEntry> entries = ReadWithPython(archive);
    for (const OracleEntry& e : entries) byName[e.name] = e;
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(byName["a.txt"].data, "the new a\n");
    EXPECT_EQ(byName["b.txt"].data, "old b\n");
    EXPECT_EQ(byName["c.txt"].data, "c\n");
    // unzip takes the time from the entry the add wrote, not from the old one's extra field.
    EXPECT_NE(kestrel::test::Run("unzip -Z -T " + Quote(archive) + " a.txt").out.find("20210605.040302"), std::string::npos)
        << kestrel::test::Run("unzip -Z -T " + Quote(archive) + " a.txt").out;
    CommandResult x = Kdrive("extract " + Quote(archive) + " " + Quote(dir / ("x" + std::to_string(peerMade))));
    EXPECT_EQ(x.exitCode, 0) << x.out;
    EXPECT_EQ(ReadFile(dir / ("x" + std::to_string(peerMade)) + "/a.txt"), "the new a\n");
  }
}

// An add without a password to a zip whose entries are encrypted asks first: no leaves the
// archive as it was, yes adds the files open; with a password, or to an open archive, nothing is asked.
TEST(CompressAdd, AddingOpenFilesToAnEncryptedZipAsksFirst) {
  if (!HaveTool("zip")) GTEST_SKIP();
  TempDir dir;
  WriteFile(dir / "old/secret.txt", "secret\n");
  WriteFile(dir / "new/plain.txt", "plain\n");
  const std::string locked = dir / "locked.zip", open = dir / "open.zip";
  ASSERT_EQ(kestrel::test::Run("zip -q -P pw " + Quote(locked) + " secret.txt", dir / "old").exitCode, 0);
  ASSERT_EQ(kestrel::test::Run("zip -q " + Quote(open) + " secret.txt", dir / "old").exitCode, 0);
  const std::string before = ReadFile(locked);
  {
    RecordingHost host;
    host.reply = kestrel::IDNO;
    EXPECT_EQ(RunOnce(host, kTypeZip, locked, dir / "new", {"plain.txt"}, Level::Normal, true), WriteResult::Stopped);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], kestrel::create::kPlainAddText);
    EXPECT_EQ(ReadFile(locked), before);
  }
  {
    RecordingHost host;
    host.reply = kestrel::IDYES;
    EXPECT_EQ(RunOnce(host, kTypeZip, locked, dir / "new", {"plain.txt"}, Level::Normal, true), WriteResult::Done);
    EXPECT_EQ(host.messages.size(), 1u);
    std::vector<OracleEntry> entries = ReadWithPython(locked, "pw");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "plain.txt");
    EXPECT_EQ(entries[1].flags & 1, 0);
    EXPECT_EQ(entries[1].data, "plain\n");
  }
  for (const auto& [archive, password] : {std::pair{locked, std::string("pw")}, std::pair{open, std::string()}}) {
    RecordingHost host;
    host.reply = kestrel::IDNO;
    EXPECT_EQ(RunOnce(host, kTypeZip, archive, dir / "new", {"plain.txt"}, Level::Normal, true, password),
              WriteResult::Done);
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
  }
}

// An LZH add that is stopped or cannot write leaves the old archive byte for byte as it was, one
// of ours and one jlha made alike, and nothing beside it.
TEST(CompressAdd, AStoppedOrFailedLzhAddLeavesTheOldArchiveAsItWas) {
  if (!HaveTool("jlha")) GTEST_SKIP();
  TempDir dir;
  WriteFile(dir / "old/a.txt", Text(20000));
  // Data no encoder can shrink: the failed add below must outgrow its file-size limit.
  WriteFile(dir / "new/b.txt", RandomBytes(300000, 7));
  WriteFile(dir / "new/c.txt", Text(300000));
  for (bool byJlha : {false, true}) {
    SCOPED_TRACE(byJlha ? "made by jlha" : "made by us");
    const std::string folder = dir / (byJlha ? "j" : "k");
    const std::string archive = folder + "/old.lzh";
    WriteFile(folder + "/.keep", "");
    RecordingHost made;
    if (byJlha)
      ASSERT_EQ(kestrel::test::Run("jlha a " + Quote(archive) + " a.txt", dir / "old").exitCode, 0);
    else
      ASSERT_EQ(RunOnce(made, kTypeLzh, archive, dir / "old", {"a.txt"}), WriteResult::Done);
    const std::string before = ReadFile(archive);
    const std::vector<std::string> names = FolderNames(folder);
    {
      RecordingHost host;
      CCompressProgressDialog dlg(&host);
      dlg.m_nArchiveType = kTypeLzh;
      dlg.m_bNewArchive = false;
      dlg.m_strArchivePath = archive;
      dlg.m_strBaseFolder = dir / "new";
      dlg.m_arrSources = {dir / "new/b.txt", dir / "new/c.txt"};
      host.onStatus = [&](const std::string& name) {
        if (name == "c.txt") dlg.RequestStop();
      };
      EXPECT_EQ(dlg.RunToEnd(), WriteResult::Stopped);
    }
    EXPECT_TRUE(ReadFile(archive) == before);
    EXPECT_EQ(FolderNames(folder), names);
    {
      // Files may not grow past a little more than the old archive: the add fails while writing.
      RecordingHost host;
      struct rlimit was;
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
      struct rlimit small = was;
      small.rlim_cur = before.size() + 4096;
      auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      WriteResult r = RunOnce(host, kTypeLzh, archive, dir / "new", {"b.txt"}, Level::Normal, true);
      ::setrlimit(RLIMIT_FSIZE, &was);
      ::signal(SIGXFSZ, oldHandler);
      EXPECT_EQ(r, WriteResult::Failed);
      EXPECT_EQ(host.messages.size(), 1u);
      EXPECT_TRUE(ReadFile(archive) == before);
      EXPECT_EQ(FolderNames(folder), names);
    }
  }
}
