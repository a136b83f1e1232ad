// The make-image and conversion commands with their dialogs, offscreen: a regular file stands
// for the disc in drive E:, answers and choices are injected.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "isotool/ui/convert_image_dialog.h"
#include "isotool/ui/make_iso_dialog.h"
#include "tests/iso/iso_test_util.h"
#include "tests/isotool/platter_fixture.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_util.h"
#include "widgets/browse_edit.h"

namespace kestrel::platter {
namespace {

namespace sfs = std::filesystem;

// A temporary folder with a disc image, volume name MYDISC, made from one 12 MiB file of random
// bytes. `dir` has to be the first member: members are initialised in order of declaration and
// both paths are built from it. The Documents folder is named here but not created.
struct Disc {
  test::TempDir dir;
  std::string image = dir / "disc.img";
  std::string docs = dir / "Documents";
  Disc() {
    sfs::create_directories(dir / "src");
    test::WriteFile(dir / "src/big.bin", test::RandomBytes(12 << 20, 3));
    test::MakeIso("genisoimage", "-J -R -V MYDISC", dir / "src", image);
  }
  // One line per drive with letter, kind and backing path, split by tabs. C is a fixed disk, E the
  // disc drive that reads from the given file.
  std::string Table(const std::string& backing) const { return "C\tfixed\t/\nE\tcdrom\t" + backing + "\n"; }
};

// A missing folder gives an empty list, the same as an empty one. The names are sorted because
// directory_iterator promises no order.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  if (sfs::exists(folder))
    for (const auto& e : sfs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the dialog, pressing OK once it shows (after `act`), until it closes.
void RunCopy(CMakeIsoDialog& dlg, const std::function<void()>& act = {}) {
  // The poll has to be set up before DoModal, which holds the test until the dialog closes. It
  // answers false until the dialog is visible, then acts, presses OK and answers true.
  auto poll = test::Poll([&] {
    if (!dlg.isVisible()) return false;
    if (act) act();
    dlg.OkButton()->click();
    return true;
  });
  dlg.DoModal();
}

TEST(MakeIsoDialog, CopiesTheDiscUnderDocuments) {
  Disc d;
  test::ScopedEnv table("KESTREL_DRIVE_TABLE", d.Table(d.image));
  test::RecordedMessages messages;
  // The second round finds the file made by the first in the same folder, so it is offered the
  // number (2).
  for (const char* want : {"MYDISC.iso", "MYDISC(2).iso"}) {
    CMakeIsoDialog dlg;
    dlg.m_strDocumentsFolder = d.docs;
    dlg.m_arrDriveLetters = {"E:"};
    RunCopy(dlg, [&] {
      EXPECT_EQ(dlg.DriveList()->currentText().toStdString(), "CD/DVD (E:) MYDISC");
      EXPECT_EQ(dlg.Browse()->Edit()->text().toStdString(), d.docs + "/Kestrel/" + want);
    });
    EXPECT_FALSE(dlg.m_bCancelled);
    EXPECT_EQ(dlg.m_strOutputPath, d.docs + "/Kestrel/" + want);
    EXPECT_EQ(test::Run("cmp " + test::Quote(d.image) + " " + test::Quote(dlg.m_strOutputPath)).exitCode, 0);
  }
  // A typed bare name goes under Documents/Kestrel.
  CMakeIsoDialog dlg;
  dlg.m_strDocumentsFolder = d.docs;
  RunCopy(dlg, [&] { dlg.Browse()->Edit()->setText(QStringLiteral("mine")); });
  EXPECT_EQ(dlg.m_strOutputPath, d.docs + "/Kestrel/mine.iso");
  EXPECT_TRUE(messages.texts.empty());
  // A browsed name that exists is numbered.
  CMakeIsoDialog picked;
  picked.m_strDocumentsFolder = d.docs;
  auto poll = test::Poll([&] {
    if (!picked.isVisible()) return false;
    // Selecting all first makes the typed path replace the proposed one. mine.iso exists from the
    // dialog before, so the pick turns into mine(2).iso.
    picked.Browse()->Edit()->selectAll();
    QTest::keyClicks(picked.Browse()->Edit(), QString::fromStdString(d.docs + "/Kestrel/mine.iso"));
    picked.OnOutputPicked();
    EXPECT_EQ(picked.m_strOutputPath, d.docs + "/Kestrel/mine(2).iso");
    picked.OnCancelCopy();
    return true;
  });
  picked.DoModal();
  EXPECT_TRUE(picked.m_bCancelled);
}

// The proposed name follows the drive chosen, until the user edits it.
TEST(MakeIsoDialog, ProposedNameFollowsTheChosenDrive) {
  Disc d;
  std::string other = d.dir / "other.img";
  test::MakeIso("genisoimage", "-V OTHERDISC", d.dir / "src", other);
  // The fixed drive C stays out of the drive list: index 0 is D with MYDISC, index 1 is E with
  // OTHERDISC.
  test::ScopedEnv table("KESTREL_DRIVE_TABLE", "C\tfixed\t/\nD\tcdrom\t" + d.image + "\nE\tcdrom\t" + other + "\n");
  test::RecordedMessages messages;
  CMakeIsoDialog dlg;
  dlg.m_strDocumentsFolder = d.docs;
  RunCopy(dlg, [&] {
    EXPECT_EQ(dlg.Browse()->Edit()->text().toStdString(), d.docs + "/Kestrel/MYDISC.iso");
    dlg.DriveList()->setCurrentIndex(1);
    EXPECT_EQ(dlg.Browse()->Edit()->text().toStdString(), d.docs + "/Kestrel/OTHERDISC.iso");
  });
  EXPECT_EQ(dlg.m_strOutputPath, d.docs + "/Kestrel/OTHERDISC.iso");
  EXPECT_EQ(test::Run("cmp " + test::Quote(other) + " " + test::Quote(dlg.m_strOutputPath)).exitCode, 0);
  // A typed name stays when the drive changes.
  CMakeIsoDialog typed;
  typed.m_strDocumentsFolder = d.docs;
  auto poll = test::Poll([&] {
    if (!typed.isVisible()) return false;
    // setText emits textChanged but not textEdited, and the name must still count as the user's
    // own.
    typed.Browse()->Edit()->setText(QStringLiteral("mine"));
    typed.DriveList()->setCurrentIndex(1);
    EXPECT_EQ(typed.Browse()->Edit()->text().toStdString(), "mine");
    typed.OnCancelCopy();
    return true;
  });
  typed.DoModal();
  EXPECT_TRUE(messages.texts.empty());
}

// No disc, a read error, a cancel: a message where the user must know, nothing left behind.
TEST(MakeIsoDialog, FailuresAddNothing) {
  Disc d;
  {
    // Nothing named nodisc is created, so the drive is listed but has no disc behind it.
    test::ScopedEnv table("KESTREL_DRIVE_TABLE", d.Table(d.dir / "nodisc"));
    test::RecordedMessages messages;
    CMakeIsoDialog dlg;
    dlg.m_strDocumentsFolder = d.docs;
    RunCopy(dlg);
    EXPECT_TRUE(dlg.m_bCancelled);
    EXPECT_EQ(messages.texts, std::vector<std::string>{"시디를 드라이브에 삽입하시기 바랍니다."});
    EXPECT_EQ(messages.captions, std::vector<std::string>{"오류"});
  }
  test::ScopedEnv table("KESTREL_DRIVE_TABLE", d.Table(d.image));
  {
    test::RecordedMessages messages;
    CMakeIsoDialog dlg;
    dlg.m_strDocumentsFolder = d.docs;
    dlg.m_prepareVolume = [](drives::VolumeDevice& v) { v.InjectReadFault(2 * 2048); };
    RunCopy(dlg);
    EXPECT_TRUE(dlg.m_bCancelled);
    ASSERT_EQ(messages.texts.size(), 1u);
    // rfind with position 0 tests for a prefix, so the message may go on with further detail.
    EXPECT_EQ(messages.texts[0].rfind(kDiscReadFailedText, 0), 0u);
  }
  {
    CMakeIsoDialog dlg;
    dlg.m_strDocumentsFolder = d.docs;
    dlg.m_prepareVolume = [&](drives::VolumeDevice&) {
      // The hook has to run on a thread other than the dialog's, since a blocking queued call
      // within one thread would deadlock. It returns once the cancel has been handled, so the
      // cancel is in place before the copy goes on.
      QMetaObject::invokeMethod(&dlg, [&] { dlg.OnCancelCopy(); }, Qt::BlockingQueuedConnection);
    };
    RunCopy(dlg);
    EXPECT_TRUE(dlg.m_bCancelled);
  }
  // Covers the three runs above, and holds too if the folder was never made.
  EXPECT_TRUE(FilesIn(d.docs + "/Kestrel").empty());
}

TEST(MakeIsoCommand, FrameAddsTheCopy) {
  Disc d;
  // HOME is redirected before the window exists. The frame makes its own dialog here, so the test
  // does not set the Documents folder on it.
  test::ScopedEnv home("HOME", d.dir.path());
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  {
    test::ScopedEnv table("KESTREL_DRIVE_TABLE", "C\tfixed\t/\n");
    test::RecordedMessages messages;
    w.frame.OnMakeIso();
    EXPECT_EQ(messages.texts, std::vector<std::string>{"사용가능한 CD / DVD 드라이버가 없습니다."});
    EXPECT_EQ(messages.captions, std::vector<std::string>{"오류"});
    // A busy frame ignores the command, so the message count stays at 1. The flag must be cleared
    // again or the copy below would not start.
    w.frame.m_bBusy = true;
    w.frame.OnMakeIso();
    EXPECT_EQ(messages.texts.size(), 1u);
    w.frame.m_bBusy = false;
  }
  test::ScopedEnv table("KESTREL_DRIVE_TABLE", d.Table(d.image));
  auto poll = test::Poll([&] {
    auto* dlg = test::FindVisible<CMakeIsoDialog>();
    if (!dlg) return false;
    dlg->OkButton()->click();
    return true;
  });
  w.frame.OnMakeIso();
  std::vector<std::string> paths = w.Column(1);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(test::ReadFile(paths[0]), test::ReadFile(d.image));
  EXPECT_FALSE(w.frame.m_bBusy);
}

// The NRG file wraps an ISO made from the src tree, so a converted image can be checked against
// src.
struct Images {
  test::TempDir dir;
  std::string nrg = dir / "disc.nrg";
  Images() {
    sfs::create_directories(dir / "src/sub");
    test::WriteFile(dir / "src/a.txt", "a");
    test::WriteFile(dir / "src/sub/b.bin", test::RandomBytes(3 << 20, 8));
    test::MakeIso("genisoimage", "-J -R", dir / "src", dir / "plain.iso");
    test::WrapImage("nrg", dir / "plain.iso", nrg);
  }
};

TEST(ConvertImageDialog, ConvertsAndTheFrameAddsIt) {
  Images im;
  test::PlatterWindow w;
  ASSERT_TRUE(w.Started());
  auto poll = test::Poll([&] {
    auto* dlg = test::FindVisible<CConvertImageDialog>();
    if (!dlg) return false;
    // The flag tells which of the two paths is asked for. The bare output name "image" ends up as
    // image.iso in the folder that holds the input.
    dlg->m_pickFile = [&](bool output) { return output ? std::string("image") : im.nrg; };
    dlg->OnSelectInput();
    dlg->OnSelectOutput();
    dlg->ConvertButton()->click();
    return true;
  });
  w.frame.OnConvertImage();
  EXPECT_EQ(w.Column(1), std::vector<std::string>{im.dir / "image.iso"});
  test::OracleExtract(im.dir / "image.iso", im.dir / "back");
  EXPECT_EQ(test::ReadFile(im.dir / "back/sub/b.bin"), test::ReadFile(im.dir / "src/sub/b.bin"));
}

TEST(ConvertImageDialog, RefusedFields) {
  Images im;
  struct Case {
    std::string input, output, text, caption;
  };
  // Each case breaks one field: an input that does not exist, then an empty output. The expected
  // captions differ too.
  for (const Case& c : {Case{im.dir / "none.nrg", "out", kNoInputImageText, "오류"},
                        Case{im.nrg, "", kNoOutputImageText, "error"}}) {
    test::RecordedMessages messages;
    CConvertImageDialog dlg;
    dlg.InputEdit()->setText(QString::fromStdString(c.input));
    dlg.OutputEdit()->setText(QString::fromStdString(c.output));
    dlg.OnConvert();
    EXPECT_EQ(messages.texts, std::vector<std::string>{c.text});
    EXPECT_EQ(messages.captions, std::vector<std::string>{c.caption});
    EXPECT_FALSE(dlg.ConvertButton()->isEnabled());
    // No conversion was started, so Cancel must not count as cancelling one.
    dlg.OnCancelButton();
    EXPECT_FALSE(dlg.m_bCancelledConversion);
    EXPECT_TRUE(dlg.m_strOutputPath.empty());
  }
}

// Cancel pressed while the worker runs: it stops, and neither output nor a replaced file stays.
TEST(ConvertImageDialog, CancelWhileRunning) {
  Images im;
  struct Dialog : CConvertImageDialog {
    int cancelAt = 0;
    bool asked = false;
    void SetProgress(int percent) override {
      CConvertImageDialog::SetProgress(percent);
      // `asked` lets one cancel through, at the first report of at least cancelAt percent.
      if (asked || percent < cancelAt) return;
      asked = true;
      // The cancel is queued to the dialog's own thread, and this call then waits until the run is
      // no longer marked as running. The wait ends after 500 rounds of 10 ms, five seconds, so a
      // cancel without effect cannot hang the test here.
      QMetaObject::invokeMethod(this, [this] { OnCancelButton(); }, Qt::QueuedConnection);
      for (int i = 0; i < 500 && m_state.run.running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  std::string existing = im.dir / "existing.iso";
  // One cancel comes early in the run and one past the middle. existing.iso is written afresh each
  // time, so both rounds start from "keep".
  for (int at : {1, 60}) {
    SCOPED_TRACE(at);
    test::WriteFile(existing, "keep");
    Dialog dlg;
    dlg.cancelAt = at;
    dlg.InputEdit()->setText(QString::fromStdString(im.nrg));
    dlg.OutputEdit()->setText(QString::fromStdString(existing));
    auto poll = test::Poll([&] {
      if (!dlg.isVisible()) return false;
      dlg.ConvertButton()->click();
      return true;
    });
    dlg.exec();
    EXPECT_TRUE(dlg.m_bCancelledConversion);
    EXPECT_FALSE(dlg.m_bConverted);
    EXPECT_EQ(test::ReadFile(existing), "keep");
  }
}

}  // namespace
}  // namespace kestrel::platter
