// The window of an image extraction: elapsed and estimated time, the current file, the bar,
// Pause/Continue and Cancel. Runs the image extraction routine on a worker thread and shows the
// target folder (or, in open-file mode, the one extracted file) at the end.
#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "extract/output/extract_host.h"
#include "extract/output/extract_host.h"
#include "isotool/core/image_extract.h"
#include "platform/gui/kdialog.h"
#include "widgets/run_panel.h"

class QEventLoop;

namespace kestrel::platter {

class CImageExtractProgressDialog : public gui::KDialog, public IExtractHost {
  Q_OBJECT

 public:
  explicit CImageExtractProgressDialog(QWidget* parent = nullptr);
  ~CImageExtractProgressDialog() override;  // the worker has ended before anything is freed

  // Set by the caller; only element 0 is used, and an empty name list means no run.
  std::vector<std::string> m_arrImagePaths, m_arrDisplayNames, m_arrTargetFolders;
  bool m_bOpenFileMode = false;     // stays hidden; the extracted file is opened at the end
  bool m_bOverwriteAll = false;
  bool m_bOpenFolderAfter = true;
  bool m_bSingleItem = false;
  size_t m_nItemIndex = 0;

  // Injectable: how the end opens a folder or file (default: the desktop's opener), how the
  // overwrite question is answered (default: the overwrite dialog), and the clock's period.
  std::function<void(const std::string&)> m_openPath;
  std::function<OverwriteAnswer(const OverwriteQuestion&)> m_askOverwrite;
  int m_nClockIntervalMs = 1000;

  ImageExtractState m_state;      // its run control holds Pause, Cancel and the clock
  ImageExtractOutcome m_result;  // of the last run
  bool m_bShown = false;

  // Runs to the end (or Cancel); returns after the worker has ended and the window is closed.
  int DoModal();
  // Buttons and the clock, public so tests can drive them.
  void OnPauseContinue();
  void OnCancelButton();
  void OnClockTimer();
  bool IsWorkerDone() const { return m_bWorkerDone; }

  QString ElapsedText() const { return m_panel.ElapsedText(); }
  QString EstimateText() const { return m_panel.EstimateText(); }
  QString StatusText() const { return m_panel.StatusText(); }
  int BarValue() const { return m_panel.BarValue(); }
  QPushButton* PauseButton() const { return m_panel.m_pPause; }
  QPushButton* CancelButton() const { return m_panel.m_pStop; }

  // IExtractHost, called on the worker thread.
  void ShowDialog() override;
  void SetStatus(const std::string& fileName) override;
  void SetProgress(int percent) override;
  OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override;
  std::string AskPassword(const std::string&) override { return {}; }
  int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override;
  void setVisible(bool visible) override;

 signals:
  void showRequested();
  void statusChanged(const QString& text);
  void progressChanged(int percent);
  void workerEnded(int run);

 protected:
  void OnCloseBox() override { OnCancelButton(); }

 private:
  void OnInitDialog();
  void StartWorker();
  void ExtractImageThreadProc();
  void OnWorkerEnded(int run);
  void WaitForWorker();
  void Close();
  void UpdateClockTexts();

  CRunPanel m_panel;
  std::thread m_worker;
  std::atomic<bool> m_bWorkerDone{true};
  int m_nRun = 0;  // counts the workers started: the end of an earlier one comes late
  bool m_bCancelled = false;
  bool m_bClosing = false;
  QEventLoop* m_pLoop = nullptr;
};

}  // namespace kestrel::platter
