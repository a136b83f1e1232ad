// "ISO 파일 만들기": copies the disc in a CD/DVD drive into an .iso file, by default the disc's
// label under Documents/Kestrel. The copy runs on a worker with the tray locked.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/run_control.h"
#include "platform/gui/kdialog.h"
#include "platform/volume_device.h"

class CBrowseEditCtrl;
class QComboBox;
class QProgressBar;
class QPushButton;

namespace kestrel::platter {

// The message when no disc is in the chosen drive.
inline constexpr const char* kInsertDiscText = "시디를 드라이브에 삽입하시기 바랍니다.";
// The message when the disc cannot be read to its end.
inline constexpr const char* kDiscReadFailedText = "시디를 읽는 중 오류가 발생했습니다.";

class CMakeIsoDialog : public gui::KDialog {
  Q_OBJECT

 public:
  explicit CMakeIsoDialog(QWidget* parent = nullptr);
  ~CMakeIsoDialog() override;  // the worker has ended before anything is freed

  // Filled by the frame: the real CD/DVD drives ("E:").
  std::vector<std::string> m_arrDriveLetters;
  // Read by the frame: clear when m_strOutputPath names a new image.
  std::atomic<bool> m_bCancelled{true};
  std::string m_strOutputPath;

  struct DriveEntry {
    char letter = 0;
    std::string name;     // display name
    std::string backing;  // the device (or the file standing for the disc)
  };
  std::vector<DriveEntry> m_driveTable;  // at most five
  char m_chDrive = 0;

  // Injectable: the user's Documents folder (default: the desktop's), and a hook that sees the
  // opened volume before the copy (tests inject a read fault).
  std::string m_strDocumentsFolder;
  std::function<void(drives::VolumeDevice&)> m_prepareVolume;

  int DoModal();
  void OnStartCopy();
  void OnCancelCopy();
  void OnOutputPicked();
  bool IsCopying() const { return m_copyRun.running != 0; }

  QComboBox* DriveList() const { return m_pDrives; }
  CBrowseEditCtrl* Browse() const { return m_pBrowse; }
  QProgressBar* Progress() const { return m_pProgress; }
  QPushButton* OkButton() const { return m_pOk; }

 signals:
  void progressChanged(int done, int count);
  void copyEnded();

 protected:
  void OnCloseBox() override { OnCancelCopy(); }

 private:
  void OnInitDialog();
  void FillCdDriveTable();
  std::string KestrelFolder() const;
  const DriveEntry* ChosenDrive() const;
  // The output proposed from the chosen drive's label; it follows the drive until edited.
  void ProposeOutputFor(const DriveEntry& drive);
  std::string m_strProposedPath;
  void CopyDiscThreadProc(std::string backing, std::string output);

  QComboBox* m_pDrives;
  CBrowseEditCtrl* m_pBrowse;
  QProgressBar* m_pProgress;
  QPushButton *m_pOk, *m_pCancel;
  std::thread m_worker;
  RunControl m_copyRun;
  std::atomic<bool> m_bWorkerDone{true};
};

}  // namespace kestrel::platter
