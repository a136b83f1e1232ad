// Pause, stop and the one-second clock of a run: the window's thread sets them, the worker reads
// them between steps and waits on them while paused. Knows no window and no format.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// The one-second clock and estimate of a progress dialog.
struct ProgressClock {
  int m_nElapsedHours = 0, m_nElapsedMinutes = 0, m_nElapsedSeconds = 0, m_nRunSeconds = 0;
  int m_nEstimateHours = 0, m_nEstimateMinutes = 0, m_nEstimateSeconds = 0;
  // One tick of the clock with the byte counters of the current archive.
  void Tick(uint64_t doneBytes, uint64_t totalBytes);
  void Reset() { *this = ProgressClock(); }
  std::string ElapsedText() const;   // "h : m : s"
  std::string EstimateText() const;  // expected total duration of the archive at the rate so far
};

namespace kestrel {

// Bytes done of a total as the bar shows them: a whole per cent below 100, told only when it
// changes (the run's end sets 100 itself). The worker adds while the window reads.
class ProgressMeter {
 public:
  // A new total, with `done` of it already behind.
  void Reset(uint64_t total, uint64_t done = 0) {
    total_ = total;
    done_ = done;
    percent_ = 0;
  }
  // Adds `bytes`: the new per cent when it changed, else -1. A total of 0 counts nothing.
  int Add(uint64_t bytes) { return Add(done_, total_, percent_, bytes); }
  // The same rule over counters a dialog keeps as its own fields, which its window and its
  // callers read and set by name (a total lowered for a left-out file, done bytes recounted).
  static int Add(std::atomic<uint64_t>& done, uint64_t total, std::atomic<int>& percent, uint64_t bytes);
  uint64_t Done() const { return done_; }
  uint64_t Total() const { return total_; }
  int Percent() const { return percent_; }

 private:
  std::atomic<uint64_t> total_{0}, done_{0};
  std::atomic<int> percent_{0};
};

class RunControl {
 public:
  std::atomic<int> running{0};
  std::atomic<int> paused{0};
  std::atomic<int> prompting{0};  // a question is open: the clock stands still
  ProgressClock clock;

  // A fresh run: running, not paused.
  void Start() {
    running = 1;
    paused = 0;
  }
  // The stop button and the close box; a paused worker wakes at once.
  void RequestStop();
  void SetPaused(bool pause);
  // Waits while paused; false when the run is being stopped.
  bool WaitWhilePaused();
  // Waits `ms` milliseconds, then while paused; false at once when the run is being stopped.
  bool WaitFor(int ms);
  // Running, after any pause: whether the worker goes on.
  bool GoOn() { return running && WaitWhilePaused(); }
  // The one-second timer: the clock stands still while paused, stopped or asking.
  void Tick(uint64_t doneBytes, uint64_t totalBytes) {
    if (!paused && running && !prompting) clock.Tick(doneBytes, totalBytes);
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace kestrel
