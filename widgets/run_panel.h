// The face shared by the extraction and compression windows: elapsed and estimated time, the
// file being worked on, the bar, pause and stop, the clock, and the small progress window shown
// while the dialog is minimised.
#pragma once
#include <QString>
#include <string>

class QDialog;
class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;
class CTaskbarProgress;

class CRunPanel {
 public:
  // Lays the panel out as the whole content of `owner`.
  explicit CRunPanel(QWidget* owner);
  ~CRunPanel();
  CRunPanel(const CRunPanel&) = delete;
  CRunPanel& operator=(const CRunPanel&) = delete;

  // Long names are cut in the middle; the whole name stays in the tooltip.
  void ShowStatus(const QString& text);
  void ShowPercent(int percent);
  void ShowClock(const std::string& elapsed, const std::string& estimate);
  void ShowPaused(bool paused);
  // The small progress window follows the dialog's minimised state; `wanted` says whether this
  // run shows one at all.
  void Minimised(bool minimised, bool wanted, bool extractMode);

  QString ElapsedText() const;
  QString EstimateText() const;
  QString StatusText() const;
  int BarValue() const;

  QWidget* m_pOwner;
  QLabel *m_pElapsed, *m_pEstimate, *m_pStatus;
  QProgressBar* m_pProgress;
  QPushButton *m_pPause, *m_pStop;
  QTimer* m_pClockTimer;
  CTaskbarProgress* m_pMiniProgress = nullptr;
};

// The progress windows' modal run: not QDialog::exec(), which shows the window at once and which
// a window that hides itself cannot end. A local loop runs until the window's close path quits
// `slot`; the result is the dialog's.
int RunLocalLoop(QDialog& dialog, QEventLoop*& slot);
