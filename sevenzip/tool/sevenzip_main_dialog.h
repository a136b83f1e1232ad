// The kest7z window: title, elapsed and expected time, the file being worked on, the bar, and
// the pause and cancel buttons. Enter and Escape do nothing; the close box asks the worker to
// stop and the window closes when the worker has ended.
#pragma once
#include <QString>
#include <functional>
#include <string>

#include "extract/output/extract_host.h"
#include "platform/gui/kdialog.h"
#include "sevenzip/tool/kest7z_job.h"

class CTaskbarProgress;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class CSevenZipMainDialog : public kestrel::gui::KDialog, public IExtractHost {
  Q_OBJECT
 public:
  explicit CSevenZipMainDialog(QWidget* parent = nullptr);
  ~CSevenZipMainDialog() override;

  // Reads the job and runs it; returns when the window has closed and the result is written.
  int DoModal();

  // Buttons and timers, public so tests can drive them.
  void OnPauseResume();
  void OnCancel();
  void OnClockTimer();

  CSevenZipMainJob& Job() { return m_job; }
  QPushButton* PauseButton() const { return m_pPause; }
  QPushButton* CancelButton() const { return m_pCancel; }
  // The About box ("kest7z 정보(&A)..." in the window's context menu, where the system menu has no room).
  void ShowAbout();
  // The small progress display of a minimised window (its title, on this platform); null before
  // the first minimise.
  CTaskbarProgress* MiniProgress() const { return m_pMiniProgress; }
  QString ElapsedText() const;
  QString StatusText() const;
  int BarValue() const;

  // Replaceable in tests: how folders are opened, how questions and messages are shown.
  std::function<void(const std::string&)> m_openFolder;
  std::function<int(const std::string&, const std::string&, unsigned)> m_showMessage;
  std::function<std::string(const std::string&)> m_askPassword;
  std::function<OverwriteAnswer(const OverwriteQuestion&)> m_askOverwrite;
  // Delay before the worker starts (timer 1).
  int m_nStartDelayMs = 50;

  // IExtractHost, called on the worker thread.
  void SetStatus(const std::string& fileName) override;
  void SetProgress(int percent) override;
  OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override;
  std::string AskPassword(const std::string& entryName) override;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override;
  void OpenFolder(const std::string& folder) override;
  void RunEnded() override;

 signals:
  void statusChanged(const QString& text);
  void progressChanged(int percent);
  void runEndedSignal();

 protected:
  void OnOK() override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void OnCloseBox() override { OnCancel(); }

 private:
  void OnStartTimer();
  void OnCloseTimer();

  CSevenZipMainJob m_job{this};
  QLabel *m_pElapsed, *m_pEstimate, *m_pStatus;
  QProgressBar* m_pProgress;
  QPushButton *m_pPause, *m_pCancel;
  QTimer* m_pClockTimer;
  CTaskbarProgress* m_pMiniProgress = nullptr;
  bool m_bWorkerStarted = false;
  bool m_bEnded = false;
};

// "케스트렐 정보": the program's icon, its version and maker, and an OK button.
class CSevenZipAboutDialog : public kestrel::gui::KDialog {
  Q_OBJECT
 public:
  explicit CSevenZipAboutDialog(QWidget* parent = nullptr);
};

// Opens a folder in the desktop's file manager (xdg-open found on PATH); false when it cannot.
bool OpenFolderInFileManager(const std::string& folder);
