/*
 * Runs the burn dialog and the burn job against plain files that take the place of disc writers,
 * then reads those files back with isoinfo and bsdtar. A drive table maps letters to the files,
 * picker hooks supply the sources, and RecordedMessages collects message texts for comparison. A
 * burn runs on a worker, so a test sets its hooks and source first, calls OnBurn, waits for the
 * worker, and only then looks at the disc file; some also let the event loop run before checking
 * messages.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <sys/stat.h>

#include <filesystem>

#include "isotool/core/burn_job.h"
#include "isotool/ui/burn_dialog.h"
#include "isotool/ui/sort_list_ctrl.h"
#include "tests/isotool/platter_fixture.h"

using namespace kestrel;
using namespace kestrel::platter;

namespace {

using Lines = std::vector<std::string>;

// Cuts out the value after "Volume id: ", which is 11 characters long, up to the line's end.
// Output without that line gives "?", so a missing disc shows up as a failed comparison and not as
// an exception from substr.
std::string Volume(const std::string& disc) {
  std::string out = test::Run("isoinfo -d -i " + test::Quote(disc)).out;
  size_t at = out.find("Volume id: ");
  return at == std::string::npos ? "?" : out.substr(at + 11, out.find('\n', at) - at - 11);
}

void ExpectExtractsTo(const test::TempDir& dir, const std::string& disc, const std::string& source) {
  std::string out = dir / ("x-" + std::filesystem::path(disc).filename().string());
  std::filesystem::create_directories(out);
  ASSERT_EQ(test::Run("bsdtar -xf " + test::Quote(disc) + " -C " + test::Quote(out)).exitCode, 0);
  // The walk goes over the source, so a file that exists only on the disc goes unnoticed, and
  // empty folders are not compared.
  for (auto& e : std::filesystem::recursive_directory_iterator(source)) {
    auto rel = std::filesystem::relative(e.path(), source).string();
    if (e.is_regular_file()) {
      EXPECT_EQ(test::ReadFile(out + "/" + rel), test::ReadFile(e.path().string())) << rel;
    }
  }
}

// Two file drives D: and E:; the dialog burns to the one chosen.
struct BurnSetup {
  test::TempDir dir;
  drives::DriveTable table;
  // Each drive's file is named as Disc() names it and is not created here, so a drive starts with
  // no disc file. For i = 1 the line reads E:, cdrom, the path of E-disc.iso and the label Writer
  // E, split by tabs.
  BurnSetup(int opticalCount = 2) {
    std::string text = "C:\tfixed\t/\n";
    for (int i = 0; i < opticalCount; ++i) {
      char l = char('D' + i);
      text += std::string(1, l) + ":\tcdrom\t" + (dir / (std::string(1, l) + "-disc.iso")) + "\tWriter " + l + "\n";
    }
    table = drives::DriveTable::Parse(text);
  }
  std::string Disc(char letter) { return dir / (std::string(1, letter) + "-disc.iso"); }
};

}  // namespace

TEST(BurnDialog, DrivesListedAndTheChosenOneWritten) {
  BurnSetup s(4);
  test::RecordedMessages messages;
  CBurnDiscDialog d;
  ASSERT_TRUE(d.OnInitDialog(s.table));
  ASSERT_EQ(d.DriveList()->count(), 3);  // at most three drives
  EXPECT_EQ(d.DriveList()->itemText(1).toStdString(), "Writer E (E:)");
  std::string src = s.dir / "Project files";
  test::WriteFile(src + "/a.txt", "alpha\n");
  test::WriteFile(src + "/deep/b.bin", test::RandomBytes(70000, 5));
  d.m_pickFolder = [&] { return src; };
  d.OnSelectFolder();
  EXPECT_EQ(d.m_strVolumeName, "PROJECT FILES");
  EXPECT_EQ(d.m_nBytesTotal, 6u + 70000u);
  EXPECT_EQ(d.FileList()->Cell(0, 0), "Project files");
  EXPECT_EQ(d.FileList()->Cell(0, 1), "폴더");
  EXPECT_EQ(d.FileList()->Cell(0, 2), "");
  d.DriveList()->setCurrentIndex(1);
  d.EjectBox()->setChecked(true);
  std::vector<std::pair<std::string, bool>> releases;
  d.m_master.onRelease = [&](const std::string& adr, bool eject) { releases.push_back({adr, eject}); };
  d.show();
  d.OnBurn();
  ASSERT_TRUE(d.WaitForWorker(60000));
  // front() is evaluated only when the check fails, so an empty list is never asked for its first
  // element.
  EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
  EXPECT_EQ(Volume(s.Disc('E')), "PROJECT FILES");
  EXPECT_FALSE(std::filesystem::exists(s.Disc('D')));
  ExpectExtractsTo(s.dir, s.Disc('E'), src);
  ASSERT_FALSE(releases.empty());
  EXPECT_EQ(releases.back(), std::make_pair("stdio:" + s.Disc('E'), true));
  EXPECT_EQ(d.Status(), kDoneText);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }, 2000));  // a successful burn closes the dialog
}

TEST(BurnDialog, FilesAndImageSources) {
  BurnSetup s;
  test::RecordedMessages messages;
  {  // files: the folder's name, and "TEMP" for files at the root
    CBurnDiscDialog d;
    ASSERT_TRUE(d.OnInitDialog(s.table));
    test::WriteFile(s.dir / "docs/one.txt", "1");
    test::WriteFile(s.dir / "docs/two.txt", "22");
    d.m_pickFiles = [&] { return Lines{s.dir / "docs/one.txt", s.dir / "docs/two.txt"}; };
    d.OnSelectFiles();
    EXPECT_EQ(d.m_strVolumeName, "DOCS");
    EXPECT_EQ(d.m_nSourceKind, SourceKind::kFiles);
    EXPECT_EQ(d.m_nCheckBytes, 3u);
    d.OnBurn();
    ASSERT_TRUE(d.WaitForWorker(60000));
    EXPECT_EQ(Volume(s.Disc('D')), "DOCS");
    // The parent of /one.txt is the root, which has no name to offer. The file need not exist for
    // the name to be taken.
    d.m_pickFiles = [] { return Lines{"/one.txt"}; };
    d.OnSelectFiles();
    EXPECT_EQ(d.m_strVolumeName, "TEMP");
    // One file named .ISO is an image source; two files with an .iso among them are files.
    d.m_pickFiles = [&] { return Lines{s.dir / "X.ISO"}; };
    d.OnSelectFiles();
    // X.ISO is never written, so the extension alone decides, in upper case here.
    EXPECT_TRUE(d.m_bImageSource);
    d.m_pickFiles = [&] { return Lines{s.dir / "X.ISO", s.dir / "docs/one.txt"}; };
    d.OnSelectFiles();
    EXPECT_FALSE(d.m_bImageSource);
  }
  {  // an image: staged through the extraction, burned with the image's own label
    std::string image = test::MakeImage(s.dir, "source.iso", "DISC1");
    // The first block left a written disc in D:, and a burn onto one is refused, as
    // BurnOntoWrittenDiscSaysEraseFirst shows.
    std::filesystem::remove(s.Disc('D'));
    CBurnDiscDialog d;
    // The path has to be set before OnInitDialog, which takes it up as the source.
    d.m_strSourcePath = image;
    ASSERT_TRUE(d.OnInitDialog(s.table));
    EXPECT_TRUE(d.m_bImageSource);
    EXPECT_EQ(d.FileList()->RowCount(), 1);
    EXPECT_EQ(d.m_nCheckBytes, std::filesystem::file_size(image));
    d.OnBurn();
    ASSERT_TRUE(d.WaitForWorker(60000));
    EXPECT_EQ(Volume(s.Disc('D')), "DISC1");
    ExpectExtractsTo(s.dir, s.Disc('D'), s.dir / "source.iso.src");
  }
  EXPECT_TRUE(messages.texts.empty());
}

TEST(BurnDialog, FailuresKeepTheDialogOpen) {
  BurnSetup s;
  test::RecordedMessages messages;
  CBurnDiscDialog d;
  ASSERT_TRUE(d.OnInitDialog(s.table));
  d.show();
  d.OnBurn();  // no source: nothing happens
  EXPECT_TRUE(messages.texts.empty());
  test::WriteFile(s.dir / "src/f.bin", test::RandomBytes(100000, 1));
  d.m_pickFolder = [&] { return s.dir / "src"; };
  d.OnSelectFolder();
  d.m_master.pseudoMediaBlocks = 20;  // 40 KB of room
  d.OnBurn();
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "남아 있는 시디 용량이 부족하니 시디를 지운후 다시 굽기를 하시기 바랍니다.");
  EXPECT_EQ(messages.captions[0], "용량 부족");
  EXPECT_FALSE(d.WorkerRunning());
  // Totals past 4 GiB stay whole: a 5 GiB file (sparse) does not fit a CD-80 medium.
  std::filesystem::resize_file((test::WriteFile(s.dir / "huge/big.bin", ""), s.dir / "huge/big.bin"), 5ull << 30);
  d.m_pickFiles = [&] { return Lines{s.dir / "huge/big.bin"}; };
  d.OnSelectFiles();
  // Cut to 32 bits, 5 GiB would become 1 GiB. That still exceeds the 359849 * 2048 = 736970752
  // bytes of the medium below, so the capacity message alone would not show the loss; the exact
  // totals here do.
  EXPECT_EQ(d.m_nCheckBytes, 5ull << 30);
  EXPECT_EQ(d.FileList()->Cell(0, 2), std::to_string(5ull << 30));
  d.m_master.pseudoMediaBlocks = 359849;
  d.OnBurn();
  ASSERT_EQ(messages.texts.size(), 2u);
  EXPECT_EQ(messages.captions[1], "용량 부족");
  // Dropping the second message makes the next one land at index 1 again. OnSelectFolder then goes
  // back to src, since m_pickFolder still returns it.
  messages.texts.pop_back();
  d.OnSelectFolder();
  // A source that turns unreadable after the check stops the burn with a message naming it.
  d.m_master.pseudoMediaBlocks.reset();
  // The swap comes after OnSelectFolder has taken in a regular file, so the selection passes and
  // the FIFO is met during the burn.
  std::filesystem::remove(s.dir / "src/f.bin");
  ASSERT_EQ(::mkfifo((s.dir / "src/f.bin").c_str(), 0600), 0);
  d.OnBurn();
  ASSERT_TRUE(d.WaitForWorker(60000));
  QTest::qWait(50);
  ASSERT_EQ(messages.texts.size(), 2u);
  EXPECT_NE(messages.texts[1].find(s.dir / "src/f.bin"), std::string::npos);
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(d.DriveList()->isEnabled());
  // An unwritable drive.
  CBurnDiscDialog bad;
  // src still holds the FIFO, but the drive's failure is the one reported, and it must be there as
  // soon as OnBurn returns: nothing waits here.
  ASSERT_TRUE(bad.OnInitDialog(drives::DriveTable::Parse("D:\tcdrom\t/nonexistent-folder/d.iso\n")));
  bad.m_pickFolder = [&] { return s.dir / "src"; };
  bad.OnSelectFolder();
  bad.OnBurn();
  ASSERT_EQ(messages.texts.size(), 3u);
  EXPECT_NE(messages.texts[2].find("드라이브를 열 수 없습니다"), std::string::npos);
}

TEST(BurnDialog, EraseSaysDoneOnlyWhenTheLayerDid) {
  BurnSetup s;
  test::RecordedMessages messages;
  CBurnDiscDialog d;
  ASSERT_TRUE(d.OnInitDialog(s.table));
  test::WriteFile(s.Disc('D'), std::string(4096, 'x'));
  d.OnEraseDisc();
  ASSERT_TRUE(d.WaitForWorker(20000));
  EXPECT_EQ(d.Status(), kDoneText);
  EXPECT_EQ(std::filesystem::file_size(s.Disc('D')), 0u);
  d.DriveList()->setCurrentIndex(1);  // E:'s file does not exist
  d.OnEraseDisc();
  ASSERT_TRUE(d.WaitForWorker(20000));
  QTest::qWait(50);
  // The first erase left kDoneText behind, so this also checks that the second run replaced it.
  EXPECT_NE(d.Status(), kDoneText);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_NE(messages.texts[0].find("시디를 지우지 못했습니다."), std::string::npos);
}

TEST(BurnDialog, CountdownDatesCancelAndNoDrive) {
  BurnSetup s;
  test::RecordedMessages messages;
  {
    CBurnDiscDialog d;
    ASSERT_TRUE(d.OnInitDialog(s.table));
    d.ShowBurnProgress(kClosingText, 0, 0);
    Lines seen{d.Status()};
    // Ticks are called directly, so no real time passes. From 35 each takes off 5, reaching 0 on
    // the seventh; the eighth must stay at 0 and not go negative.
    for (int i = 0; i < 8; ++i) {
      d.OnCountdownTick();
      seen.push_back(d.Status());
    }
    auto t = [](int n) { return std::string(kClosingText) + "  " + std::to_string(n) + "초 남았습니다."; };
    EXPECT_EQ(seen, (Lines{t(35), t(30), t(25), t(20), t(15), t(10), t(5), t(0), t(0)}));
  }
  // Nothing is padded to two digits, and noon still counts as 오전 with hour 12; hour 13 becomes 오후
  // 1.
  EXPECT_EQ(CBurnDiscDialog::DateText(2007, 11, 20, 0, 5, 9), "2007-11-20  오전 0:5:9");
  EXPECT_EQ(CBurnDiscDialog::DateText(2007, 11, 20, 12, 0, 0), "2007-11-20  오전 12:0:0");
  EXPECT_EQ(CBurnDiscDialog::DateText(2007, 11, 20, 13, 7, 9), "2007-11-20  오후 1:7:9");
  {  // cancel without a worker removes the staging folder and closes at once
    test::WriteFile(StagingFolder() + "/left.txt", "x");
    CBurnDiscDialog d;
    ASSERT_TRUE(d.OnInitDialog(s.table));
    d.show();
    d.OnCancelBurn();
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(std::filesystem::exists(StagingFolder()));
  }
  {  // closing while a worker runs waits for it
    // 8 MiB keeps the worker busy long enough for WorkerRunning to be seen true right after
    // OnBurn.
    test::WriteFile(s.dir / "big/data.bin", test::RandomBytes(8 << 20, 3));
    CBurnDiscDialog d;
    ASSERT_TRUE(d.OnInitDialog(s.table));
    d.m_pickFolder = [&] { return s.dir / "big"; };
    d.OnSelectFolder();
    d.show();
    d.OnBurn();
    EXPECT_TRUE(d.WorkerRunning());
    d.close();  // the worker is told to stop and waited for
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(d.WorkerRunning());
  }
  CBurnDiscDialog none;
  EXPECT_FALSE(none.OnInitDialog(drives::DriveTable::Parse("C:\tfixed\t/\n")));
  EXPECT_EQ(messages.texts.back(), CBurnDiscDialog::kNoDriveText);
}

TEST(BurnDialog, FrameOpensItWithTheSelectedImage) {
  BurnSetup s;
  test::TempDir dir;
  std::string image = test::MakeImage(dir, "chosen.iso", "CHOSEN");
  // The dialog that the frame opens gets its drive through this variable, so it is set before the
  // window exists.
  test::ScopedEnv table("KESTREL_DRIVE_TABLE", "D:\tcdrom\t" + s.Disc('D') + "\n");
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  w.doc.AddImage(image);
  w.Select({0});
  std::string source;
  w.frame.m_prepareBurnDialog = [&](CBurnDiscDialog& d) {
    source = d.m_strSourcePath;
    // OnBurnDisc does not return while the dialog is open, so the cancel is queued beforehand and
    // runs once the dialog's event loop starts.
    QTimer::singleShot(0, &d, [&d] { d.OnCancelBurn(); });
  };
  w.frame.OnBurnDisc();
  EXPECT_EQ(source, image);
}

TEST(BurnDialog, BurnOntoWrittenDiscSaysEraseFirst) {
  BurnSetup s;
  test::RecordedMessages messages;
  test::WriteFile(s.dir / "old/keep.txt", "keep\n");
  disc::DiscMaster master;
  // The first disc is written without the dialog, and Record returns when it is done, so D:
  // already holds OLD when the dialog starts.
  ASSERT_TRUE(master.Record("stdio:" + s.Disc('D'), {s.dir / "old", {}, "OLD"}, false, nullptr, nullptr).ok());
  CBurnDiscDialog d;
  ASSERT_TRUE(d.OnInitDialog(s.table));
  test::WriteFile(s.dir / "new/n.txt", "new\n");
  d.m_pickFolder = [&] { return s.dir / "new"; };
  d.OnSelectFolder();
  d.show();
  d.OnBurn();
  ASSERT_TRUE(d.WaitForWorker(60000));
  QTest::qWait(50);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "먼저 시디를 지운후 다시 굽기를 하시기 바랍니다.");
  EXPECT_EQ(messages.captions[0], "오류");
  EXPECT_EQ(Volume(s.Disc('D')), "OLD");
  EXPECT_TRUE(d.isVisible());
}

// The stop reaches the image's unpacking into the staging folder: the worker ends at the next
// file, not after the whole image.
TEST(BurnJob, CancelStopsTheImageUnpacking) {
  test::TempDir dir;
  std::string src = dir / "many";
  for (int i = 0; i < 300; ++i) test::WriteFile(src + "/f" + std::to_string(i) + ".bin", test::RandomBytes(8192, i));
  std::string image = dir / "many.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -J -o " + test::Quote(image) + " " + test::Quote(src)).exitCode, 0);
  struct StopHost : IBurnHost {
    BurnState* state;
    int progress = 0;
    void ShowBurnProgress(const std::string& text, int64_t, int64_t) override {
      // Only preparing texts are counted, since && skips the increment for others; the first one
      // stops the burn, so the stop arrives while files are being unpacked.
      if (text == kPreparingText && ++progress == 1) state->Stop();
    }
    void ShowCopyProgress(uint64_t) override {}
    void ShowMessage(const std::string& text, const std::string&) override { ADD_FAILURE() << text; }
  } host;
  BurnState state;
  host.state = &state;
  BurnJob job;
  job.kind = SourceKind::kImage;
  job.imagePath = image;
  job.driveAddress = "stdio:" + (dir / "out.iso");
  disc::DiscMaster master;
  EXPECT_FALSE(RunBurn(job, state, host, master));
  size_t staged = 0;
  std::error_code ec;
  // If the staging folder is gone, ec is set, the loop does not run and staged stays 0, which
  // passes as well.
  for (auto it = std::filesystem::recursive_directory_iterator(StagingFolder(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); ++it)
    ++staged;
  // 30 is a tenth of the 300 files, which leaves room for a few unpacked before the stop is
  // noticed.
  EXPECT_LT(staged, 30u);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.iso") && std::filesystem::file_size(dir / "out.iso") > 0);
  // A later burn starts afresh.
  BurnState again;
  struct QuietHost : IBurnHost {
    void ShowBurnProgress(const std::string&, int64_t, int64_t) override {}
    void ShowCopyProgress(uint64_t) override {}
    void ShowMessage(const std::string& text, const std::string&) override { ADD_FAILURE() << text; }
  } quiet;
  // The same job and master succeed with a new BurnState: the stop is kept in the state, not in
  // them.
  EXPECT_TRUE(RunBurn(job, again, quiet, master));
}

// An image entry whose name no disc can take is named as the image holds it, and the bar does
// not stay where the staging left it.
TEST(BurnDialog, OverlongNameInAnImageNamesTheEntry) {
  BurnSetup s;
  test::RecordedMessages messages;
  std::string name = std::string(110, 'n') + ".txt";
  test::WriteFile(s.dir / ("src/docs/" + name), "x");
  std::string image = s.dir / "long.iso";
  // A name of 114 characters needs Rock Ridge, hence -R. The image's root holds what is inside
  // src, so the entry starts with docs/ and the message must not show a staging path.
  ASSERT_EQ(test::Run("genisoimage -quiet -R -o " + test::Quote(image) + " " + test::Quote(s.dir / "src")).exitCode, 0);
  CBurnDiscDialog d;
  d.m_strSourcePath = image;
  ASSERT_TRUE(d.OnInitDialog(s.table));
  d.show();
  d.OnBurn();
  ASSERT_TRUE(d.WaitForWorker(60000));
  QTest::qWait(50);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "docs/" + name + " 의 이름이 너무 길어 시디에 쓸 수 없습니다.");
  EXPECT_EQ(d.Progress()->value(), 0);
  EXPECT_TRUE(d.isVisible());
}
