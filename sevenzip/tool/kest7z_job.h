// The work of the kest7z main dialog without its window: takes the job file, runs the
// extraction or compression job on a worker, keeps the clock, and writes the result file.
// The Qt dialog (CSevenZipMainDialog) is a thin face on this; tests drive it headless.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/kest_job.h"
#include "sevenzip/engine/compress_job.h"
#include "sevenzip/tool/sevenzip_extract_job.h"

inline constexpr const char* kJobFileDamagedText = "작업 파일이 손상되어 작업을 할 수 없습니다.";

class CSevenZipMainJob {
 public:
  // `ui` gets progress, questions and messages (on the worker thread) and RunEnded.
  explicit CSevenZipMainJob(IExtractHost* ui);
  ~CSevenZipMainJob();  // the worker ends first
  CSevenZipMainJob(const CSevenZipMainJob&) = delete;
  CSevenZipMainJob& operator=(const CSevenZipMainJob&) = delete;

  // Start of the dialog: takes (and deletes) the job file and deletes a stale result file.
  // False when there is nothing to run: no job file, or one refused (the user is told).
  bool ReadJobFile();
  // "압축 풀기 - name" or "압축 - name".
  std::string Title() const;

  void StartWorker();
  void RunToEnd();  // the worker's work on the calling thread
  bool IsWorkerDone() const { return m_bWorkerDone; }
  void JoinWorker();

  // The cancel button and the close box: a stop request; the window waits for the worker.
  void Cancel();
  void SetPaused(bool paused);
  bool IsPaused() const;
  bool IsRunning() const;
  // The one-second clock.
  void TickClock();
  std::string ElapsedText() const;
  std::string EstimateText() const;

  // End of the dialog: the result file ("0" only for a cancelled compression that made a new
  // archive) and removal of such an archive's remains.
  void Finish();

  bool m_bExtractMode = true;
  bool m_bHaveJob = false;
  std::atomic<int> m_bCancelled{0};
  std::string m_strTitleName;
  kestrel::KestJob m_job;
  kestrel::sevenzip::CompressJobResult m_compressOutcome;
  bool m_bArchiveExisted = false;  // the compression target was there before the job

  CSevenZipExtractJob& Extraction() { return m_extract; }

 private:
  class CompressHost;
  void CompressWorker();

  IExtractHost* m_ui;
  CSevenZipExtractJob m_extract;
  std::unique_ptr<CompressHost> m_compress;
  std::thread m_worker;
  std::atomic<bool> m_bWorkerDone{false};
};
