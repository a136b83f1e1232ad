// The window of a compression run: the archive's name in the title, the file being packed, the
// bar, elapsed and estimated time, pause and stop. The run itself is the headless
// CCompressProgressDialog; this is its ICompressHost.
#pragma once
#include <QPointer>
#include <QString>
#include <memory>
#include <string>

#include "create/compress_dialog.h"
#include "platform/gui/kdialog.h"
#include "widgets/run_panel.h"

class QEventLoop;

class CCompressProgressWindow : public kestrel::gui::KDialog, public ICompressHost {
  Q_OBJECT
 public:
  explicit CCompressProgressWindow(QWidget* parent = nullptr);
  ~CCompressProgressWindow() override;  // the worker has ended before anything is freed

  // The run: the caller sets its archive, type, sources and options before DoModal, and reads
  // its Result() afterwards (only Done leaves a new or changed archive).
  CCompressProgressDialog& Engine() { return *m_engine; }
  // The main window minimised and restored with the dialog in main-window mode.
  static void SetMainWindow(QWidget* mainWindow);

  // Shows the window and runs the worker; returns after it has ended and the window has closed.
  int DoModal();

  // Buttons and the clock, public so tests can drive them.
  void OnPauseResume();
  void OnStopButton();
  void OnClockTimer();
  // Period of the clock (one second); tests may shorten it.
  int m_nClockIntervalMs = 1000;

  QString ElapsedText() const { return m_panel.ElapsedText(); }
  QString EstimateText() const { return m_panel.EstimateText(); }
  QString StatusText() const { return m_panel.StatusText(); }
  int BarValue() const { return m_panel.BarValue(); }
  int BarMaximum() const;
  QPushButton* PauseButton() const { return m_panel.m_pPause; }
  QPushButton* StopButton() const { return m_panel.m_pStop; }
  CTaskbarProgress* MiniProgress() const { return m_panel.m_pMiniProgress; }

  // ICompressHost, called on the worker thread.
  void SetStatus(const std::string& fileName) override;
  void SetProgressRange(int maximum) override;
  void SetProgress(int percent) override;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override;
  void RunEnded() override;

 signals:
  void statusChanged(const QString& text);
  void progressRangeChanged(int maximum);
  void progressChanged(int percent);
  void runEndedSignal();

 protected:
  void OnCloseBox() override { OnStopButton(); }
  void changeEvent(QEvent* event) override;

 private:
  void OnStartTimer();
  void OnCloseTimer();
  void UpdateClockTexts();
  void FinishWorker();

  std::unique_ptr<CCompressProgressDialog> m_engine;
  CRunPanel m_panel;
  QEventLoop* m_pLoop = nullptr;
  bool m_bStarted = false;
  bool m_bStopBeforeStart = false;
  static QPointer<QWidget> s_pMainWindow;
};
