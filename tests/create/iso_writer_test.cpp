// The iso writer on the compression run and through kdrive: images that bsdtar and our own
// browser read back, sources that fail, stops and full disks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "create/write_workers.h"
#include "tests/create/create_test_util.h"

using namespace kestrel::test;
namespace sfs = std::filesystem;

namespace {

std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[sfs::relative(e.path(), root).string()] = ReadFile(e.path().string());
  return out;
}

std::map<std::string, std::string> Bsdtar(const std::string& image, const std::string& into) {
  sfs::create_directories(into);
  CommandResult r = kestrel::test::Run("bsdtar -xf " + Quote(image) + " -C " + Quote(into));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return FilesUnder(into);
}

class IsoWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "src/docs/a.txt", RandomBytes(70000, 1));
    WriteFile(dir / "src/docs/deep/b.bin", RandomBytes(3000, 2));
    WriteFile(dir / "src/docs/deep/c.bin", RandomBytes(5, 3));
    WriteFile(dir / "src/note.txt", "note\n");
    sfs::create_directories(dir / "src/docs/nothing");
    sfs::create_directories(dir / "out");
  }
  // The run the new-archive command starts for an image of docs and note.txt.
  void Prepare(CCompressProgressDialog& dlg, const std::string& image) {
    dlg.m_nArchiveType = kTypeIso;
    dlg.m_strArchivePath = image;
    dlg.m_strBaseFolder = dir / "src";
    dlg.m_arrSources = {dir / "src/docs", dir / "src/note.txt"};
  }
  std::map<std::string, std::string> Sources() const {
    return {{"docs/a.txt", ReadFile(dir / "src/docs/a.txt")},
            {"docs/deep/b.bin", ReadFile(dir / "src/docs/deep/b.bin")},
            {"docs/deep/c.bin", ReadFile(dir / "src/docs/deep/c.bin")},
            {"note.txt", "note\n"}};
  }
  TempDir dir;
};

TEST_F(IsoWriterTest, KdriveMakesImagesThatToolsAndTheBrowserRead) {
  const std::string image = dir / "out/backup.iso";
  CommandResult made = Kdrive("create " + Quote(image) + " " + Quote(dir / "src") + " " + Quote(dir / "src/docs") +
                              " " + Quote(dir / "src/note.txt"));
  ASSERT_EQ(made.exitCode, 0) << made.out;
  EXPECT_EQ(Bsdtar(image, dir / "bsdtar"), Sources());
  CommandResult info = kestrel::test::Run("isoinfo -d -i " + Quote(image));
  EXPECT_NE(info.out.find("Volume id: BACKUP\n"), std::string::npos) << info.out;
  // The browser's listing: the type from the name, the content through our reader.
  CommandResult listed = Kdrive("list " + Quote(image));
  ASSERT_EQ(listed.exitCode, 0) << listed.out;
  for (const char* name : {"docs/deep/b.bin\t", "note.txt\t", "docs/a.txt\t"})
    EXPECT_NE(listed.out.find(name), std::string::npos) << name << "\n" << listed.out;
  // An empty folder is kept, as archives keep them.
  EXPECT_NE(listed.out.find("docs/nothing"), std::string::npos) << listed.out;
  CommandResult back = Kdrive("extract " + Quote(image) + " " + Quote(dir / "back"));
  ASSERT_EQ(back.exitCode, 0) << back.out;
  EXPECT_EQ(FilesUnder(dir / "back"), Sources());
}

TEST_F(IsoWriterTest, TheRunShowsFilesAndProgressAndReportsWhatItLeftOut) {
  sfs::create_symlink(dir / "src/missing", dir / "src/docs/dangling");
  const std::string vanishing = dir / "src/docs/deep/c.bin";
  RecordingHost host;
  // Gone once the image is being written: built again without it.
  host.onStatus = [&](const std::string& name) {
    if (name == "c.bin") sfs::remove(vanishing);
  };
  CCompressProgressDialog dlg(&host);
  const std::string image = dir / "out/run.iso";
  Prepare(dlg, image);
  EXPECT_EQ(dlg.RunToEnd(), WriteResult::Done);
  std::map<std::string, std::string> want = Sources();
  want.erase("docs/deep/c.bin");
  EXPECT_EQ(Bsdtar(image, dir / "x"), want);
  std::vector<std::string> skipped;
  for (const auto& s : dlg.SkippedSources()) skipped.push_back(sfs::path(s.path).filename().string());
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"c.bin", "dangling"}));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find(vanishing), std::string::npos) << host.messages[0];
  EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(), "a.txt"), host.statuses.end());
  ASSERT_FALSE(host.percents.empty());
  EXPECT_EQ(host.percents.back(), 100);
  EXPECT_EQ(FolderNames(dir / "out"), std::vector<std::string>{"run.iso"});
}

TEST_F(IsoWriterTest, AStopOrAFullDiskLeavesNoImage) {
  RecordingHost host;
  CCompressProgressDialog dlg(&host);
  host.onStatus = [&](const std::string& name) {
    if (name == "b.bin") dlg.RequestStop();
  };
  Prepare(dlg, dir / "out/stopped.iso");
  EXPECT_EQ(dlg.RunToEnd(), WriteResult::Stopped);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_TRUE(FolderNames(dir / "out").empty());

  // A file-size limit makes the writes fail part way, as a full disk would.
  WriteFile(dir / "src/big.bin", RandomBytes(1 << 20, 4));
  CommandResult r = kestrel::test::Run("trap '' XFSZ; ulimit -f 256; " + Quote(BuildDir() + "/tests/kdrive") +
                                       " create " + Quote(dir / "out/full.iso") + " " + Quote(dir / "src") + " " +
                                       Quote(dir / "src/big.bin"));
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("압축 파일을 쓰지 못했습니다."), std::string::npos) << r.out;
  EXPECT_TRUE(FolderNames(dir / "out").empty());
}

// A photo of 2019 in a folder of 2018 keeps its own date in the image, as isoinfo, xorriso and
// our own lister read it back, whatever zone the run and the readers are in; the volume's own
// dates are the build's.
TEST_F(IsoWriterTest, FilesAndFoldersKeepTheirOwnTimes) {
  const time_t photo = 1557144000;   // 2019-05-06 12:00:00 UTC
  const time_t folder = 1530446400;  // 2018-07-01 12:00:00 UTC
  SetMtime(dir / "src/note.txt", photo);
  SetMtime(dir / "src/docs", folder);
  const std::string kdrive = Quote(BuildDir() + "/tests/kdrive");
  for (const char* zone : {"UTC", "Asia/Seoul", "America/New_York"}) {
    SCOPED_TRACE(zone);
    const std::string tz = std::string("TZ=") + zone + " ";
    const std::string image = dir / ("out/" + std::string(zone).substr(0, 3) + ".iso");
    CommandResult made = kestrel::test::Run(tz + kdrive + " create " + Quote(image) + " " + Quote(dir / "src") + " " +
                                            Quote(dir / "src/docs") + " " + Quote(dir / "src/note.txt"));
    ASSERT_EQ(made.exitCode, 0) << made.out;
    CommandResult info = kestrel::test::Run(tz + "isoinfo -l -i " + Quote(image));
    EXPECT_NE(info.out.find("May  6 2019 ["), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Jul  1 2018 ["), std::string::npos) << info.out;
    CommandResult xo = kestrel::test::Run(tz + "xorriso -indev " + Quote(image) + " -lsl / 2>/dev/null");
    EXPECT_NE(xo.out.find("May  6  2019 'note.txt'"), std::string::npos) << xo.out;
    EXPECT_NE(xo.out.find("Jul  1  2018 'docs'"), std::string::npos) << xo.out;
    // The volume and its root are dated when they were built.
    const std::string year = kestrel::test::Run("date -u +%Y").out.substr(0, 4);
    CommandResult pvd = kestrel::test::Run("xorriso -indev " + Quote(image) + " -pvd_info 2>/dev/null");
    EXPECT_NE(pvd.out.find("Creation Time: " + year), std::string::npos) << pvd.out;
    const size_t dot = info.out.find("]  . "), from = info.out.rfind('\n', dot) + 1;
    ASSERT_NE(dot, std::string::npos) << info.out;
    EXPECT_NE(info.out.substr(from, dot - from).find(" " + year + " ["), std::string::npos) << info.out;
    // Our lister shows local time: the same instant as date(1) shows it in that zone.
    auto local = [&](time_t t) {
      return kestrel::test::Run(tz + "date -d @" + std::to_string(t) + " '+%Y-%m-%d %H:%M:%S'").out;
    };
    CommandResult listed = kestrel::test::Run(tz + kdrive + " list " + Quote(image));
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    for (const auto& [name, when] : {std::pair<std::string, time_t>{"note.txt", photo}, {"docs", folder}}) {
      size_t at = ("\n" + listed.out).find("\n" + name + "\t");
      ASSERT_NE(at, std::string::npos) << name << "\n" << listed.out;
      std::string line = listed.out.substr(at, listed.out.find('\n', at) - at + 1);
      EXPECT_EQ(line.substr(line.rfind('\t') + 1), local(when)) << line;
    }
  }
}

}  // namespace
