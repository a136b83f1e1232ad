// The cabinet extraction dialog's engine: extracts a list of cabinets (and the cabinets they
// continue into) on a worker thread through our FDI layer, with pause, stop, per-file
// progress and the overwrite question. The Qt window wraps it; tests run it headless.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extract/extract_dialog.h"
#include "extract/extract_host.h"
#include "platform/fdi.h"
#include "platform/fs.h"
#include "readers/cab_read_tracker.h"

// One file the library is about to write.
struct CabCopyFileInfo {
  std::string storedName;  // path in the cabinet, UTF-8, separators as stored
  int64_t size = 0;
  uint16_t date = 0, time = 0, attribs = 0;
};

class CCabExtractDialog {
 public:
  explicit CCabExtractDialog(IExtractHost* host);
  ~CCabExtractDialog();  // stops and joins the worker before anything is released
  CCabExtractDialog(const CCabExtractDialog&) = delete;
  CCabExtractDialog& operator=(const CCabExtractDialog&) = delete;

  // --- filled by the caller ---
  std::vector<std::string> m_arrArchiveNames, m_arrArchivePaths, m_arrTargetFolders, m_arrSelectedNames;
  bool m_bOverwriteAll = false, m_bOpenFolder = true, m_bSelectedOnly = false;

  // --- the run ---
  std::atomic<int> m_bRunning{0}, m_bPaused{0}, m_bDone{1}, m_bPrompting{0};
  std::string m_strArchivePath, m_strArchiveName, m_strTargetFolder, m_strStatus;
  std::atomic<int> m_nFileCount{0}, m_nFileCounter{0};
  std::atomic<int> m_nCabinetIndex{0}, m_nCabFilesDone{0}, m_nCabFilesTotal{0};
  ProgressClock m_clock;  // counts files
  std::function<std::optional<uint64_t>(const std::string&)> m_freeSpaceProbe;

  // --- window side ---
  void StartWorker();
  void JoinWorker();
  void RunToEnd();                 // the whole list on the calling thread
  void OnPauseResume();
  void OnStopButton() { RequestStop(); }
  void OnClose() { RequestStop(); }  // the close box stops; it does not close
  // Enter and Escape: they close the dialog only while no worker runs. True when closed.
  bool OnOK();
  bool OnCancel();
  void TickClock();
  bool IsWorkerRunning() const { return m_bWorkerActive.load(); }
  bool IsClosed() const { return m_bClosed; }

  // --- the worker ---
  void CabExtractThreadProc();
  void ExtractOneCabinet();
  // The decision for one file: the path to write, or nothing to skip it.
  std::optional<std::string> DecideOverwrite(const CabCopyFileInfo& info);

  // --- the library wrapper ---
  bool CreateFDIContext();
  bool DestroyFDIContext();
  bool IsCabinet(const std::string& path, kestrel::fdi::FDICABINETINFO* info);
  bool CopyCabinetFiles(const std::string& cabinetPath, const std::string& destFolder, int userValue);
  int GetErrorText(const char** text, int* type);
  kestrel::CCabReadTracker& Tracker() { return m_tracker; }

  static std::string StripLeadingBackslashes(std::string name);

  // Whole-run results.
  int FilesWritten() const { return m_nFilesWritten; }
  bool RunFailed() const { return m_bFailed; }

 private:
  void RequestStop();
  bool WaitWhilePaused();
  intptr_t Notify(kestrel::fdi::FDINOTIFICATIONTYPE type, kestrel::fdi::FDINOTIFICATION& n);
  int Message(const std::string& text, const std::string& caption, unsigned flags);

  IExtractHost* m_pHost;
  std::thread m_worker;
  std::atomic<bool> m_bWorkerActive{false};
  bool m_bClosed = false;
  std::mutex m_waitMutex;
  std::condition_variable m_waitCv;

  const kestrel::fdi::CabinetLibrary* m_pLibrary = nullptr;
  kestrel::fdi::HFDI mh_FDIContext = nullptr;
  kestrel::fdi::ERF m_erf;
  int m_nCopyError = 0;
  std::string m_strNextCabinet;
  std::string m_strDestFolder;
  kestrel::CCabReadTracker m_tracker;
  // Outputs by the handle handed to the library, and their final paths.
  std::map<intptr_t, std::unique_ptr<kestrel::fs::SafeOutputFile>> m_outputs;
  std::string m_strLastTarget;
  int m_nFilesWritten = 0;
  bool m_bFailed = false;
};
