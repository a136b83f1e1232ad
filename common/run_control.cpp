/*
 * Keeps the clock, the percentage and the pause and stop state of a running job. Tick counts one
 * second per call, so it has to be called once a second. RunControl changes its flags under the
 * mutex and then wakes the waiters, whose return value says whether the run may go on.
 */
#include "common/run_control.h"

#include <chrono>
#include <cstdio>

void ProgressClock::Tick(uint64_t doneBytes, uint64_t totalBytes) {
  ++m_nRunSeconds;
  if (++m_nElapsedSeconds > 59) {
    m_nElapsedSeconds = 0;
    if (++m_nElapsedMinutes > 59) {
      m_nElapsedMinutes = 0;
      ++m_nElapsedHours;
    }
  }
  uint64_t estimate = 0;
  if (m_nRunSeconds > 0) {
    // The average since the start, so the estimate is for the whole run, not the rest: 1000 bytes
    // after 10 ticks give 100 a second, and a total of 5000 gives 50 seconds. A rate rounded down
    // to 0 must not become a divisor.
    uint64_t rate = doneBytes / uint64_t(m_nRunSeconds);
    if (rate > 0) estimate = totalBytes / rate;
  }
  if (estimate > 0) {
    m_nEstimateHours = int(estimate / 3600);
    m_nEstimateMinutes = int(estimate % 3600 / 60);
    m_nEstimateSeconds = int(estimate % 60);
  } else {
    m_nEstimateSeconds = 0;
  }
}

static std::string ClockText(int h, int m, int s) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d : %d : %d", h, m, s);
  return buf;
}

std::string ProgressClock::ElapsedText() const { return ClockText(m_nElapsedHours, m_nElapsedMinutes, m_nElapsedSeconds); }
std::string ProgressClock::EstimateText() const {
  return ClockText(m_nEstimateHours, m_nEstimateMinutes, m_nEstimateSeconds);
}

namespace kestrel {

int ProgressMeter::Add(std::atomic<uint64_t>& done, uint64_t total, std::atomic<int>& percent, uint64_t bytes) {
  if (total == 0) return -1;
  const uint64_t now = (done += bytes) * 100 / total;
  // -1 tells the caller there is nothing new to show; 100 is not reported from here either.
  if (now >= 100 || int(now) == percent) return -1;
  percent = int(now);
  return int(now);
}

void RunControl::RequestStop() {
  {
    // Holding the mutex keeps the change from falling between a waiter's test of the flag and its
    // sleep, where the wake-up would be missed.
    std::lock_guard<std::mutex> lock(mutex_);
    running = 0;
  }
  wake_.notify_all();
}

void RunControl::SetPaused(bool pause) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused = pause ? 1 : 0;
  }
  wake_.notify_all();
}

bool RunControl::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A pause waits in steps of at most a second; a stop or resume ends it at once.
  while (paused && running) wake_.wait_for(lock, std::chrono::seconds(1));
  return running != 0;
}

bool RunControl::WaitFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The deadline is fixed once, so wake-ups from a pause or resume do not lengthen the wait; only
  // a stop cuts it short.
  wake_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), [this] { return !running; });
  while (paused && running) wake_.wait_for(lock, std::chrono::seconds(1));
  return running != 0;
}

}  // namespace kestrel
