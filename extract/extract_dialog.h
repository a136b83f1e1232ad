// The extraction dialog: the fields its caller fills before the run (the request), the window's
// side of the run (start, pause, stop, the clock) and the extraction entries by type, each handing
// to the one extraction job it owns. The Qt progress window wraps it; tests and kdrive run it
// headless through IExtractHost.
#pragma once
#include <atomic>
#include <cstdint>

#include "extract/extract_job.h"

class CExtractProgressDialog : public ExtractJobRequest {
  // First: the references below are to its members.
  ExtractJob m_job;

 public:
  explicit CExtractProgressDialog(IExtractHost* host) : m_job(*this, host) {}
  virtual ~CExtractProgressDialog() = default;  // the job joins its worker
  CExtractProgressDialog(const CExtractProgressDialog&) = delete;
  CExtractProgressDialog& operator=(const CExtractProgressDialog&) = delete;

  // --- the run's flags and counters, shared with the window thread (the job's) ---
  std::atomic<int>& m_bRunning = m_job.control.running;
  std::atomic<int>& m_bPaused = m_job.control.paused;
  std::atomic<uint64_t>& m_nTotalBytes = m_job.totalBytes;
  std::atomic<uint64_t>& m_nDoneBytes = m_job.doneBytes;
  ProgressClock& m_clock = m_job.control.clock;  // ticked by the window's one-second timer
  // Free bytes of a folder (injectable for tests); nothing when unknown.
  std::function<std::optional<uint64_t>(const std::string&)>& m_freeSpaceProbe = m_job.freeSpaceProbe;

  // --- window side ---
  void StartWorker() { m_job.Start(); }  // timer 1: runs ExtractThreadProc on a thread
  void JoinWorker() { m_job.Join(); }
  void RequestStop() { m_job.RequestStop(); }       // the stop button and the close box
  void SetPaused(bool paused) { m_job.SetPaused(paused); }  // the pause button
  void TickClock() { m_job.Tick(); }                // the one-second timer
  bool IsWorkerDone() const { return m_job.IsDone(); }
  // Runs the whole list on the calling thread (headless use).
  void RunToEnd() { m_job.RunToEnd(); }

  // The worker: the chosen archives, one after another.
  void ExtractThreadProc() { m_job.Run(); }
  // Where the archives' types and readers come from (the format table unless set).
  void SetReaderSource(ExtractReaderSource source) { m_job.SetReaderSource(std::move(source)); }

  // The extraction of the current archive by type, each the job's member run over the source's
  // reader for m_nArchiveType.
  int ExtractZip() { return m_job.ExtractCurrent(); }
  int ExtractRar() { return m_job.ExtractCurrent(); }
  int ExtractTar() { return m_job.ExtractCurrent(); }
  int ExtractTgz() { return m_job.ExtractCurrent(); }
  int ExtractBz2() { return m_job.ExtractCurrent(); }
  int ExtractTarZ() { return m_job.ExtractCurrent(); }
  int ExtractGz() { return m_job.ExtractCurrent(); }
  int ExtractZ() { return m_job.ExtractCurrent(); }
  int ExtractZoo() { return m_job.ExtractCurrent(); }
  int ExtractAlz() { return m_job.ExtractCurrent(); }
  int ExtractLzh() { return m_job.ExtractCurrent(); }
  int ExtractArj() { return m_job.ExtractCurrent(); }
  int ExtractRpm() { return m_job.ExtractCurrent(); }
  int ExtractIsoImage() { return m_job.ExtractCurrent(); }

  // The job itself: its results, and what a headless caller drives directly.
  ExtractJob& Job() { return m_job; }
};
