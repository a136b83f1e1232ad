// The extraction run engine: takes a list of archives, decides each one's type, and runs the
// extraction driver of that type on a worker thread, with pause, stop, progress and prompts.
// The Qt progress window wraps it; tests and kdrive run it headless through IExtractHost.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "common/archive_type.h"
#include "common/run_control.h"
#include "common/wintime.h"
#include "extract/output/extract_host.h"
#include "extract/output/entry_file.h"
#include "extract/output/member_run.h"
#include "formats/archive_reader.h"
#include "platform/fs.h"

class CExtractProgressDialog {
 public:
  explicit CExtractProgressDialog(IExtractHost* host);
  virtual ~CExtractProgressDialog();  // joins the worker
  CExtractProgressDialog(const CExtractProgressDialog&) = delete;
  CExtractProgressDialog& operator=(const CExtractProgressDialog&) = delete;

  // --- set by the caller before the run ---
  std::vector<std::string> m_arrArchiveNames, m_arrArchivePaths, m_arrTargetFolders;
  std::vector<std::string> m_arrSelectedNames;  // entry paths, '\' or '/' separated
  bool m_bSilent = false, m_bOverwriteAll = false, m_bOpenFolder = true, m_bSelectedOnly = false;
  bool m_bMainWindowMode = false;
  int m_nArchiveType = kTypeNone;
  int m_nCodePage = 949;

  // --- the archive being extracted ---
  std::string m_strArchivePath, m_strArchiveName, m_strTargetFolder;

  // --- run flags and counters, shared with the window thread ---
  kestrel::RunControl m_run;            // pause, stop and the clock
  std::atomic<int>& m_bRunning = m_run.running;
  std::atomic<int>& m_bPaused = m_run.paused;
  std::atomic<int> m_bDriverDone{1};
  std::atomic<int>& m_bPrompting = m_run.prompting;  // a question is open: the clock stands still
  std::atomic<uint64_t> m_nTotalBytes{0};
  std::atomic<uint64_t> m_nDoneBytes{0};
  std::atomic<int> m_nPercent{0};
  ProgressClock& m_clock = m_run.clock;  // ticked by the window's one-second timer
  std::string m_strStatus;

  // --- window side ---
  void StartWorker();                   // timer 1: runs ExtractThreadProc on a thread
  void JoinWorker();
  void RequestStop();                   // the stop button and the close box
  void SetPaused(bool paused);          // the pause button
  void TickClock();                     // the one-second timer
  bool IsWorkerDone() const { return m_bWorkerDone.load(); }
  // Runs the whole list on the calling thread (headless use).
  void RunToEnd();

  // --- the worker ---
  virtual void ExtractThreadProc();

  // Injectable for tests: free bytes of a folder, and how a pause waits.
  std::function<std::optional<uint64_t>(const std::string&)> m_freeSpaceProbe;

  // --- the frame every extraction driver follows ---
  // Start: running, driver busy, overwrite-all in a silent run.
  void BeginDriver();
  // Sets the counters for the archive's file entries (the bar goes to 0).
  void SetTotalBytes(uint64_t total);
  // Free space of the target against the bytes to write; shows the disk-full message when short.
  bool CheckFreeSpace();
  // Waits while paused; false when the run is being stopped.
  bool WaitWhilePaused();
  // Steps before writing one entry: stop/pause check, name checks, selection, the written path,
  // the overwrite question, folder creation. Returns the path to write, or nothing when the entry
  // is passed over (its size then counts as done). A folder entry is created here and also
  // returns nothing. `*stop` is set when the run must end (stop, cancel at the prompt).
  std::optional<std::string> PrepareEntry(const ExtractEntry& entry, bool* stop);
  // Writes one file entry through a safe output file: `produce` writes the data into the sink and
  // returns false on a data failure. The file is renamed into place only when complete; its time
  // is set from the entry. Returns false when the entry failed (nothing left behind).
  bool WriteEntry(const std::string& targetPath, const ExtractEntry& entry,
                  const std::function<bool(kestrel::io::ByteSink&)>& produce);
  // The one member loop: opens the archive with the reader, runs the frame over its members and
  // reports damaged data, unsupported members and a wrong password once each.
  int ExtractWithReader(kestrel::formats::ArchiveReader& reader);
  // A member passed over (not selected, not replaced, refused): its size counts as done.
  void PassOver(uint64_t size) { m_frame.PassOver(size); }
  // End of an archive: counters, clock and selection reset; the bar to 100 unless paused.
  void EndDriver();
  void AddProgress(int64_t bytes);
  // The archive's password, asked once per archive at its first encrypted entry.
  std::string GetArchivePassword(const std::string& entryName);
  bool PasswordAsked() const { return m_bPasswordAsked; }
  // The last path written, for the silent run that opens it at the end.
  const std::string& LastTargetPath() const { return m_strLastTargetPath; }
  IExtractHost* Host() const { return m_pHost; }
  // Messages shown by drivers, with the dialog as owner.
  int Message(const std::string& text, const std::string& caption, unsigned flags);

  // Routines of the entry output frame.
  static std::string StripLeadingBackslashes(std::string name);
  static std::string NormalizeEntryName(const std::string& name,
                                        kestrel::fs::NameSeparators separators = kestrel::fs::NameSeparators::SlashAndBackslash);
  static std::string CleanTargetPath(const std::string& path);
  static std::string FormatEntryDateText(int64_t unixTime);
  static bool SetEntryFileTime(const std::string& path, int64_t unixTime);
  bool IsSelected(const std::string& normalizedName) const;

  // Extraction drivers, one per archive type, called by the worker through RunDriver. Each reads
  // m_strArchivePath, m_strTargetFolder, m_nArchiveType and the options, runs the member loop over
  // the format table's reader for the type, and reports only through the flags, counters and messages.
  int ExtractZip();
  int ExtractRar();
  int ExtractTar();
  int ExtractTgz();
  int ExtractBz2();
  int ExtractTarZ();
  int ExtractGz();
  int ExtractZ();
  int ExtractZoo();
  int ExtractAlz();
  int ExtractLzh();
  int ExtractArj();
  int ExtractRpm();
  int ExtractIsoImage();
  // The driver of m_nArchiveType.
  int RunDriver();

  // Tests replace the driver of a type with their own.
  void SetDriverForTest(int type, std::function<int(CExtractProgressDialog&)> driver);

  // Whole-run results, for callers and tests.
  int ArchivesAttempted() const { return m_nArchivesAttempted; }
  int EntriesWritten() const { return m_nEntriesWritten; }
  int EntriesFailed() const { return m_nEntriesFailed; }
  bool RunFailed() const { return m_nEntriesFailed > 0 || m_bArchiveFailed; }
  // A driver marks its archive failed (unreadable, damaged data) so the run is not reported a success.
  void MarkArchiveFailed() { m_bArchiveFailed = true; }
  void MarkEntryFailed(const std::string& entryName, const std::string& reason);
  // An entry's write found no room on the disk (said once, as the disk-full message).
  bool DiskFullMet() const { return m_frame.DiskFullMet(); }
  // A link member written as a file holding its target; the archive's end names them all once.
  void NoteLinkWritten(const std::string& entryName) { m_frame.NoteLink(entryName); }
  void ReportLinksWritten() { m_frame.ReportLinks(m_strArchiveName); }

 protected:
  // The worker's last acts: flags, the folder or file opened, the window told.
  void EndOfRun();
  // An archive no driver takes: the unsupported-format message, and its end like any other.
  void RefuseArchive();
  // A new archive of the run: its password is asked anew, and it counts as attempted.
  void BeginArchive() {
    m_strPassword.clear();
    m_bPasswordAsked = false;
    ++m_nArchivesAttempted;
  }
  // The run's policy from the options; an extractor that differs adds its own after the base's.
  virtual void SetFramePolicy();
  kestrel::output::MemberRunPolicy& FramePolicy() { return m_frame.policy; }

 private:

  IExtractHost* m_pHost;
  std::vector<std::pair<int, std::function<int(CExtractProgressDialog&)>>> m_testDrivers;
  std::thread m_worker;
  std::atomic<bool> m_bWorkerDone{false};
  std::string m_strPassword;
  bool m_bPasswordAsked = false;
  std::string m_strLastTargetPath;
  int ExtractTypeReader();  // the member loop over the format table's reader for m_nArchiveType
  // The shared run's host: the dialog's counters, marks and messages, and the window's questions.
  class RunHost : public IExtractHost {
   public:
    explicit RunHost(CExtractProgressDialog& dlg) : dlg_(dlg) {}
    void SetStatus(const std::string& fileName) override;
    void SetTotalBytes(uint64_t total) override { dlg_.SetTotalBytes(total); }
    void AddDoneBytes(uint64_t bytes) override { dlg_.AddProgress(int64_t(bytes)); }
    OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override;
    std::string AskPassword(const std::string& entryName) override { return dlg_.GetArchivePassword(entryName); }
    int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override {
      return dlg_.Message(text, caption, flags);
    }
    void ReportSkipped(const std::string& entryName, const std::string& reason) override {
      dlg_.MarkEntryFailed(entryName, reason);
    }

   private:
    CExtractProgressDialog& dlg_;
  };
  RunHost m_runHost{*this};
  // The member loop and the entry steps; its target's folders are opened without following links.
  kestrel::output::MemberRun m_frame{m_runHost, m_run};
  int m_nArchivesAttempted = 0;
  int m_nEntriesWritten = 0;
  int m_nEntriesFailed = 0;
  bool m_bArchiveFailed = false;
};
