// The extraction job: walks the chosen archives on a worker thread (or the caller's), takes each
// one's type and reader from its reader source, and runs the one member run over it, with pause,
// stop, progress and prompts through an IExtractHost. The browser's source is the format table;
// kest7z and the cabinet window fix theirs. Windows and the test driver only fill the request and
// drive the job.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/archive_type.h"
#include "common/run_control.h"
#include "extract/output/extract_host.h"
#include "extract/output/member_run.h"
#include "formats/archive_reader.h"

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

// What the caller chose before the run, one element per archive in the same order, and the
// archive the job is on. The extraction dialog's fields.
struct ExtractJobRequest {
  std::vector<std::string> m_arrArchiveNames, m_arrArchivePaths, m_arrTargetFolders;
  // The type the caller decided for each archive; an archive past its end is typed by the job.
  std::vector<int> m_arrArchiveTypes;
  std::vector<std::string> m_arrSelectedNames;  // entry paths, '\' or '/' separated
  bool m_bSilent = false, m_bOverwriteAll = false, m_bOpenFolder = true, m_bSelectedOnly = false;
  bool m_bMainWindowMode = false;
  int m_nArchiveType = kTypeNone;
  int m_nCodePage = 949;

  // The archive being extracted.
  std::string m_strArchivePath, m_strArchiveName, m_strTargetFolder;
};

class ExtractJob {
 public:
  // Reads and updates `request` as it goes; both it and `host` (may be null) outlive the job.
  ExtractJob(ExtractJobRequest& request, IExtractHost* host);
  ~ExtractJob();  // stops and joins the worker
  ExtractJob(const ExtractJob&) = delete;
  ExtractJob& operator=(const ExtractJob&) = delete;

  // --- driving the run ---
  void Start();        // the whole list on a worker thread
  void Join();
  void RequestStop();  // the stop button and the close box
  void SetPaused(bool paused);
  void Tick();         // the one-second clock
  bool IsDone() const { return done_.load(); }
  void RunToEnd();     // the whole list on the calling thread

  // The chosen archives, one after another (the worker's body).
  void Run();
  // The current archive of the request, through the source's reader for its type: 1 when the
  // member run started, 0 when no reader takes it or the archive did not open.
  int ExtractCurrent();

  // --- how this job runs ---
  // Where the archives' types and readers come from (the format table unless set).
  void SetReaderSource(ExtractReaderSource source) { source_ = std::move(source); }
  // A job that names a folder for every archive refuses one without (never the working folder).
  bool targetRequired = false;
  // The selection holds for every archive of the run, not only the first.
  bool selectionForEveryArchive = false;
  // A job's own ways, added to the run's policy after the options' for every archive.
  std::function<void(kestrel::output::MemberRunPolicy& policy, const ExtractJobRequest& request)> adjustPolicy;
  // Free bytes of a folder (injectable for tests); nothing when unknown.
  std::function<std::optional<uint64_t>(const std::string&)> freeSpaceProbe;

  // --- the run's state, shared with a window's thread ---
  kestrel::RunControl control;  // pause, stop and the clock
  std::atomic<uint64_t> totalBytes{0}, doneBytes{0};  // of the current archive
  std::atomic<int> percent{0};

  // --- whole-run results ---
  int ArchivesAttempted() const { return archivesAttempted_; }
  int EntriesWritten() const { return entriesWritten_; }
  bool RunFailed() const { return entriesFailed_ > 0 || archiveFailed_; }

 private:
  // The steps of one archive around the member run.
  int ExtractWithReader(kestrel::formats::ArchiveReader& reader);
  void BeginArchive();
  void SetPolicy();
  void EndArchive();
  bool IsSelected(const std::string& name) const;
  // An archive no reader takes: the unsupported-format message, and its end like any other.
  void RefuseArchive();
  // The worker's last acts: flags, the folder or file opened, the host told.
  void EndOfRun();
  void SetTotalBytes(uint64_t total);
  void AddProgress(uint64_t bytes);
  void MarkEntryFailed(const std::string& entryName, const std::string& reason);
  int Message(const std::string& text, const std::string& caption, unsigned flags);

  // The member run's host: the job's counters, marks and messages, and the host's questions.
  class RunHost : public IExtractHost {
   public:
    explicit RunHost(ExtractJob& job) : job_(job) {}
    void SetStatus(const std::string& fileName) override;
    void SetTotalBytes(uint64_t total) override { job_.SetTotalBytes(total); }
    void AddDoneBytes(uint64_t bytes) override { job_.AddProgress(bytes); }
    OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override;
    std::string AskPassword(const std::string& entryName) override;
    int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override {
      return job_.Message(text, caption, flags);
    }
    void ReportSkipped(const std::string& entryName, const std::string& reason) override {
      job_.MarkEntryFailed(entryName, reason);
    }

   private:
    ExtractJob& job_;
  };

  ExtractJobRequest& req_;
  IExtractHost* host_;
  ExtractReaderSource source_ = ExtractReaderSource::FormatTable();
  std::thread worker_;
  std::atomic<bool> done_{false};
  std::string lastTargetPath_;  // the last path written, opened at the end of a silent run
  RunHost runHost_{*this};
  // The member loop and the entry steps; its target's folders are opened without following links.
  kestrel::output::MemberRun frame_{runHost_, control};
  int archivesAttempted_ = 0;
  int entriesWritten_ = 0;
  int entriesFailed_ = 0;
  bool archiveFailed_ = false;
};
