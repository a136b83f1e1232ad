// The new-archive and add commands of the main window with their dialogs answered here, and the
// browse edit control.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "browser/compress_options_dialog.h"
#include "browser/kestrel_doc.h"
#include "browser/kestrel_view.h"
#include "browser/main_frame.h"
#include "browser/new_archive_dialog.h"
#include "common/kest_job.h"
#include "create/create_messages.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/create/create_test_util.h"
#include "tests/widgets/widget_test_util.h"
#include "widgets/browse_edit.h"
#include "widgets/compress_progress_window.h"

using namespace kestrel;
using test::Quote;
using test::TempDir;
using test::WriteFile;

namespace {

// Collects the text of each message box raised while it lives and answers it with IDOK, so no
// modal box holds up the test. The handler captures this object's address, so the object has to
// stay where it was built. The destructor puts the previous handler back.
struct Messages {
  std::vector<std::string> texts;
  // The initialiser itself installs the handler. It stands after texts, so the vector already
  // exists when the first message can arrive.
  MessageHandler previous = SetMessageHandler([this](const std::string& t, const std::string&, unsigned) {
    texts.push_back(t);
    return IDOK;
  });
  ~Messages() { SetMessageHandler(previous); }
};

// The main window over its own document, started with the program name alone and so with no
// archive. doc is declared before frame because frame takes its address, and so doc is also
// destroyed after it.
struct Window {
  CKestrelDoc doc;
  CMainFrame frame;
  int kest7zStarts = 0;
  Window() : frame(&doc, {"kestrel"}) {
    // Counts the starts and reports success, so the commands go on as after a real start while no
    // kest7z process runs.
    frame.m_startKest7z = [this] {
      ++kest7zStarts;
      return true;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.isVisible(); }, 3000));
  }
  ~Window() { frame.close(); }
  // True only if the listing finished and came out well within 15 seconds; a failed listing
  // therefore uses up the whole wait before it gives false.
  bool Open(const std::string& path) {
    frame.OpenArchiveFile(path);
    return QTest::qWaitFor([&] { return doc.IsListingDone() && frame.ListingOk(); }, 15000);
  }
  // For commands that reopen an archive by themselves. The wait ends at once if the present
  // listing is already done, so callers also compare the document's path to know which archive was
  // listed.
  bool WaitListed() { return QTest::qWaitFor([&] { return doc.IsListingDone() && frame.ListingOk(); }, 15000); }
};

// Answers the first visible dialog of type T once.
template <typename T>
std::unique_ptr<QTimer> Answer(std::function<void(T&)> answer) {
  // Held through a shared pointer so that copies of the polling function see one flag; a plain
  // captured bool would be separate in each copy.
  auto done = std::make_shared<bool>(false);
  return test::Poll([answer, done] {
    if (*done) return true;
    T* dlg = test::FindVisible<T>();
    if (!dlg) return false;
    *done = true;
    // The flag is set before this call because the answer may press a button that runs another
    // event loop. The timer can fire again inside it, and must then find the dialog already
    // answered.
    answer(*dlg);
    return true;
  });
}

// Gives the entries in the order Python reads them, without going through the program's own
// reader. The tests compare whole vectors, so the order of entries counts as well as their names.
std::vector<std::string> ZipNames(const std::string& archive) { return test::Names(test::ReadWithPython(archive)); }

}  // namespace

TEST(NewArchive, SourcesInListOrderTheNameFollowsTheTypeAndTheArchiveOpensWithItsOwnCodePage) {
  TempDir dir;
  std::string src = dir / "src";
  WriteFile(src + "/b.txt", "b");
  WriteFile(src + "/a.txt", "a");
  WriteFile(src + "/docs/x.txt", "x");
  WriteFile(dir / "k/one.txt", "1");
  // The folder's name is the only non-ASCII part of this archive: both k.zip and one.txt are plain
  // ASCII. The 932 expected below therefore has to come from the path, not from the entry names.
  std::string kana = dir / "ヤ";
  fs::CreateFolders(kana);
  ASSERT_EQ(test::Run("zip -q " + Quote(kana + "/k.zip") + " one.txt", dir / "k").exitCode, 0);
  Window w;
  ASSERT_TRUE(w.Open(kana + "/k.zip"));
  EXPECT_EQ(w.doc.m_nCodePage, 932);

  w.frame.m_strSourceFolder = src;
  std::vector<std::string> listed;
  // Has to be in place before the action is triggered: trigger() returns only after the dialog has
  // closed, and the checks that follow it rely on that.
  auto answer = Answer<CCustomFileDialog>([&](CCustomFileDialog& dlg) {
    for (int i = 0; i < dlg.Picker()->List()->count(); ++i) listed.push_back(dlg.Picker()->List()->item(i)->text().toStdString());
    // Named in another order than the list shows. The tar listing further down has docs, a.txt,
    // b.txt, which proves that the list's order decides and not the order of choosing.
    dlg.Picker()->SelectNames({"b.txt", "docs", "a.txt"});
    dlg.NameEdit()->setText("data");
    dlg.TypeCombo()->setCurrentText("Bz2");
    // The field shows the plain type ending, data.bz2, while the archive written is data.tar.bz2,
    // as the path built below expects.
    EXPECT_EQ(dlg.NameEdit()->text(), "data.bz2");
    test::SaveScreenshot(&dlg, "new_archive_dialog");
    QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
  });
  w.frame.Action(ID_FILE_NEW_ARCHIVE)->trigger();
  EXPECT_EQ(listed, (std::vector<std::string>{"docs", "a.txt", "b.txt"}));  // folders first
  std::string archive = src + "/data.tar.bz2";
  test::CommandResult tar = test::Run("tar -tjf " + Quote(archive));
  EXPECT_EQ(tar.out, "docs/\ndocs/x.txt\na.txt\nb.txt\n");
  ASSERT_TRUE(w.WaitListed());
  // A finished listing alone could still be that of k.zip; the path shows that the new archive has
  // taken its place. The code page then has to go from 932 to 949 and not carry over.
  EXPECT_EQ(w.doc.m_strArchivePath, archive);
  EXPECT_EQ(w.doc.m_nCodePage, 949);
  EXPECT_TRUE(w.frame.Action(ID_ADD_FILES)->isEnabled());
}

// The compress button with nothing chosen says so and leaves the window open with the name,
// type and level the user chose; no run starts. Once a file is chosen, the same window compresses.
TEST(NewArchive, NothingChosenIsSaidAndTheWindowStays) {
  TempDir dir;
  std::string src = dir / "src";
  WriteFile(src + "/a.txt", "a");
  Window w;
  w.frame.m_strSourceFolder = src;
  Messages messages;
  bool stayed = false;
  // Taken between the two presses of the button. Together with the full list checked at the end,
  // it ties the single message to the first press and shows that the second press said nothing.
  size_t saidBefore = 0;
  auto answer = Answer<CCustomFileDialog>([&](CCustomFileDialog& dlg) {
    dlg.NameEdit()->setText("kept");
    dlg.TypeCombo()->setCurrentText("Tar");
    QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
    // Read inside the answer, while the dialog is still up. The name is expected as kept.tar
    // because choosing the type adds its ending to the typed "kept".
    stayed = dlg.isVisible() && dlg.NameEdit()->text() == "kept.tar" && dlg.TypeCombo()->currentText() == "Tar";
    saidBefore = messages.texts.size();
    EXPECT_EQ(test::FindVisible<CCompressProgressWindow>(), nullptr);
    // Only the selection changes before the second press. The archive kept.tar at the end
    // therefore also proves that the name and type survived the refusal.
    dlg.Picker()->SelectNames({"a.txt"});
    QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
  });
  w.frame.Action(ID_FILE_NEW_ARCHIVE)->trigger();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(saidBefore, 1u);
  EXPECT_EQ(messages.texts, std::vector<std::string>{create::kNothingToPackText});
  EXPECT_EQ(test::Run("tar -tf " + Quote(src + "/kept.tar")).out, "a.txt\n");
}

TEST(NewArchive, DeleteSourcesRemovesTheStoredFilesAndKeepsFolders) {
  TempDir dir;
  std::string src = dir / "src";
  WriteFile(src + "/pics/p1.txt", "1");
  WriteFile(src + "/pics/deep/p2.txt", "2");
  WriteFile(src + "/keep.txt", "k");
  Window w;
  w.frame.m_strSourceFolder = src;
  Messages messages;
  auto answer = Answer<CCustomFileDialog>([&](CCustomFileDialog& dlg) {
    // The picked folder stays selected through the refusal below, so the second press needs only a
    // name and the delete box.
    dlg.Picker()->SelectNames({"pics"});
    // An empty name is refused inside the dialog.
    QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    dlg.NameEdit()->setText("out");
    dlg.DeleteBox()->setChecked(true);
    QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
  });
  w.frame.Action(ID_FILE_NEW_ARCHIVE)->trigger();
  // Exactly one message: the refusal of the empty name. Deleting the sources afterwards asks and
  // reports nothing.
  EXPECT_EQ(messages.texts, std::vector<std::string>{"새 압축파일을 지정하여 주시기 바랍니다."});
  // Within a folder, subfolders come before files, so pics/deep/ and its p2.txt stand ahead of
  // pics/p1.txt. Each folder also has an entry of its own.
  EXPECT_EQ(ZipNames(src + "/out.zip"), (std::vector<std::string>{"pics/", "pics/deep/", "pics/deep/p2.txt", "pics/p1.txt"}));
  EXPECT_FALSE(fs::Exists(src + "/pics/p1.txt"));
  EXPECT_FALSE(fs::Exists(src + "/pics/deep/p2.txt"));
  // The deletion reaches files at every depth but leaves their folders, even this one, which is
  // now empty. keep.txt was not chosen and so has to survive too.
  EXPECT_TRUE(fs::IsFolder(src + "/pics/deep"));
  EXPECT_TRUE(fs::Exists(src + "/keep.txt"));
}

TEST(NewArchive, SevenZipGoesToKest7zInListOrderAndIsWatched) {
  TempDir dir;
  std::string src = dir / "src";
  WriteFile(src + "/a.txt", "a");
  WriteFile(src + "/b.txt", "b");
  Window w;
  w.frame.m_strSourceFolder = src;
  auto answer = Answer<CCustomFileDialog>([&](CCustomFileDialog& dlg) {
    dlg.Picker()->SelectNames({"a.txt", "b.txt"});
    dlg.NameEdit()->setText("s");
    dlg.TypeCombo()->setCurrentText("7z");
    QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
  });
  w.frame.Action(ID_FILE_NEW_ARCHIVE)->trigger();
  EXPECT_EQ(w.kest7zStarts, 1);
  EXPECT_TRUE(w.frame.IsWatchingKest7z());
  // The job file is what passes the work to kest7z. No process runs here to use it up, so it can
  // be read back and decoded just as the window wrote it.
  std::optional<std::string> bytes = fs::ReadFile(KestJobFilePath());
  ASSERT_TRUE(bytes);
  std::optional<KestJob> job = DecodeKestJob(*bytes);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->extract);
  EXPECT_TRUE(job->newArchive);
  // The name typed was only "s"; the job carries the full path with the type's ending, and the
  // chosen files likewise as full paths, not relative to baseFolder.
  EXPECT_EQ(job->archivePath, src + "/s.7z");
  EXPECT_EQ(job->baseFolder, src);
  EXPECT_EQ(job->files, (std::vector<std::string>{src + "/a.txt", src + "/b.txt"}));
}

TEST(AddFiles, AddsFromTheBottomOfTheListUpAndReopensTheArchive) {
  TempDir dir;
  WriteFile(dir / "z/one.txt", "1");
  ASSERT_EQ(test::Run("zip -q " + Quote(dir / "arc.zip") + " one.txt", dir / "z").exitCode, 0);
  // A byte-for-byte copy under another ending, so the different state of the password button in
  // the two cases can come only from the file's name.
  ASSERT_EQ(test::Run("cp " + Quote(dir / "arc.zip") + " " + Quote(dir / "arc.jar")).exitCode, 0);
  std::string add = dir / "add";
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(add + "/" + n, n);
  Window w;
  w.frame.m_strSourceFolder = add;
  struct Case {
    std::string archive;
    bool passwordButton;
  };
  for (const Case& c : {Case{dir / "arc.jar", false}, Case{dir / "arc.zip", true}}) {
    ASSERT_TRUE(w.Open(c.archive));
    ASSERT_TRUE(w.frame.Action(ID_ADD_FILES)->isEnabled());
    // Starts as the opposite of what is expected. If the dialog never appears, the value is not
    // overwritten and the check after the command fails instead of passing by chance.
    bool enabled = !c.passwordButton;
    auto answer = Answer<CAddFile>([&](CAddFile& dlg) {
      enabled = dlg.PasswordButton()->isEnabled();
      dlg.Picker()->SelectNames({"a.txt", "b.txt", "c.txt"});
      QTest::mouseClick(dlg.AddButton(), Qt::LeftButton);
    });
    w.frame.Action(ID_ADD_FILES)->trigger();
    EXPECT_EQ(enabled, c.passwordButton) << c.archive;
    // The new files follow the entry that was already there, last in the list first: one.txt, then
    // c.txt, b.txt, a.txt.
    EXPECT_EQ(ZipNames(c.archive), (std::vector<std::string>{"one.txt", "c.txt", "b.txt", "a.txt"})) << c.archive;
    ASSERT_TRUE(w.WaitListed());
    EXPECT_EQ(w.doc.m_strArchivePath, c.archive);
    // One old entry and three added ones make 4 rows; a list still showing the state before the
    // command would have 1.
    EXPECT_EQ(w.frame.ListView()->RowCount(), 4) << c.archive;
  }
}

// Files added without a password to a 7z whose members are encrypted would go in open: the
// hand-off asks first, as the run asks for zip, and a no starts no kest7z and leaves no job.
TEST(AddFiles, AnOpenAddToAnEncrypted7zIsAskedBeforeTheHandOff) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "hello");
  WriteFile(dir / "new.txt", "new");
  WriteFile(dir / "make.py",
            "import py7zr, lzma, os\n"
            "os.chdir('src')\n"
            "aes = [{'id': lzma.FILTER_LZMA1}, {'id': py7zr.FILTER_CRYPTO_AES256_SHA256}]\n"
            "for name, kw in (('plain', {'filters': [{'id': lzma.FILTER_LZMA1}]}),\n"
            "                 ('locked', {'password': 'pw', 'filters': aes}),\n"
            "                 ('hidden', {'password': 'pw', 'filters': aes, 'header_encryption': True})):\n"
            "    z = py7zr.SevenZipFile('../' + name + '.7z', 'w', **kw)\n"
            "    z.encoded_header_mode = name == 'hidden'  # a plain header: its default packing is LZMA2\n"
            "    z.writeall('a.txt')\n"
            "    z.close()\n");
  // Makes three archives of the same a.txt: plain has no encryption, locked has encrypted contents
  // under a readable header, and hidden has its header encrypted as well.
  ASSERT_EQ(test::Run(Quote(test::SystemPython()) + " make.py", dir.path()).exitCode, 0);
  struct Case {
    const char* archive;
    std::string password;
    int answer;
    bool asked, started;
  };
  // An open add to locked or hidden is asked about, and the answer decides the start. The last two
  // cases must not ask: their IDNO would stop the start if a question did come up, so a needless
  // question fails more than one check.
  const Case cases[] = {
      {"locked.7z", "", IDNO, true, false},  {"locked.7z", "", IDYES, true, true},
      {"hidden.7z", "", IDNO, true, false},  {"locked.7z", "pw", IDNO, false, true},
      {"plain.7z", "", IDNO, false, true},
  };
  Window w;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " answered " + std::to_string(c.answer) + " with \"" + c.password + "\"");
    std::vector<std::string> asked;
    MessageHandler previous = SetMessageHandler([&](const std::string& t, const std::string& caption, unsigned flags) {
      asked.push_back(t);
      EXPECT_EQ(caption, std::string("압축 - ") + c.archive);
      EXPECT_TRUE(flags & MB_YESNO);
      return c.answer;
    });
    ::unlink(KestJobFilePath().c_str());
    // The counter is reset and the job file removed before each case, so that a start or a job
    // left by the case before cannot be taken for this one's.
    w.kest7zStarts = 0;
    bool started = w.frame.HandCompressionTo7z(handoff::CompressJobKind::AddFiles, c.password, dir / c.archive,
                                               dir.path(), {dir / "new.txt"});
    // Put back before the checks, because the ASSERT below can leave the test, and this handler
    // refers to variables that end with the loop body.
    SetMessageHandler(previous);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(w.kest7zStarts, c.started ? 1 : 0);
    EXPECT_EQ(asked, c.asked ? std::vector<std::string>{create::kPlainAddText} : std::vector<std::string>{});
    std::optional<std::string> bytes = fs::ReadFile(KestJobFilePath());
    // A refused hand-off must leave no job file at all, not merely an unstarted one.
    ASSERT_EQ(bytes.has_value(), c.started);
    if (bytes) {
      EXPECT_EQ(DecodeKestJob(*bytes)->password, c.password);
    }
  }
}

TEST(BrowseEdit, FileChoiceNotifiesBeforeTheClickAndRefusesASecondBrowse) {
  TempDir dir;
  WriteFile(dir / "a.zip", "x");
  QWidget owner;
  CBrowseEditCtrl ctrl(&owner);
  ctrl.resize(200, 24);
  // 0x8064 is 32868 in decimal, the number that appears in the event strings below. The number
  // after it is the browse result: 1 after a choice, 2 after a cancel.
  ctrl.SetNotifyMessage(0x8064);
  owner.show();
  std::vector<std::string> events;
  QObject::connect(&ctrl, &CBrowseEditCtrl::notify, [&](unsigned m, int result) {
    events.push_back("notify " + std::to_string(m) + " " + std::to_string(result));
  });
  QObject::connect(&ctrl, &CBrowseEditCtrl::clicked, [&] { events.push_back("clicked"); });
  int nested = 0;
  bool saveKind = false, emptyName = false;
  auto answer = Answer<QFileDialog>([&](QFileDialog& dlg) {
    saveKind = dlg.acceptMode() == QFileDialog::AcceptSave;
    // Qt's own file dialog gives its name field this object name. If no such field is found,
    // emptyName stays false and the check after the click fails.
    auto* name = dlg.findChild<QLineEdit*>("fileNameEdit");
    emptyName = name && name->text().isEmpty();
    // Called while the first browse is still open. It has to come back at once as cancelled; a
    // second file dialog here would hold up the answer.
    nested = ctrl.Browse();
    dlg.selectFile(QString::fromStdString(dir / "a.zip"));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object
    // system.
    QMetaObject::invokeMethod(&dlg, "accept");
  });
  ctrl.Click();
  EXPECT_TRUE(saveKind);
  EXPECT_TRUE(emptyName);
  EXPECT_EQ(nested, CBrowseEditCtrl::kCancelled);
  // The refused second browse returns at once, with no notice.
  EXPECT_EQ(events, (std::vector<std::string>{"notify 32868 1", "clicked"}));
  EXPECT_EQ(ctrl.Edit()->text().toStdString(), dir / "a.zip");
  EXPECT_TRUE(ctrl.Edit()->isReadOnly());
  // The position is passed by reference and moved on by each call. After the last path it becomes
  // -1, and a call with -1 gives an empty string, which ends a caller's loop.
  int pos = ctrl.GetStartPosition();
  EXPECT_EQ(ctrl.GetNextPathName(pos).toStdString(), dir / "a.zip");
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(ctrl.GetNextPathName(pos), QString());
  // With a chosen file the length is that of the path plus 2; the folder control in the next test
  // reports the bare length of its path.
  EXPECT_EQ(ctrl.ListLength(), int((dir / "a.zip").size()) + 2);

  // A cancelled browse keeps the list and still clicks.
  events.clear();
  // The earlier answer has used up its flag and ignores this second dialog, so only this one
  // responds.
  auto cancel = Answer<QFileDialog>([](QFileDialog& dlg) { dlg.reject(); });
  ctrl.Click();
  EXPECT_EQ(events, (std::vector<std::string>{"notify 32868 2", "clicked"}));
  EXPECT_EQ(ctrl.GetPathText().toStdString(), dir / "a.zip");
}

TEST(BrowseEdit, FolderChoiceEditedTextAndLayout) {
  TempDir dir;
  fs::CreateFolders(dir / "Pick");
  QWidget owner;
  CBrowseEditCtrl ctrl(&owner, CBrowseEditCtrl::kDefaultStyle | CBrowseEditCtrl::kFolderMode | CBrowseEditCtrl::kEditable);
  ctrl.resize(200, 24);
  owner.show();
  auto answer = Answer<QFileDialog>([&](QFileDialog& dlg) {
    dlg.selectFile(QString::fromStdString(dir / "Pick"));
    QMetaObject::invokeMethod(&dlg, "accept");
  });
  EXPECT_EQ(ctrl.Browse(), CBrowseEditCtrl::kChosen);
  EXPECT_EQ(ctrl.PathCount(), 1);
  EXPECT_EQ(ctrl.ListLength(), int((dir / "Pick").size()));
  // Typed text that differs only in case is not an edit; other text is, and wins.
  ctrl.Edit()->clear();
  // The chosen folder ends in "Pick" and the typed text in "pick". The next key makes it "pick2",
  // which differs in more than case and replaces the chosen path in the list.
  QTest::keyClicks(ctrl.Edit(), QString::fromStdString(dir / "pick"));
  EXPECT_FALSE(ctrl.IsTextEdited());
  QTest::keyClicks(ctrl.Edit(), "2");
  EXPECT_TRUE(ctrl.IsTextEdited());
  int pos = ctrl.GetStartPosition();
  EXPECT_EQ(ctrl.GetNextPathName(pos).toStdString(), dir / "pick2");
  EXPECT_EQ(pos, -1);

  // The button is 16 + 11 pixels, at the right (left with its bit), or the whole control.
  EXPECT_EQ(ctrl.ButtonRect(), QRect(173, 0, 27, 24));
  ctrl.SetStyle(ctrl.Style() | CBrowseEditCtrl::kButtonLeft);
  EXPECT_EQ(ctrl.ButtonRect(), QRect(0, 0, 27, 24));
  // The edit takes what the button leaves: with the button on the left it starts at 27 and is 200
  // - 27 = 173 pixels wide.
  EXPECT_EQ(ctrl.Edit()->geometry(), QRect(27, 0, 173, 24));
  // 20 pixels are fewer than the button's 27, so the button fills the control and the edit is
  // hidden.
  ctrl.resize(20, 24);
  EXPECT_EQ(ctrl.ButtonRect(), QRect(0, 0, 20, 24));
  EXPECT_FALSE(ctrl.Edit()->isVisible());
  // Disabled glyphs have no black and no yellow.
  QImage off = CBrowseEditCtrl::DrawGlyph(CBrowseEditCtrl::kDefaultStyle, false);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      QRgb p = off.pixel(x, y);
      // A fully transparent pixel may hold any colour bits, black included, without showing them,
      // so it is left out. The mask below drops the alpha byte for the same reason of comparing
      // colour alone.
      if (qAlpha(p) == 0) continue;
      EXPECT_NE(p & 0xffffff, 0x000000u);
      EXPECT_NE(p & 0xffffff, 0xffff00u);
    }
}

TEST(CompressOptions, ProposalAndBrowsedNamesAreMadeUnique) {
  TempDir dir;
  WriteFile(dir / "a.zip", "x");
  WriteFile(dir / "a(2).zip", "x");
  WriteFile(dir / "b.tgz", "x");
  CCompressOptionsDialog dlg;
  dlg.m_strArchivePath = dir / "a.zip";
  dlg.m_strFolder = dir.path();
  QString first;
  auto browse = Answer<QFileDialog>([&](QFileDialog& fd) {
    fd.selectFile(QString::fromStdString(dir / "b.tgz"));
    QMetaObject::invokeMethod(&fd, "accept");
  });
  // Two answers work together here: this one handles the options dialog, and its Click() waits
  // until the browse answer above has accepted the file dialog.
  auto answer = test::Poll([&] {
    if (!dlg.isVisible()) return false;
    first = dlg.NameEdit()->text();
    test::SaveScreenshot(&dlg, "compress_options_dialog");
    dlg.BrowseControl()->Click();
    QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    return true;
  });
  dlg.DoModal();
  // a.zip and a(2).zip both exist, so the first free name is a(3).zip. Numbering starts at 2,
  // which is why the browsed b.tgz becomes b(2).tgz.
  EXPECT_EQ(first.toStdString(), dir / "a(3).zip");
  EXPECT_EQ(dlg.NameEdit()->text().toStdString(), dir / "b(2).tgz");
  EXPECT_EQ(dlg.m_bCancelled, 1);
}

TEST(NewArchive, AStoppedRunOrAnEmptyImageWritesNothingAndTheOpenArchiveStays) {
  TempDir dir;
  WriteFile(dir / "z/one.txt", "1");
  ASSERT_EQ(test::Run("zip -q " + Quote(dir / "arc.zip") + " one.txt", dir / "z").exitCode, 0);
  std::string src = dir / "src";
  WriteFile(src + "/a.txt", std::string(1 << 20, 'a'));
  Window w;
  ASSERT_TRUE(w.Open(dir / "arc.zip"));
  w.frame.m_strSourceFolder = src;
  struct Case {
    const char* type;
    std::vector<std::string> selected;
    bool stop;
  };
  // The first case starts a run and stops it from the progress window; the second selects nothing,
  // so it is refused before any run. The delete box is ticked in both, which puts a.txt at stake
  // each time.
  for (const Case& c : {Case{"Zip", {"a.txt"}, true}, Case{"Iso", {}, false}}) {
    Messages messages;
    auto answer = Answer<CCustomFileDialog>([&](CCustomFileDialog& dlg) {
      dlg.Picker()->SelectNames(c.selected);
      dlg.NameEdit()->setText("new");
      dlg.TypeCombo()->setCurrentText(c.type);
      dlg.DeleteBox()->setChecked(true);
      QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
      // An image of nothing is said and not started; the window stays until it is cancelled.
      if (c.selected.empty() && dlg.isVisible()) QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    });
    auto stop = Answer<CCompressProgressWindow>([&](CCompressProgressWindow& win) {
      if (c.stop) win.OnStopButton();
    });
    w.frame.Action(ID_FILE_NEW_ARCHIVE)->trigger();
    // One listing checks two things: no new archive, not even a partial one, is left behind, and
    // the source is still there despite the delete box.
    EXPECT_EQ(test::Run("ls " + Quote(src)).out, "a.txt\n") << c.type;
    EXPECT_EQ(messages.texts, c.selected.empty() ? std::vector<std::string>{create::kNothingToPackText}
                                                 : std::vector<std::string>{})
        << c.type;
    // Neither outcome may close or replace the archive that was open before the command.
    EXPECT_EQ(w.doc.m_strArchivePath, dir / "arc.zip") << c.type;
  }
}
