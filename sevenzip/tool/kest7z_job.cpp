/*
 * Runs one extraction or compression job taken from the job file, keeping the user interface
 * behind IExtractHost. ReadJobFile fills the job and picks the mode, StartWorker or RunToEnd does
 * the work, and Finish reports it once the worker has ended. Pause, stop and clock calls come from
 * the window's side while the worker runs, and reach it through the run controls and the atomic
 * flags.
 */
#include "sevenzip/tool/kest7z_job.h"

#include <unistd.h>

#include "platform/fs.h"
#include "platform/message.h"

using namespace kestrel;

namespace {

// Cuts at either kind of slash: /tmp/a.7z gives a.7z. A path whose only separator is its first
// character comes back whole.
std::string AfterLastSeparator(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos || cut == 0 ? path : path.substr(cut + 1);
}

}  // namespace

// The writer's view of the job: the run's pause and stop, byte progress into the window's bar.
class CSevenZipMainJob::CompressHost {
 public:
  explicit CompressHost(IExtractHost* ui) : m_ui(ui) { run.Start(); }
  RunControl run;
  ProgressMeter meter;

  // The writer's progress: the bar moves, a pause waits here, a stop says no.
  bool Progress(uint64_t bytes) {
    int percent = meter.Add(bytes);
    // A negative percent is not passed on to the bar.
    if (percent >= 0 && m_ui) m_ui->SetProgress(percent);
    return run.WaitWhilePaused();
  }

 private:
  IExtractHost* m_ui;
};

CSevenZipMainJob::CSevenZipMainJob(IExtractHost* ui)
    : m_ui(ui), m_extract(ui), m_compress(std::make_unique<CompressHost>(ui)) {}

CSevenZipMainJob::~CSevenZipMainJob() {
  // The stop request comes first so that the join need not wait for the whole job; destroying a
  // std::thread that is still joinable would end the program.
  Cancel();
  JoinWorker();
}

bool CSevenZipMainJob::ReadJobFile() {
  std::string why;
  std::optional<KestJob> job = TakeKestJobFile(&why);
  // Whatever this run reports must be its own.
  DeleteKestResultFile();
  if (!job) {
    // An empty reason means there was simply no job, which passes without a message.
    if (!why.empty() && m_ui) m_ui->ShowMessage(kJobFileDamagedText, kErrorCaption, MB_ICONERROR);
    return false;
  }
  m_job = std::move(*job);
  m_bHaveJob = true;
  m_extract.control.running = 1;  // a cancel from now on is a stop request for the worker
  m_bExtractMode = m_job.extract;
  if (m_bExtractMode) {
    m_strTitleName = m_job.archives.empty() ? std::string() : m_job.archives[0].displayName;
    for (const auto& a : m_job.archives) {
      m_extract.m_arrArchiveNames.push_back(a.displayName);
      m_extract.m_arrArchivePaths.push_back(a.archivePath);
      m_extract.m_arrTargetFolders.push_back(a.targetFolder);
    }
    m_extract.m_bOpenFolder = m_job.openFolder;
    m_extract.m_bOverwriteAll = m_job.overwriteAll;
    m_extract.m_bSelectedOnly = m_job.selectedOnly;
    m_extract.m_arrSelectedNames = m_job.selectedNames;
  } else {
    m_strTitleName = AfterLastSeparator(m_job.archivePath);
    // Must be noted before the worker runs, because afterwards the job's own archive would be
    // there too. Finish decides by this flag whether the file may be deleted.
    m_bArchiveExisted = !m_job.archivePath.empty() && fs::Exists(m_job.archivePath);
  }
  return true;
}

std::string CSevenZipMainJob::Title() const {
  return (m_bExtractMode ? "압축 풀기 - " : "압축 - ") + m_strTitleName;
}

void CSevenZipMainJob::StartWorker() {
  // Cleared before the thread exists; done later, it could wipe out the mark of a worker that had
  // already finished.
  m_bWorkerDone = false;
  if (m_bExtractMode) {
    m_worker = std::thread([this] {
      // A cancel that beat the worker skips the extraction, but RunEnded must still be sent, since
      // the window closes on it.
      if (!m_bCancelled) m_extract.Run();
      else if (m_ui) m_ui->RunEnded();
      m_bWorkerDone = true;
    });
  } else {
    m_worker = std::thread([this] { CompressWorker(); });
  }
}

void CSevenZipMainJob::RunToEnd() {
  m_bWorkerDone = false;
  if (m_bExtractMode) {
    m_extract.RunToEnd();
    m_bWorkerDone = true;
  } else {
    CompressWorker();
  }
}

void CSevenZipMainJob::JoinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

void CSevenZipMainJob::CompressWorker() {
  if (m_ui) m_ui->ShowDialog();
  if (!m_bCancelled) {
    sevenzip::CompressJob job;
    job.archivePath = m_job.archivePath;
    job.baseFolder = m_job.baseFolder;
    job.password = m_job.password;
    job.files = m_job.files;
    // Progress is measured against the classified total, so the meter has to be reset before the
    // first bytes are reported.
    m_compress->meter.Reset(sevenzip::ClassifyFiles(job.files).totalBytes);
    m_compressOutcome =
        sevenzip::RunCompressJob(job, [this](uint64_t bytes) { return m_compress->Progress(bytes); });
    // A stop that came too late for the writer to notice still counts as a cancel.
    if (m_bCancelled || !m_compress->run.running) m_compressOutcome.cancelled = true;
    if (!m_compress->run.paused && m_compress->run.running && m_ui) m_ui->SetProgress(100);
  }
  // The state is settled before RunEnded goes out, because the window answers it by joining this
  // thread and calling Finish. A cancelled job takes this way out too.
  m_compress->run.running = 0;
  m_bWorkerDone = true;
  if (m_ui) m_ui->RunEnded();
}

// Both runs get the request, so the mode need not be known. The flag covers the time before the
// worker has started, when it is checked instead of the run controls.
void CSevenZipMainJob::Cancel() {
  m_bCancelled = 1;
  m_extract.RequestStop();
  m_compress->run.RequestStop();
}

void CSevenZipMainJob::SetPaused(bool paused) {
  m_extract.SetPaused(paused);
  m_compress->run.SetPaused(paused);
}

bool CSevenZipMainJob::IsPaused() const { return m_bExtractMode ? m_extract.control.paused != 0 : m_compress->run.paused != 0; }

bool CSevenZipMainJob::IsRunning() const {
  return m_bExtractMode ? m_extract.control.running != 0 : m_compress->run.running != 0;
}

void CSevenZipMainJob::TickClock() {
  if (m_bExtractMode) {
    m_extract.Tick();
    return;
  }
  m_compress->run.Tick(m_compress->meter.Done(), m_compress->meter.Total());
}

std::string CSevenZipMainJob::ElapsedText() const {
  return (m_bExtractMode ? m_extract.control.clock : m_compress->run.clock).ElapsedText();
}

std::string CSevenZipMainJob::EstimateText() const {
  return (m_bExtractMode ? m_extract.control.clock : m_compress->run.clock).EstimateText();
}

// Call only after the worker has ended, as it may still be writing to the path removed here.
// Extractions, and runs that never got a job, report no cancel and delete nothing.
void CSevenZipMainJob::Finish() {
  const bool compressionCancelled = m_bHaveJob && !m_bExtractMode && m_bCancelled;
  // The main program deletes the archive on "0": only right when this job made it. An archive
  // that was there before keeps its earlier entries (the writer replaces it only when whole).
  const bool reportCancelled = compressionCancelled && !m_bArchiveExisted;
  if (reportCancelled && !m_job.archivePath.empty()) ::unlink(m_job.archivePath.c_str());
  WriteKestResultFile(reportCancelled);
}
