// The shell verbs. Verbs that never show a dialog run black-box as the shell extension starts
// the program; the ones with a dialog run in-process with the dialog answered here.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "browser/compress_options_dialog.h"
#include "browser/extract_options.h"
#include "browser/extract_options_dialog.h"
#include "browser/kestrel_doc.h"
#include "browser/main_frame.h"
#include "common/folders.h"
#include "common/kest_job.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "tests/create/create_test_util.h"
#include "tests/widgets/widget_test_util.h"

using namespace kestrel;
using test::Quote;
using test::TempDir;
using test::WriteFile;

namespace {

// The program as the shell starts it: offscreen, with a limit so a stray dialog cannot hang the run.
test::CommandResult Kestrel(const std::string& verb, const std::vector<std::string>& paths) {
  // The verbs contain '|', so the verb is quoted like the paths; unquoted, the shell would take it
  // as a pipe. If the limit runs out, timeout exits with 124, so a program that hangs shows up as
  // a failed exit code check.
  std::string cmd = "QT_QPA_PLATFORM=offscreen timeout 120 " + Quote(test::BuildDir() + "/Kestrel/kestrel") + " " + Quote(verb);
  for (const std::string& p : paths) cmd += " " + Quote(p);
  return test::Run(cmd);
}

// Two independent readers look at the archive: unzip only has to accept it, and python supplies
// the names. Callers compare the list with its order, so the order of the entries is part of what
// is tested.
std::vector<std::string> ZipNames(const std::string& archive) {
  EXPECT_EQ(test::Run("unzip -l " + Quote(archive)).exitCode, 0) << archive;
  return test::Names(test::ReadWithPython(archive));
}

// While one of these lives, message boxes are recorded and answered with OK instead of being
// shown; the destructor puts the earlier handler back. The handler holds this object's address, so
// the object must stay where it was made.
struct Messages {
  std::vector<std::string> texts, captions;
  // Declared after the two vectors, so they already exist when the handler that fills them is
  // installed.
  MessageHandler previous = SetMessageHandler([this](const std::string& t, const std::string& c, unsigned) {
    texts.push_back(t);
    captions.push_back(c);
    return IDOK;
  });
  ~Messages() { SetMessageHandler(previous); }
};

// A frame started with a verb; the end of the process is recorded instead.
struct VerbRun {
  // Declared before the frame, which gets its address: members are destroyed in reverse order, so
  // the frame goes first and never outlives its document.
  CKestrelDoc doc;
  CMainFrame frame;
  // -1 means the end has not been reported; WaitEnded takes any code from 0 up as the end.
  int ended = -1;
  int kest7zStarts = 0;
  explicit VerbRun(const QStringList& args) : frame(&doc, args) {
    // The hooks are set once the frame is constructed, so they catch what the verb does after
    // that, while WaitEnded runs the event loop.
    frame.m_endProcess = [this](int code) { ended = code; };
    // Returning true tells the frame that the start worked, though no process runs, so a test can
    // count the starts and read the job file afterwards.
    frame.m_startKest7z = [this] {
      ++kest7zStarts;
      return true;
    };
  }
  // Waiting runs the event loop, which the timer behind the dialog's answer needs as well. False
  // after 60 seconds without an end.
  bool WaitEnded() { return QTest::qWaitFor([&] { return ended >= 0; }, 60000); }
};

// The program name comes first, as in argv, then the verb and the paths.
QStringList Args(const std::string& verb, const std::vector<std::string>& paths) {
  QStringList args{"kestrel", QString::fromStdString(verb)};
  for (const std::string& p : paths) args << QString::fromStdString(p);
  return args;
}

// Answers the options dialog once it shows: `answer` sets it up and presses a button.
std::unique_ptr<QTimer> AnswerOptions(std::function<void(CCompressOptionsDialog&)> answer) {
  // Shared because the callback outlives this function. It is set before the answer runs: a click
  // can process further events, and a poll that fires again meanwhile must not answer a second
  // time.
  auto done = std::make_shared<bool>(false);
  // The caller has to keep the returned timer until the verb has ended, since destroying it ends
  // the polling. False means the dialog is not up yet and the poll goes on.
  return test::Poll([answer, done] {
    if (*done) return true;
    auto* dlg = test::FindVisible<CCompressOptionsDialog>();
    if (!dlg) return false;
    *done = true;
    answer(*dlg);
    return true;
  });
}

// A string in the job is a 32-bit little-endian length in bytes, not characters, followed by
// UTF-16LE text: "k" is stored as 02 00 00 00 6B 00. The first string is printed with repr, so an
// empty or padded value would show. The last line counts the bytes left over, which catches
// anything written after the final path.
std::string PythonJob() {
  // The job file read with python's struct, field by field.
  return R"(import struct,sys
d=open(sys.argv[1],'rb').read();o=0
def u8():
  global o;v=d[o];o+=1;return v
def u32():
  global o;v=struct.unpack_from('<I',d,o)[0];o+=4;return v
def s():
  global o;n=u32();t=d[o:o+n].decode('utf-16-le');o+=n;return t
print(u8(),u8());print(repr(s()));print(s());print(s());k=u32();print(k)
for i in range(k): print(s())
print('rest',len(d)-o))";
}

}  // namespace

TEST(ShellVerbsBlackBox, DirectAndEmailZipBesideTheFirstPathWithNumberedNames) {
  TempDir dir;
  WriteFile(dir / "a.txt", "alpha");
  WriteFile(dir / "b.txt", "beta");
  // The runs share one folder, so each finds the archives of those before it and has to take the
  // next free name. The third verb has other text around it and must still be recognised.
  for (const char* verb : {"Comress|Direct", "Comress|Email", "x Comress|Direct y"}) {
    test::CommandResult r = Kestrel(verb, {dir / "a.txt", dir / "b.txt"});
    EXPECT_EQ(r.exitCode, 0) << verb << r.out;
  }
  // Sources in reverse command-line order.
  EXPECT_EQ(ZipNames(dir / "a.zip"), (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_EQ(ZipNames(dir / "a(2).zip"), (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_EQ(ZipNames(dir / "a(3).zip"), (std::vector<std::string>{"b.txt", "a.txt"}));
  // Entry 1 is a.txt, because the reversed order puts b.txt at 0.
  EXPECT_EQ(test::ReadWithPython(dir / "a.zip")[1].data, "alpha");
}

TEST(ShellVerbsBlackBox, FoldersAndNamesThatLookLikePatterns) {
  TempDir dir;
  WriteFile(dir / "pics/x.jpg", "x");
  WriteFile(dir / "pics/sub/y.jpg", "y");
  WriteFile(dir / "pics(2)/my.docs/a b*.txt", "a");
  // This name matches "a b*.txt" read as a wildcard, so it would turn up in the archive if the
  // path were expanded instead of taken literally.
  WriteFile(dir / "pics(2)/my.docs/a bc.txt", "not this one");
  ASSERT_EQ(Kestrel("Comress|Direct", {dir / "pics"}).exitCode, 0);
  EXPECT_EQ(ZipNames(dir / "pics.zip"), (std::vector<std::string>{"pics/", "pics/sub/", "pics/sub/y.jpg", "pics/x.jpg"}));
  // The name is taken literally and only its last component is renamed.
  ASSERT_EQ(Kestrel("Comress|Direct", {dir / "pics(2)/my.docs/a b*.txt"}).exitCode, 0);
  EXPECT_EQ(ZipNames(dir / "pics(2)/my.docs/a b*.zip"), (std::vector<std::string>{"a b*.txt"}));
  // A path cut at its first dot, with the "(2)" dropped, would end up here: pics(2)/my.docs/...
  // becomes pics/my.zip. The folder pics exists, so such a write would succeed.
  EXPECT_FALSE(fs::Exists(dir / "pics/my.zip"));
}

TEST(ShellVerbsBlackBox, SendAllWritesTempZipAndSendArchiveNothing) {
  TempDir dir;
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / "b.txt", "b");
  ASSERT_EQ(Kestrel("Send|All", {dir / "a.txt", dir / "b.txt"}).exitCode, 0);
  ASSERT_EQ(Kestrel("Send|All", {dir / "a.txt"}).exitCode, 0);
  EXPECT_EQ(ZipNames(dir / "temp.zip"), (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_EQ(ZipNames(dir / "temp(2).zip"), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(Kestrel("Send|Archive", {dir / "a.txt", dir / "b.txt"}).exitCode, 0);
  // The four are the two sources and the two temp archives, so Send|Archive added nothing.
  EXPECT_EQ(test::Run("ls " + Quote(dir.path()) + " | wc -l").out, "4\n");
}

TEST(ShellVerbsBlackBox, ExtractDirectExtractsBesideTheArchive) {
  TempDir dir;
  WriteFile(dir / "src/one.txt", "1");
  WriteFile(dir / "src/d/two.txt", "2");
  // Zipped from inside src, so the entries are one.txt and d/two.txt without a leading src.
  ASSERT_EQ(test::Run("zip -q -r " + Quote(dir / "arc.zip") + " one.txt d", dir / "src").exitCode, 0);
  // The program runs as a separate process and its command line carries only the verb and the
  // path, so the option reaches it through the saved state.
  ExtractOptions o = LoadLastState();
  o.openFolder = false;  // nothing to open on a test machine
  SaveLastState(o);
  // (A missing archive is reported in a message box, which needs a person: not black-box.)
  test::CommandResult r = Kestrel("Extarct|Direct", {dir / "arc.zip"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The saved expandDir is left as it was found, so the expected place follows it: dir/arc when
  // set, otherwise the archive's own folder.
  std::string target = o.expandDir ? dir / "arc" : dir.path();
  EXPECT_EQ(test::ReadFile(target + "/one.txt"), "1");
  EXPECT_EQ(test::ReadFile(target + "/d/two.txt"), "2");
}

TEST(ShellVerbs, CompressSelectWritesTheChosenTypeInReverseOrder) {
  TempDir dir;
  WriteFile(dir / "work/a.txt", "a");
  WriteFile(dir / "work/b.txt", "b");
  Messages messages;
  QString proposed;
  auto answer = AnswerOptions([&](CCompressOptionsDialog& dlg) {
    // Read before the type changes, because choosing Tgz also changes the name's extension:
    // work.zip is proposed and work.tgz is written.
    proposed = dlg.NameEdit()->text();
    dlg.TypeCombo()->setCurrentText("Tgz");
    QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
  });
  // The answer is armed before the frame starts, so the dialog finds it already polling.
  VerbRun run(Args("Compress|Select", {dir / "work/a.txt", dir / "work/b.txt"}));
  ASSERT_TRUE(run.WaitEnded());
  EXPECT_EQ(run.ended, 0);
  EXPECT_EQ(proposed.toStdString(), dir / "work/work.zip");
  test::CommandResult listing = test::Run("tar -tzf " + Quote(dir / "work/work.tgz"));
  EXPECT_EQ(listing.exitCode, 0) << listing.out;
  EXPECT_EQ(listing.out, "b.txt\na.txt\n");
  EXPECT_TRUE(messages.texts.empty());
}

TEST(ShellVerbs, CompressOptionsRefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(CCompressOptionsDialog&)> answer;
    std::vector<std::string> texts, captions;
  };
  std::vector<Case> cases = {
      {"empty name stays, then cancel",
       [](CCompressOptionsDialog& dlg) {
         // Compress with an empty name gives the message and leaves the dialog open, so this case
         // needs Cancel to end the verb.
         dlg.NameEdit()->clear();
         QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
         EXPECT_TRUE(dlg.isVisible());
         QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
       },
       {"압축 파일 이름을 지정하여 주시기 바랍니다."},
       {"케스트렐"}},
      {"unknown type",
       [](CCompressOptionsDialog& dlg) {
         // The type is added to the list first, since a combo box that is not editable can only
         // select text it already holds.
         dlg.TypeCombo()->addItem("Rar");
         dlg.TypeCombo()->setCurrentText("Rar");
         QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
       },
       {"Please enter right archive file name"},
       {"error"}},
      {"close box", [](CCompressOptionsDialog& dlg) { dlg.close(); }, {}, {}},
  };
  // Each case gets a new folder and a new recorder, so neither files nor messages carry over to
  // the next. Every refusal still ends the process with code 0.
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "w/a.txt", "a");
    Messages messages;
    auto answer = AnswerOptions(c.answer);
    VerbRun run(Args("Comress|All", {dir / "w/a.txt"}));
    ASSERT_TRUE(run.WaitEnded()) << c.name;
    EXPECT_EQ(run.ended, 0) << c.name;
    EXPECT_EQ(messages.texts, c.texts) << c.name;
    EXPECT_EQ(messages.captions, c.captions) << c.name;
    EXPECT_EQ(test::Run("ls " + Quote(dir / "w")).out, "a.txt\n") << c.name;
  }
}

TEST(ShellVerbs, PasswordButtonFollowsTheTypeAndAPasswordForAnotherTypeIsCleared) {
  Messages messages;
  CCompressOptionsDialog dlg;
  dlg.m_strArchivePath = "/nowhere/backup.zip";
  dlg.m_strFolder = "/nowhere";
  std::map<std::string, bool> enabled;
  // DoModal does not return until the dialog closes, so the poll is started first and does its
  // work inside the dialog's own event loop.
  auto answer = test::Poll([&] {
    if (!dlg.isVisible()) return false;
    for (int i = 0; i < dlg.TypeCombo()->count(); ++i) {
      dlg.TypeCombo()->setCurrentIndex(i);
      enabled[dlg.TypeCombo()->currentText().toStdString()] = dlg.PasswordButton()->isEnabled();
    }
    // No password is set during the walk through the types, so switching to a type without
    // passwords must stay silent.
    EXPECT_TRUE(messages.texts.empty());
    dlg.TypeCombo()->setCurrentText("7z");
    // 7z accepts a password and Tar does not, so the next switch has to clear this one and say so
    // exactly once.
    dlg.m_strPassword = "pw";
    dlg.TypeCombo()->setCurrentText("Tar");
    QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
    return true;
  });
  dlg.DoModal();
  std::map<std::string, bool> want = {{"Zip", true}, {"7z", true},   {"Cab", false}, {"Tar", false}, {"Iso", false},
                                      {"Jar", true}, {"Tgz", false}, {"Bz2", false}, {"Lzh", false}};
  EXPECT_EQ(enabled, want);
  EXPECT_EQ(dlg.m_strPassword, "");
  EXPECT_EQ(messages.texts, std::vector<std::string>{createui::kPasswordClearedText});
  // The extension follows the last type chosen: backup.zip comes back as backup.tar.
  EXPECT_EQ(dlg.m_strArchivePath, "/nowhere/backup.tar");
  EXPECT_EQ(dlg.m_strArchiveType, "Tar");
}

TEST(ShellVerbs, SevenZipJobCarriesAOneCharacterPasswordAndAnUnwritableJobIsReported) {
  TempDir dir;
  WriteFile(dir / "w/a.txt", "a");
  WriteFile(dir / "w/b.txt", "b");
  {
    auto answer = AnswerOptions([](CCompressOptionsDialog& dlg) {
      dlg.TypeCombo()->setCurrentText("7z");
      dlg.m_strPassword = "k";
      dlg.DeleteBox()->setChecked(true);
      QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
    });
    VerbRun run(Args("Compress|Select", {dir / "w/a.txt", dir / "w/b.txt"}));
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_EQ(run.kest7zStarts, 1);
    test::WriteFile(dir / "job.py", PythonJob());
    test::CommandResult job = test::Run(Quote(test::SystemPython()) + " " + Quote(dir / "job.py") + " " + Quote(KestJobFilePath()));
    // After the two leading bytes come the password, the archive, its folder, the number of
    // sources and the sources, last one on the command line first. "rest 0" means the job ends
    // right there.
    EXPECT_EQ(job.out, "1 1\n'k'\n" + (dir / "w/w.7z") + "\n" + (dir / "w") + "\n2\n" + (dir / "w/b.txt") + "\n" +
                           (dir / "w/a.txt") + "\nrest 0\n");
    // A 7z job never deletes its sources.
    EXPECT_TRUE(fs::Exists(dir / "w/a.txt"));
  }
  {
    // The job's folder cannot be made: a file holds its name.
    std::string folder = fs::ParentFolder(KestJobFilePath());
    ::unlink(KestJobFilePath().c_str());
    // rmdir only removes an empty folder, so the job file has to be unlinked first.
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    WriteFile(folder, "in the way");
    Messages messages;
    auto answer = AnswerOptions([](CCompressOptionsDialog& dlg) {
      dlg.TypeCombo()->setCurrentText("7z");
      QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
    });
    VerbRun run(Args("Compress|Select", {dir / "w/a.txt"}));
    ASSERT_TRUE(run.WaitEnded());
    ::unlink(folder.c_str());
    EXPECT_EQ(run.kest7zStarts, 0);
    // An assert, because the next line indexes the first message and must not run on an empty
    // list.
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("kest7z"), std::string::npos);
  }
}

TEST(ShellVerbs, SourcesAreDeletedOnlyAfterAFullSuccess) {
  TempDir dir;
  WriteFile(dir / "w/a.txt", "a");
  WriteFile(dir / "w/sub/b.txt", "b");
  // The archive's folder does not exist: the write fails and every source stays.
  {
    Messages messages;
    auto answer = AnswerOptions([&](CCompressOptionsDialog& dlg) {
      // The delete box is ticked here too, so only the failed write keeps the sources in place.
      dlg.NameEdit()->setText(QString::fromStdString(dir / "no/such/folder/x.zip"));
      dlg.DeleteBox()->setChecked(true);
      QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
    });
    VerbRun run(Args("Compress|Select", {dir / "w/a.txt", dir / "w/sub"}));
    ASSERT_TRUE(run.WaitEnded());
    EXPECT_FALSE(messages.texts.empty());
    EXPECT_TRUE(fs::Exists(dir / "w/a.txt"));
    EXPECT_TRUE(fs::Exists(dir / "w/sub/b.txt"));
  }
  {
    auto answer = AnswerOptions([&](CCompressOptionsDialog& dlg) {
      dlg.DeleteBox()->setChecked(true);
      QTest::mouseClick(dlg.CompressButton(), Qt::LeftButton);
    });
    VerbRun run(Args("Compress|Select", {dir / "w/a.txt", dir / "w/sub"}));
    ASSERT_TRUE(run.WaitEnded());
    // The folder was given last, so it and its content come before a.txt.
    EXPECT_EQ(ZipNames(dir / "w/w.zip"), (std::vector<std::string>{"sub/", "sub/b.txt", "a.txt"}));
    EXPECT_FALSE(fs::Exists(dir / "w/a.txt"));
    EXPECT_FALSE(fs::Exists(dir / "w/sub/b.txt"));
    // Only the files are deleted; the folder that held them stays, now without b.txt.
    EXPECT_TRUE(fs::IsFolder(dir / "w/sub"));
  }
}

TEST(ShellVerbs, ExtractSelectShowsTheDialogAndExtractsBesideTheArchive) {
  TempDir dir;
  WriteFile(dir / "src/one.txt", "1");
  ASSERT_EQ(test::Run("zip -q " + Quote(dir / "arc.zip") + " one.txt", dir / "src").exitCode, 0);
  ExtractOptions o = LoadLastState();
  o.openFolder = false;
  // With expandDir off the files go straight into the archive's folder, which is what the dialog
  // must show and where one.txt is looked for.
  o.expandDir = false;
  SaveLastState(o);
  std::string shownFolder;
  // AnswerOptions only looks for the compress dialog, so the extract dialog gets a poll of its
  // own.
  auto answer = test::Poll([&] {
    auto* dlg = test::FindVisible<CExtractOptionsDialog>();
    if (!dlg) return false;
    shownFolder = dlg->FolderEdit()->text().toStdString();
    QTest::mouseClick(dlg->ExtractButton(), Qt::LeftButton);
    return true;
  });
  VerbRun run(Args("Extarct|Select", {dir / "arc.zip"}));
  ASSERT_TRUE(run.WaitEnded());
  EXPECT_EQ(shownFolder, dir.path());
  EXPECT_EQ(test::ReadFile(dir / "one.txt"), "1");
}
