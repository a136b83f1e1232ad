// The compression run: one archive, one writer (formats/archive_writer.h) chosen by the archive
// type, and the one source loop that walks the chosen files and folders, decides what goes in,
// drives the writer, owns pause, stop, progress and the clock, and names in one closing message
// every source that was left out and why. The Qt window (widgets/compress_progress_window) wraps
// it; tests and kdrive run it headless through ICompressHost.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/archive_type.h"
#include "common/run_control.h"
#include "create/source_list.h"
#include "formats/archive_writer.h"
#include "io/progress.h"

// What the compression run needs from whoever shows it. Called on the worker thread; a window
// implementation marshals to the GUI thread itself.
class ICompressHost {
 public:
  virtual ~ICompressHost() = default;
  // Name of the file being packed, and the bar: in per cent, or in the units of the range a
  // worker sets (0 to `maximum`; every run starts at 0 to 100).
  virtual void SetStatus(const std::string& /*fileName*/) {}
  virtual void SetProgressRange(int /*maximum*/) {}
  virtual void SetProgress(int /*percent*/) {}
  virtual int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // The worker has ended: the window may close.
  virtual void RunEnded() {}
};

namespace kestrel::create {

// A question for the user: text, caption, MB_ flags; the ID_ answer.
using MessageAsker = std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;
// An add without a password to an archive that holds encrypted members would store the new files
// open beside them: the user is asked first, whoever writes the add (the run, or kest7z through
// the hand-off). True when the add may go on: nothing is encrypted, or the user said yes.
bool PlainAddAccepted(const std::string& archivePath, const MessageAsker& ask);

}  // namespace kestrel::create

// How a write worker ended. Only Done leaves a new or changed archive behind.
enum class WriteResult { Done, Failed, Stopped };

class CCompressProgressDialog {
 public:
  explicit CCompressProgressDialog(ICompressHost* host);
  virtual ~CCompressProgressDialog();  // stops and joins the worker
  CCompressProgressDialog(const CCompressProgressDialog&) = delete;
  CCompressProgressDialog& operator=(const CCompressProgressDialog&) = delete;

  // --- set by the caller before the run ---
  int m_nArchiveType = kTypeZip;
  bool m_bNewArchive = true;  // false: add to the archive at m_strArchivePath
  int m_nPathMode = 1;        // create::PathMode
  bool m_bMainWindowMode = false;
  std::string m_strBaseFolder;  // where the sources were chosen
  std::string m_strPassword;    // zip only; empty: no encryption
  kestrel::formats::Level m_level = kestrel::formats::Level::Normal;  // as chosen in the window
  std::string m_strArchivePath;
  // The chosen files and folders, in the order they are packed; a folder brings everything
  // below it. An image puts them at its root (stored names are always below the base folder).
  std::vector<std::string> m_arrSources;

  // --- run flags and counters, shared with the window thread ---
  kestrel::RunControl m_run;  // pause, stop and the clock, as the extraction's
  std::atomic<int>& m_bRunning = m_run.running;
  std::atomic<int>& m_bPaused = m_run.paused;
  std::atomic<int> m_bCancelled{0};
  std::atomic<int> m_bWorkerFinished{1};
  std::atomic<int> m_nCurrentSource{0};
  std::atomic<uint64_t> m_nTotalBytes{0};
  std::atomic<uint64_t> m_nDoneBytes{0};
  std::atomic<int> m_nPercent{0};      // the bar's position
  std::atomic<int> m_nProgressMax{100};  // and its end
  ProgressClock& m_clock = m_run.clock;  // ticked by the window's one-second timer

  // The part of the archive path after its last '/': the window's title.
  std::string ArchiveFileName() const;

  // --- window side ---
  void StartWriteWorker();  // runs the worker frame on a thread
  void JoinWorker();
  void RequestStop();           // the stop button and the close box: cancelled, not running
  void SetPaused(bool paused);  // the pause button
  void TickClock();             // the one-second timer
  bool IsWorkerDone() const { return m_bWorkerDone.load(); }
  // Runs the worker frame on the calling thread (headless use).
  WriteResult RunToEnd();
  // How the worker ended (valid once it has).
  WriteResult Result() const { return m_result.load(); }
  // Sources that were chosen but could not be stored, with the reason.
  struct Skipped {
    std::string path, reason;
  };
  const std::vector<Skipped>& SkippedSources() const { return m_skipped; }
  // The sources the archive holds after a run that ended Done; none after any other end.
  std::vector<std::string> StoredSourcePaths() const;
  // What "delete the sources" may remove: the stored sources, once the finished archive has
  // been opened again and lists at least as many members; none otherwise. Never the archive.
  std::vector<std::string> SourcesSafeToDelete() const;

  // Injectable for tests: free bytes of a folder.
  std::function<std::optional<uint64_t>(const std::string&)> m_freeSpaceProbe;

  // Injectable for tests: lists a folder's names (false when it cannot be listed, with the
  // system's reason).
  std::function<bool(const std::string& folder, std::vector<std::string>* names, std::string* why)> m_listFolder;

  // What the source loop found to pack: files and folders with their stored names.
  using SourceFile = kestrel::formats::WriterSource;
  const kestrel::create::SourceList& Files() const { return m_files; }
  // Before a file is packed: the stop and pause checks and the status text. False when the run
  // is being stopped.
  bool BeginSource(size_t file);
  // Counts packed bytes (the bar, throttled to changes of per cent).
  void AddProgress(int64_t bytes);
  // Progress and stop for codecs and libraries: counts, waits while paused, false on a stop.
  kestrel::io::ProgressFn Progress();
  // Waits while paused; false when the run is being stopped.
  bool WaitWhilePaused();
  // A source left out: named in the closing message with the reason; its bytes leave the total.
  void SkipFile(size_t file, const std::string& reason);
  // The writer starts its files over (a rewrite after a failed file): the count goes back to 0.
  void RestartProgress();
  // The status text for a path.
  void ShowCurrentFile(const std::string& path);
  // Messages, through the host.
  int Message(const std::string& text, const std::string& caption, unsigned flags);

 protected:
  // The worker frame: the target, the sources, the free-space test, the writer, the end.
  virtual void WriteThreadProc();

 private:
  bool TargetAccepted();
  bool PlainAddAccepted();
  bool CollectFiles(bool holdsFolders);
  void Walk(const std::string& path, bool holdsFolders, std::vector<std::pair<uint64_t, uint64_t>>& open);
  bool CheckFreeSpace();
  WriteResult RunWriter(kestrel::formats::ArchiveWriter& writer, bool countFiles);
  WriteResult ReportFailure(const kestrel::io::Status& status);
  void ReportSkipped();
  void SetProgressRange(int maximum);
  void SetProgressPosition(int position);

  ICompressHost* m_pHost;
  std::thread m_worker;
  std::atomic<bool> m_bWorkerDone{true};
  std::atomic<WriteResult> m_result{WriteResult::Failed};
  kestrel::create::SourceList m_files;
  std::vector<Skipped> m_skipped;
  std::vector<bool> m_left;  // per file: left out
  // The target as it was found (device and inode): never among the sources.
  std::optional<std::pair<uint64_t, uint64_t>> m_target;
};
