// One update file fetched on its own thread: the job the dialog hands over, the stop and pause
// the two share, and the transfer callback that reports progress and ends the transfer on a stop.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/run_control.h"
#include "platform/net/url_download.h"

namespace kestrel::updater {

// Stands in for the abort event: the run's own control, armed from the start. The pause replaces
// suspending the thread, which could stop it inside the transfer library or the allocator while it
// holds a lock; a stop ends the transfer at its next callback (at least once a second), paused or not.
class DownloadControl : public RunControl {
 public:
  DownloadControl() { Start(); }
  // Before each download: neither stopped nor paused.
  void Reset() { Start(); }
  void Abort() { RequestStop(); }
};

struct DownloadProgressReport {
  uint64_t progress = 0;  // bytes so far
  uint64_t maximum = 0;   // expected size; 0 when the server gives none
};

// One step of the progress bar's pacing after a complete download: `done` of `size` bytes shown,
// the bar at `position` of `count`.
struct PacingReport {
  int64_t done = 0, size = 0, position = 0, count = 0;
};

// The dialog side of a download; both calls come from the worker thread.
class IDownloadHost {
 public:
  virtual ~IDownloadHost() = default;
  // Null when the transfer is about to end on a stop.
  virtual void OnDownloadProgress(const DownloadProgressReport* report) = 0;
  // Each step of the pacing, the last one showing the whole size.
  virtual void OnDownloadPacing(const PacingReport& /*report*/) {}
  // Always the worker's last call, failed and stopped downloads included.
  virtual void OnDownloadDone() = 0;
};

struct DownloadJob {
  IDownloadHost* host = nullptr;
  DownloadControl* control = nullptr;
  std::string url;
  // Where the worker puts the file; it becomes the cache path when the download succeeded.
  std::string cacheTarget;
  net::DownloadOptions options;  // maxBytes caps the file
  // Filled by the worker before OnDownloadDone: the complete file, or empty on failure.
  std::string cachePath;
  net::DownloadResult result;
  // Pace the progress bar over the announced size once the file is complete; a failed download
  // is never paced. `sleep` replaces the pacing's waits (tests); a stop ends them at once.
  bool pace = false;
  std::function<void(int ms)> sleep;
  uint64_t announced = 0;  // filled by the worker: the size the server gave first, or 0
};

// The transfer callback: progress to the host, then a pause wait, then the stop check.
class CDownloadStatusCallback {
 public:
  CDownloadStatusCallback(IDownloadHost* host, DownloadControl* control) : m_pHost(host), m_pControl(control) {}
  // False ends the transfer.
  bool OnProgress(uint64_t progress, uint64_t maximum);

 private:
  IDownloadHost* m_pHost;
  DownloadControl* m_pControl;
};

// Small files fetched whole into memory, one after another on a worker: the update list and the
// signed hash list, so the window and its stop button stay live while a slow server sends them.
struct MemoryFetch {
  std::string url;
  uint64_t maxBytes = 0;
  std::string bytes;  // filled by the worker when it arrived whole
};
struct ListJob {
  IDownloadHost* host = nullptr;  // told only that the job is done
  DownloadControl* control = nullptr;
  net::DownloadOptions options;
  std::vector<MemoryFetch> files;
  // Filled by the worker: the index of the file that failed (files.size() when all arrived) and
  // the result of the last fetch tried.
  size_t failed = 0;
  net::DownloadResult result;
};
// The list worker's body: fetches the job's files in order up to the first failure, then tells
// the host it is done. Result 0.
int ListWorker(ListJob& job);

// The worker thread's body: downloads the job's URL into its cache target (written whole or not
// at all, synced to disk), paces when asked, sets the cache path, then tells the host it is done.
// Result 0.
int DownloadWorker(DownloadJob& job);

}  // namespace kestrel::updater
