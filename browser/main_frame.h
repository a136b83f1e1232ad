// The main window: toolbar and logo, the folder tree left and the archive list right, the
// status bar with its listing progress, the command line of a start, and the commands.
#pragma once
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/doc_views.h"
#include "browser/handoffs.h"
#include "create/iso_source_list.h"
#include "formats/archive_writer.h"
#include "platform/gui/kdialog.h"

class CKestrelDoc;
class CKestrelView;
class CLeftView;
class CLogoButton;
class CProgressBar;
class QAction;
class QTimer;
class COpenScratchFolder;
class QLabel;
class QSplitter;
class QToolBar;

// Command ids of the menus and the toolbar.
enum : int {
  ID_FILE_NEW_ARCHIVE = 32778, ID_FILE_OPEN_ARCHIVE = 32786, ID_APP_EXIT = 57665, ID_EXTRACT = 32780,
  ID_ADD_FILES = 32781, ID_TOOLS_PASSWORD = 32772, ID_TOOLS_MAKE_SFX = 32782, ID_APP_ABOUT = 32773,
  ID_HELP_CONTENTS = 32787, ID_VIRTUAL_CD = 32783, ID_BURN_CD = 32784, ID_HOME_PAGE = 61204,
};

class CKestrelAboutDialog : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  explicit CKestrelAboutDialog(QWidget* parent = nullptr);
};

class CMainFrame : public QMainWindow, public IDocViews {
  Q_OBJECT
 public:
  // Builds the window hidden and reads the command line (args[0] is the program);
  // 50 ms later the start timer shows it and acts on the command line.
  CMainFrame(CKestrelDoc* doc, const QStringList& args);
  ~CMainFrame() override;

  int m_nShellMode = 0;
  int m_bArchiveOpen = 0;
  int m_bArchiveEditable = 0;
  int m_nLogoFrame = 0;
  std::string m_strCurrentArchive;
  std::vector<std::string> m_arrCommandFiles;

  // 0: no argument, 1: one archive to open, 2..9: the shell verbs (only before "--": what follows are names).
  int ParseShellCommandLine(const QStringList& args);
  void OpenCommandLineArchive();
  void RunShellAction();
  void RunShellExtract(int mode);
  void RunShellSend();
  void RunShellCompress(int mode);
  // How a verb ends the process (tests record the code instead).
  std::function<void(int)> m_endProcess;
  // Starts kest7z once its job file is written (tests replace it).
  std::function<bool()> m_startKest7z;

  // --- creating archives ---
  std::vector<std::string> m_arrSourceFiles;
  int m_nNewArchiveType = 0;
  struct CompressJob {
    int type = 0;
    bool newArchive = true;
    bool keepFolders = true;
    bool mainWindowMode = false;
    std::string archivePath, baseFolder, password;
    kestrel::formats::Level level = kestrel::formats::Level::Normal;
    std::vector<std::string> sources;  // chosen files and folders; the run walks the folders
  };
  struct CompressOutcome {
    bool done = false;       // the writer reported full success
    bool cancelled = false;  // the user stopped it
    std::string archivePath;  // as written (a tar.bz2 may have been renamed)
    std::vector<std::string> deletable;  // stored sources, once the archive opened again
  };
  // One run of the compression window. A stopped new archive that did not exist before is removed.
  CompressOutcome RunCompression(const CompressJob& job);
  // Writes the 7z job and starts kest7z; a job file that cannot be written is reported and
  // nothing is started.
  bool HandCompressionTo7z(kestrel::handoff::CompressJobKind kind, const std::string& password,
                           const std::string& archivePath, const std::string& baseFolder,
                           const std::vector<std::string>& files);
  // The chosen items, folders walked, handed to kest7z, whose job is then watched.
  void CompressThroughKest7z(kestrel::handoff::CompressJobKind kind, const std::string& password,
                             const std::string& archivePath, const std::string& baseFolder,
                             const std::vector<std::string>& chosen);
  // "Compress|Select" and "Comress|All": the options dialog fills the job; false ends the verb.
  bool RunCompressOptions(CompressJob* job, bool* deleteSources);
  void OnNewArchive();
  void OnAddFiles();
  // Where the new-archive and add dialogs open (the Documents folder when empty).
  std::string m_strSourceFolder;
  // Deletes the given sources (only ever what a run reports safe to delete).
  static void DeleteSourceItems(const std::vector<std::string>& deletable);

  // Commands.
  void OnOpenArchive();
  // What the open command does with the chosen path.
  void OpenArchiveFile(const std::string& path);
  void OnExtract();
  void OnMakeSelfExtractor();
  // A double-clicked file row: extracted silently to a scratch folder, then opened on the desktop.
  void OpenEntryInTemp();
  // "가상시디" / "시디굽기": the image to Platter, the window minimised until Platter has gone.
  void OnPlatter();
  void OnPlatterTimer();  // timer 9
  // A compression job handed to kest7z: timer 10 polls for its result.
  void WatchKest7zJob(const kestrel::handoff::PendingKest7zJob& job);
  void OnKest7zTimer();   // timer 10
  bool IsWatchingKest7z() const;
  bool IsWatchingPlatter() const;
  int m_nPlatterCheckMs = 1000;
  int m_nKest7zFirstPollMs = 2000, m_nKest7zPollMs = 1000;
  // The scratch folder of double-click opens (kept while the window lives: the opened files stay).
  std::string OpenScratchFolder() const;
  void OnHelpContents();
  void OnAppAbout();
  void OnHomePage();
  void OnLogoTimer();  // timer 8

  static QStringList OpenFilters();
  // The command-availability table: both flags of an archive type.
  static void FlagsForType(int type, int* open, int* editable);
  static constexpr const char* kHomePage = "https://kestrel-archiver.org/";
  // Our help page, beside the programs.
  static constexpr const char* kHelpFile = "kestrel.html";
  static std::string HelpPath();
  static constexpr const char* kTitle = "케스트렐 v3.5";

  // Waits for a running listing, serving the GUI meanwhile (the listing calls into the views).
  void WaitForListing();
  // Stops a running listing and waits for it to end.
  void LeaveListing();

  CKestrelDoc* Doc() const { return m_pDoc; }
  CLeftView* LeftView() const { return m_pLeftView; }
  CKestrelView* ListView() const { return m_pListView; }
  CLogoButton* Logo() const { return m_pLogo; }
  CProgressBar* StatusProgress() const { return m_pProgressBar; }
  QLabel* MessagePane() const { return m_pMessagePane; }
  QToolBar* ToolBar() const { return m_pToolBar; }
  QAction* Action(int id) const;
  bool ListingOk() const { return m_bListingOk; }

  // IDocViews: called on the listing thread as well as on this one.
  void ShowTree(const std::string& rootText, const std::vector<FolderNode>& nodes) override;
  void RefreshList() override;
  void SelectTreeNode(int nodeIndex) override;
  std::vector<std::string> SelectedRowNames() override;
  void SetListingProgress(int percent) override;
  void ListingFinished(bool ok) override;
  std::string AskPassword(const std::string& archiveName) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnCreate();
  void OnStartTimer();  // timer 7
  void CreateActions();
  void CreateToolBar();
  void UpdateCommands();
  void OnListingProgress(int percent);
  void OnListingFinished(bool ok);
  void RestorePlacement();
  void SavePlacement();

  CKestrelDoc* m_pDoc;
  QStringList m_args;
  std::map<int, QAction*> m_actions;
  QToolBar* m_pToolBar = nullptr;
  CLogoButton* m_pLogo = nullptr;
  QSplitter* m_pSplitter = nullptr;
  CLeftView* m_pLeftView = nullptr;
  CKestrelView* m_pListView = nullptr;
  QLabel* m_pMessagePane = nullptr;
  CProgressBar* m_pProgressBar = nullptr;
  bool m_bFirstShow = true;
  bool m_bListingOk = false;
  bool m_bPlacementSaved = false;
  QTimer* m_pPlatterTimer = nullptr;
  QTimer* m_pKest7zTimer = nullptr;
  kestrel::handoff::PendingKest7zJob m_kest7zJob;
  std::unique_ptr<COpenScratchFolder> m_pOpenScratch;
};
