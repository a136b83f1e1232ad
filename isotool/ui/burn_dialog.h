// The "시디 굽기" dialog: an image, a folder or files as the source, the sortable source list, the
// capacity check, and the burn and erase workers. Closing waits for a running worker.
#pragma once
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/run_control.h"
#include "isotool/core/burn_job.h"
#include "platform/disc_master.h"
#include "platform/drive_table.h"
#include "platform/gui/kdialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrel::platter {

class CSortListCtrl;

class CBurnDiscDialog : public gui::KDialog {
  Q_OBJECT
 public:
  static constexpr const char* kColumnLayout = " 이름, 140;     종류, 80;     크기, 90;  날짜, 80";
  static constexpr const char* kNoDriveText = "컴퓨터내에 CD/DVD 드라이브가 없습니다.";
  static constexpr const char* kNoSourceText = "먼저 폴더나 파일을 선택하시기 바랍니다.";
  static constexpr int kMaxDrives = 3;

  explicit CBurnDiscDialog(QWidget* parent = nullptr);
  ~CBurnDiscDialog() override;

  // Fills the drive list and takes the handed-over source; false (after the message) when the
  // computer has no CD/DVD drive: the dialog then has nothing to offer.
  bool OnInitDialog(const drives::DriveTable& table);

  void OnSelectFolder();
  void OnSelectFiles();
  void OnBurn();
  void OnCancelBurn();
  void OnEraseDisc();
  // Status and bar; the closing text starts the countdown (every 5 s: OnCountdownTick).
  void ShowBurnProgress(const std::string& text, int64_t a, int64_t b);
  void ShowCopyProgress(uint64_t count);
  void OnCountdownTick();
  bool WorkerRunning() const { return m_worker.joinable() && !m_state.finished; }
  // Ends when the worker has ended (tests).
  bool WaitForWorker(int timeoutMs);

  // The source choices (tests replace them).
  std::function<std::string()> m_pickFolder;
  std::function<std::vector<std::string>()> m_pickFiles;

  disc::DiscMaster m_master;
  std::string m_strSourcePath;  // image source, set before OnInitDialog
  std::string m_strFolderPath;
  std::string m_strVolumeName;
  std::vector<std::string> m_arrFiles;
  SourceKind m_nSourceKind = SourceKind::kImage;
  bool m_bImageSource = false;
  uint64_t m_nBytesTotal = 0;
  ProgressMeter m_copyMeter;  // the staging copy's bytes of m_nBytesTotal
  uint64_t m_nCheckBytes = 0;
  int m_nCountdown = 0;
  bool m_bClosingShown = false;
  std::vector<drives::Drive> m_drives;

  CSortListCtrl* FileList() const { return m_ctlFileList; }
  QComboBox* DriveList() const { return m_cmbDrives; }
  QCheckBox* EjectBox() const { return m_chkEject; }
  QProgressBar* Progress() const { return m_ctlProgress; }
  std::string Status() const;

  // Date column text: "2007-11-20  오후 1:7:9".
  static std::string DateText(int year, int month, int day, int hour, int minute, int second);

 protected:
  void OnOK() override;
  void OnCloseBox() override;

 private:
  void AddSourceRow(const std::string& path);
  void AddFolderSize(const std::string& folder);
  void ClearSource(SourceKind kind);
  void SetBusy(bool busy);
  void StartWorker(std::function<void()> work);
  void OnWorkerEnded(bool burned, bool erase);
  void SetStatus(const std::string& text);

  BurnState m_state;
  std::thread m_worker;
  QTimer m_countdownTimer, m_stepTimer;
  QComboBox* m_cmbDrives;
  CSortListCtrl* m_ctlFileList;
  QProgressBar* m_ctlProgress;
  QLabel* m_lblStatus;
  QCheckBox* m_chkEject;
  QPushButton *m_btnBurn, *m_btnCancel, *m_btnFolder, *m_btnErase, *m_btnFiles;
};

}  // namespace kestrel::platter
