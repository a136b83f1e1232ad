// The extraction job: walks the chosen archives on a worker thread, takes each one's type and
// reader from its reader source, and runs the one member run over it, with pause, stop, progress
// and prompts. The browser's source is the format table; kest7z and the cabinet window fix theirs.
// The Qt progress window wraps it; tests and kdrive run it headless through IExtractHost.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/archive_type.h"
#include "common/run_control.h"
#include "common/wintime.h"
#include "extract/output/extract_host.h"
#include "extract/output/entry_file.h"
#include "extract/output/member_run.h"
#include "formats/archive_reader.h"
#include "platform/fs.h"

// Where a run gets each archive's type and the reader for it.
struct ExtractReaderSource {
  // The archive's type; kTypeNone refuses it as an unsupported format.
  std::function<int(const std::string& name, const std::string& path)> typeOf;
  // The reader of a type; null when this run cannot extract it (refused the same way).
  std::function<std::unique_ptr<kestrel::formats::ArchiveReader>(int type)> make;

  // Every archive typed anew (a name without a known extension settled by content), read by the
  // format table's reader of its type.
  static ExtractReaderSource FormatTable();
  // One type and one reader for every archive of the run.
  static ExtractReaderSource Fixed(int type, std::function<std::unique_ptr<kestrel::formats::ArchiveReader>()> make);
};

class CExtractProgressDialog {
 public:
  explicit CExtractProgressDialog(IExtractHost* host);
  virtual ~CExtractProgressDialog();  // joins the worker
  CExtractProgressDialog(const CExtractProgressDialog&) = delete;
  CExtractProgressDialog& operator=(const CExtractProgressDialog&) = delete;

  // --- set by the caller before the run ---
  std::vector<std::string> m_arrArchiveNames, m_arrArchivePaths, m_arrTargetFolders;
  // The type the caller decided for each archive; an archive past its end is typed by the run.
  std::vector<int> m_arrArchiveTypes;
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

  // --- window side ---
  void StartWorker();                   // timer 1: runs ExtractThreadProc on a thread
  void JoinWorker();
  void RequestStop();                   // the stop button and the close box
  void SetPaused(bool paused);          // the pause button
  void TickClock();                     // the one-second timer
  bool IsWorkerDone() const { return m_bWorkerDone.load(); }
  // Runs the whole list on the calling thread (headless use).
  void RunToEnd();

  // --- the worker: the chosen archives, one after another ---
  void ExtractThreadProc();
  // Where the archives' types and readers come from (the format table unless set).
  void SetReaderSource(ExtractReaderSource source) { m_source = std::move(source); }

  // Free bytes of a folder (injectable for tests); nothing when unknown.
  std::function<std::optional<uint64_t>(const std::string&)> m_freeSpaceProbe;

  // Routines of the entry output frame.
  static std::string NormalizeEntryName(const std::string& name,
                                        kestrel::fs::NameSeparators separators = kestrel::fs::NameSeparators::SlashAndBackslash);
  static std::string FormatEntryDateText(int64_t unixTime);
  bool IsSelected(const std::string& normalizedName) const;

  // The extraction of one archive by type, each the member run over the source's reader for
  // m_nArchiveType (reads m_strArchivePath, m_strTargetFolder and the options).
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
  // The same for whatever m_nArchiveType is.
  int RunDriver();

  // Whole-run results, for callers and tests.
  int ArchivesAttempted() const { return m_nArchivesAttempted; }
  int EntriesWritten() const { return m_nEntriesWritten; }
  bool RunFailed() const { return m_nEntriesFailed > 0 || m_bArchiveFailed; }

 protected:
  // A job that names a folder for every archive refuses one without (never the working folder).
  bool m_bTargetRequired = false;
  // The selection holds for every archive of the run, not only the first.
  bool m_bSelectionForEveryArchive = false;
  // The run's policy from the options; an extractor that differs adds its own after the base's.
  virtual void SetFramePolicy();
  kestrel::output::MemberRunPolicy& FramePolicy() { return m_frame.policy; }

 private:
  // The steps of one archive around the member run.
  void BeginDriver();
  int ExtractWithReader(kestrel::formats::ArchiveReader& reader);
  int ExtractTypeReader();  // the member run over the source's reader for m_nArchiveType
  void EndDriver();
  void SetTotalBytes(uint64_t total);
  void AddProgress(int64_t bytes);
  void MarkEntryFailed(const std::string& entryName, const std::string& reason);
  // The worker's last acts: flags, the folder or file opened, the window told.
  void EndOfRun();
  // An archive no reader takes: the unsupported-format message, and its end like any other.
  void RefuseArchive();
  // Messages with the dialog as owner.
  int Message(const std::string& text, const std::string& caption, unsigned flags);

  IExtractHost* m_pHost;
  ExtractReaderSource m_source = ExtractReaderSource::FormatTable();
  std::thread m_worker;
  std::atomic<bool> m_bWorkerDone{false};
  std::string m_strLastTargetPath;  // the last path written, opened at the end of a silent run
  // The shared run's host: the dialog's counters, marks and messages, and the window's questions.
  class RunHost : public IExtractHost {
   public:
    explicit RunHost(CExtractProgressDialog& dlg) : dlg_(dlg) {}
    void SetStatus(const std::string& fileName) override;
    void SetTotalBytes(uint64_t total) override { dlg_.SetTotalBytes(total); }
    void AddDoneBytes(uint64_t bytes) override { dlg_.AddProgress(int64_t(bytes)); }
    OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override;
    std::string AskPassword(const std::string& entryName) override {
      return dlg_.m_pHost ? dlg_.m_pHost->AskPassword(entryName) : std::string();
    }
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
