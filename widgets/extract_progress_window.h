// The window of an extraction run: shows the archive, the file being written, the bar, elapsed
// and estimated time; pauses, stops, and asks the worker's questions on the GUI thread.
// The run itself is the engine's (CExtractProgressDialog); this is its IExtractHost.
#pragma once
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "extract/extract_dialog.h"
#include "platform/gui/kdialog.h"
#include "widgets/run_panel.h"

class QEventLoop;

class CExtractProgressWindow : public kestrel::gui::KDialog, public IExtractHost {
  Q_OBJECT
 public:
  explicit CExtractProgressWindow(QWidget* parent = nullptr);
  // Runs another engine of the same frame (the cabinet dialog's) in this window.
  using EngineFactory = std::function<std::unique_ptr<CExtractProgressDialog>(IExtractHost*)>;
  CExtractProgressWindow(QWidget* parent, const EngineFactory& makeEngine);
  ~CExtractProgressWindow() override;  // the worker has ended before anything is freed

  // The run engine: the caller fills its lists and options before DoModal.
  CExtractProgressDialog& Engine() { return *m_engine; }
  // The main window minimised and restored with the dialog in main-window mode.
  static void SetMainWindow(QWidget* mainWindow);

  // Runs the whole list; returns after the worker has ended and the window has closed.
  int DoModal();

  // Buttons and timers, public so tests can drive them.
  void OnPauseResume();
  void OnStopButton();
  void OnClockTimer();

  // The window stays invisible until the worker shows it (never in a silent run).
  bool m_bShown = false;
  // How the run's end opens the target folder or the last file; empty: the desktop's opener.
  std::function<void(const std::string&)> m_openPath;
  // Period of the clock (one second); tests may shorten it.
  int m_nClockIntervalMs = 1000;

  QString ElapsedText() const { return m_panel.ElapsedText(); }
  QString EstimateText() const { return m_panel.EstimateText(); }
  QString StatusText() const { return m_panel.StatusText(); }
  int BarValue() const { return m_panel.BarValue(); }
  QPushButton* PauseButton() const { return m_panel.m_pPause; }
  QPushButton* StopButton() const { return m_panel.m_pStop; }
  CTaskbarProgress* MiniProgress() const { return m_panel.m_pMiniProgress; }

  // IExtractHost, called on the worker thread.
  void ShowDialog() override;
  void SetStatus(const std::string& fileName) override;
  void SetProgress(int percent) override;
  OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override;
  std::string AskPassword(const std::string& entryName) override;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override;
  void OpenFolder(const std::string& folder) override;
  void OpenFile(const std::string& file) override;
  void RunEnded() override;

  void setVisible(bool visible) override;

 signals:
  void showRequested();
  void statusChanged(const QString& text);
  void progressChanged(int percent);
  void openRequested(const QString& path, bool folder);
  void runEndedSignal();

 protected:
  void OnCloseBox() override { OnStopButton(); }
  void changeEvent(QEvent* event) override;

 private:
  void OnInitDialog();
  void OnStartTimer();
  void OnCloseTimer();
  void UpdateClockTexts();
  void FinishWorker();

  std::unique_ptr<CExtractProgressDialog> m_engine;
  CRunPanel m_panel;
  QEventLoop* m_pLoop = nullptr;
  bool m_bStarted = false;
  bool m_bStopBeforeStart = false;
  static QPointer<QWidget> s_pMainWindow;
};
