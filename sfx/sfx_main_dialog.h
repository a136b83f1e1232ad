// The stub's only window: target folder, Browse, a progress bar, Extract (once) and Cancel.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/gui/kdialog.h"
#include "sfx/sfx_worker.h"

class QContextMenuEvent;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;

class CSfxMainDialog : public kestrel::gui::KDialog, public IExtractHost {
  Q_OBJECT
 public:
  // `ownPath`: the program file the payload follows (the running one in the stub).
  explicit CSfxMainDialog(const std::string& ownPath, QWidget* parent = nullptr);
  ~CSfxMainDialog() override;

  void OnExtract();
  void OnBrowse();
  // The window menu's own items: the About item (the desktop's system menu takes none, so they
  // are the window's context menu).
  void AddSystemMenuItems(QMenu& menu);
  void OnAbout();
  // Ends the dialog; a running extraction is asked to stop and waited for a few seconds.
  void OnOK() override;
  // True when no extraction thread is left running.
  bool WorkerFinished() const { return m_state.done.load() == 1; }
  // An extraction ran and wrote every entry: what the program's exit status says.
  bool Succeeded() const { return m_bSucceeded.load(); }

  // The host side, called on the extraction thread.
  OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override;
  std::string AskPassword(const std::string& fileName) override;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override;
  void SetTotalBytes(uint64_t total) override;
  void AddDoneBytes(uint64_t bytes) override;
  // The bar at `position` of `count`.
  void SetProgress(int64_t position, int64_t count);

  // Answers for tests; unset means a real dialog is shown.
  std::function<OverwriteAnswer(const std::string&)> m_overwriteScript;
  std::function<std::string(const std::string&)> m_passwordScript;
  std::function<void(const std::string&, const std::string&)> m_messageScript;

  QLineEdit* FolderEdit() const { return m_pFolder; }
  QProgressBar* ProgressBar() const { return m_pProgress; }
  QPushButton* ExtractButton() const { return m_pExtract; }
  QPushButton* CancelButton() const { return m_pCancel; }
  QPushButton* BrowseButton() const { return m_pBrowse; }
  const kestrel::sfx::CSfxExtractor& Extractor() const { return m_extractor; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void OnWorkerEnded();
  void ShowProgress(int permille);


  std::string m_strOwnPath;
  kestrel::sfx::SfxWorkerState m_state;
  kestrel::sfx::CSfxExtractor m_extractor;
  std::thread m_worker;
  std::atomic<bool> m_bSucceeded{false};
  std::atomic<uint64_t> m_nTotalBytes{0}, m_nDoneBytes{0};
  std::atomic<int> m_nPermille{0};  // what the bar last showed
  QLineEdit* m_pFolder;
  QProgressBar* m_pProgress;
  QPushButton *m_pBrowse, *m_pExtract, *m_pCancel;
};

// The About box: the icon, the version line, the rights line and OK.
class CSfxAboutDialog : public kestrel::gui::KDialog {
 public:
  explicit CSfxAboutDialog(QWidget* parent = nullptr);
};
