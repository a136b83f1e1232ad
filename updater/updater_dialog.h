// The kestupd window: which file is being fetched, its size, a progress bar and the stop button.
// It fetches the list and the signed hash list on a worker, finds the version block of the
// installed version, downloads every file of it on a worker, verifies each against the signed
// hash list, and only then puts them all in place.
#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/kdialog.h"
#include "updater/download_worker.h"
#include "updater/file_replace.h"
#include "updater/update_list.h"
#include "updater/updater_settings.h"

class QLabel;
class QProgressBar;
class QPushButton;

// Texts of the window and of its failures.
inline constexpr const char* kUpdaterCaption = "케스트렐 업데이트";
inline constexpr const char* kStopQuestionText = "Would do you stop update?";
inline constexpr const char* kStopQuestionCaption = "Stop";
inline constexpr const char* kApplyingText = "시스템에 적용중입니다...";
inline constexpr const char* kRootRefusedText = "관리자(root) 권한으로는 업데이트를 실행할 수 없습니다.";
inline constexpr const char* kNoServerText = "업데이트 서버 주소가 설정되지 않았습니다.";
inline constexpr const char* kListFailedText = "업데이트 목록을 받을 수 없습니다.";
inline constexpr const char* kSignatureFailedText = "업데이트 목록의 서명을 확인할 수 없습니다.";
inline constexpr const char* kOldListText = "업데이트 목록이 설치된 버전보다 오래되었습니다.";
inline constexpr const char* kAlreadyRunningText = "업데이트가 이미 실행 중입니다.";
inline constexpr const char* kBadNameText = "업데이트 목록에 잘못된 파일 이름이 있습니다.";
inline constexpr const char* kDownloadFailedText = "업데이트 파일을 받을 수 없습니다.";
inline constexpr const char* kFileCorruptText = "업데이트 파일이 손상되었습니다.";
inline constexpr const char* kApplyFailedText = "업데이트 파일을 적용할 수 없습니다.";

class CUpdaterDialog : public kestrel::gui::KDialog, public kestrel::updater::IDownloadHost {
  Q_OBJECT
 public:
  // `programFolder`: the folder whose files are updated, ending with '/'.
  explicit CUpdaterDialog(const std::string& programFolder, QWidget* parent = nullptr);
  ~CUpdaterDialog() override;

  // Runs the update and returns when the window has closed: IDOK when the installed files are
  // current (updated now, or nothing to do), IDCANCEL otherwise.
  int DoModal();

  // Steps of the run, public so tests can drive them.
  void OnInitDialog();
  void OnTimer(int id);
  // The stop button, and the close box while a download runs.
  void OnStopUpdate();

  enum class Outcome { Running, NotNeeded, Updated, Failed, Stopped, Refused, AlreadyRunning };
  Outcome GetOutcome() const { return m_outcome; }
  bool Ended() const { return m_bEnded; }
  bool WorkerRunning() const { return m_worker.joinable(); }

  // Replaceable in tests: how questions and messages are shown (unset: the process's message
  // handler), how the pacing waits, the user id of the root check and the Windows version code
  // (the shipped build takes the real ones; only the test build reads them from the environment).
  std::function<int(const std::string&, const std::string&, unsigned)> m_showMessage;
  std::function<void(int ms)> m_sleep;
  unsigned m_uid;
  int m_osVersionCode;
  // Runs without a person end after a failure instead of staying open.
  bool m_bCloseOnFailure = false;

  // The design's members.
  bool m_bWin9xMode = false;
  std::string m_strInstalledVersion, m_strNewestVersion;
  bool m_bUpdating = false;
  std::string m_strProgramFolder;
  size_t m_nLineIndex = 0;  // next file of the block
  std::string m_strCurrentFile;
  int64_t m_nFileSize = 0;

  QLabel* StatusText() const { return m_pStatus; }
  QProgressBar* ProgressBar() const { return m_pProgress; }
  QPushButton* StopButton() const { return m_pStop; }

  // IDownloadHost, called on the worker thread.
  void OnDownloadProgress(const kestrel::updater::DownloadProgressReport* report) override;
  void OnDownloadPacing(const kestrel::updater::PacingReport& report) override;
  void OnDownloadDone() override;

 protected:
  // The close box: the stop question while a download runs, else the window just closes.
  void OnCloseBox() override;

 private:
  void HandleDownloadProgress(uint64_t maximum);
  void HandleDownloadPacing(const kestrel::updater::PacingReport& report);
  void HandleDownloadDone();
  // The program folder's run lock; false when the run ends here (another holds it, or it failed).
  bool TakeRunLock();
  void ReleaseRunLock();
  void RunListUpdate();
  void HandleListFetched();
  bool CheckManifest(const std::string& manifest, const std::string& signature);
  void UseList();
  void StartDownload(const std::string& name);
  void StartNextDownload();
  bool VerifyStaged(const std::string& block, const std::string& name, const std::string& path);
  void ApplyUpdate();
  void FinalPhase();
  void RefreshWin9xFiles();
  void Fail(const char* text, const std::string& detail);
  void StopWorker();
  void EndDialog(int result);
  int Ask(const std::string& text, const std::string& caption, unsigned flags);
  void Sleep(int ms);
  void Refresh();

  kestrel::updater::ServerSettings m_settings;
  kestrel::updater::DownloadControl m_control;
  kestrel::updater::DownloadJob m_job;
  kestrel::updater::ListJob m_listJob;
  bool m_bListPending = false;  // the worker fetches the list and the hash list
  std::string m_strList;        // update.lst as it arrived
  std::thread m_worker;
  std::atomic<uint64_t> m_lastMaximum{0};
  std::vector<std::string> m_files;  // the block's file lines
  std::string m_strBlock;            // its header, as the hash list names it
  std::string m_strStagedList;       // update.lst, kept in the staging folder until it is put in place
  std::optional<kestrel::updater::Manifest> m_manifest;
  std::unique_ptr<kestrel::updater::StagingFolder> m_staging;
  std::vector<kestrel::updater::Replacement> m_staged;
  Outcome m_outcome = Outcome::Running;
  bool m_bAsking = false, m_bDonePending = false, m_bEnded = false;
  int m_nLockFd = -1;
  int m_nResult = 2;

  QLabel *m_pFileLabel, *m_pFileName, *m_pSizeLabel, *m_pByteText, *m_pStatus;
  QProgressBar* m_pProgress;
  QPushButton* m_pStop;
};
