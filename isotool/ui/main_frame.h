// Platter's main window: toolbar, menus, the three panes, the status bar, the start-up intake of
// the library and of an image handed over by the browser, and the command handlers.
#pragma once
#include <QMainWindow>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "isotool/core/drive_requests.h"
#include "platform/gui/kdialog.h"

class QAction;
class QLabel;
class QToolBar;

namespace kestrel::platter {

class CBurnDiscDialog;
class CFileView;
class CLeftView;
class CMultiPaneSplitter;
class CPlatterDoc;
class CPlatterView;

// Command ids of the menus and the toolbar.
enum : int {
  ID_MOUNT_IMAGE = 32771, ID_EJECT_IMAGE = 32772, ID_MAKE_ISO = 32773, ID_ADD_IMAGE = 32774,
  ID_DELETE_IMAGE = 32775, ID_EXTRACT_IMAGE = 32776, ID_CONVERT_IMAGE = 32780, ID_BURN_DISC = 32781,
  ID_HELP_CONTENTS = 32782, ID_APP_ABOUT = 57664, ID_APP_EXIT = 57665, ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
};

class CPlatterAboutDialog : public gui::KDialog {
  Q_OBJECT
 public:
  explicit CPlatterAboutDialog(QWidget* parent = nullptr);
};

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "플래터 v3.0";
  // The eight toolbar buttons, in order.
  static const int kToolbarCommands[8];

  explicit CMainFrame(CPlatterDoc* doc, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Set while mount, eject or make-image runs; those three do nothing meanwhile.
  bool m_bBusy = false;
  // Windows 2000 had no burning service: the burn command is disabled there.
  bool m_bBurnDisabled = false;
  // The image the browser handed over in vcd.lst (any type): the burn command's fallback source.
  std::string m_strHandedOverPath;
  // Set once the start timer has loaded the library and taken the hand-over.
  bool m_bStarted = false;

  // Hands a mount or eject request to the drive component (tests replace it).
  std::function<RequestResult(const MountRequest&)> m_sendDriveRequest;
  RequestResult SendDriveRequest(const MountRequest& request);

  // Called with the burn dialog before it runs (tests drive it from here).
  std::function<void(CBurnDiscDialog&)> m_prepareBurnDialog;

  // The add command's file choice (tests replace it).
  std::function<std::vector<std::string>()> m_pickImages;

  // Start-up (timer 7, 50 ms after creation).
  void LoadImageLibrary();
  void TakeOverImage();

  void OnMountImage();
  void OnEjectImage();
  void OnMakeIso();
  void OnAddImage();
  void OnDeleteImage();
  void OnExtractImage();
  void OnConvertImage();
  void OnBurnDisc();
  // The burn command's source: the selected image, else the handed-over one.
  std::string BurnSourcePath() const;
  void OnHelpContents();
  void OnAppAbout();
  // Our help page: the suite's, beside the programs.
  static std::string HelpPath();

  CPlatterDoc* GetActiveDocument() const { return m_pDoc; }
  QAction* Action(int id) const;
  QToolBar* ToolBar() const { return m_pToolBar; }
  CMultiPaneSplitter* Splitter() const { return m_pSplitter; }
  CLeftView* LeftView() const { return m_pLeftView; }
  CPlatterView* ImageList() const { return m_pImageList; }
  CFileView* Contents() const { return m_pContents; }
  void UpdateCommands();
  // The profile key of the window placement ("MainFrame" / "WP").
  static constexpr const char* kPlacementKey = "Software\\Local AppWizard-Generated Applications\\Platter\\MainFrame";

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnCreate();
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void OnCreateClient();
  void OnStartTimer();

  CPlatterDoc* m_pDoc;
  std::map<int, QAction*> m_actions;
  QToolBar* m_pToolBar = nullptr;
  QLabel* m_pMessagePane = nullptr;
  CMultiPaneSplitter* m_pSplitter = nullptr;
  CLeftView* m_pLeftView = nullptr;
  CPlatterView* m_pImageList = nullptr;
  CFileView* m_pContents = nullptr;
  bool m_bFirstShow = true;
  bool m_bPlacementSaved = false;
};

}  // namespace kestrel::platter
