#include "updater/download_worker.h"

#include <unistd.h>

#include "platform/fs.h"

namespace kestrel::updater {

void DownloadControl::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = aborted_ = false;
}

void DownloadControl::Abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
  }
  changed_.notify_all();
}

void DownloadControl::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = paused;
  }
  changed_.notify_all();
}

bool DownloadControl::Aborted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aborted_;
}

bool DownloadControl::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !paused_ || aborted_; });
  return !aborted_;
}

bool CDownloadStatusCallback::OnProgress(uint64_t progress, uint64_t maximum) {
  if (m_pHost) {
    DownloadProgressReport report{progress, maximum};
    m_pHost->OnDownloadProgress(&report);
  }
  if (m_pControl && !m_pControl->WaitWhilePaused()) {
    if (m_pHost) m_pHost->OnDownloadProgress(nullptr);
    return false;
  }
  return true;
}

int DownloadWorker(DownloadJob& job) {
  CDownloadStatusCallback callback(job.host, job.control);
  job.cachePath.clear();
  {
    fs::SafeOutputFile out(job.cacheTarget);
    if (!out.IsOpen()) {
      job.result = {};
      job.result.error = "cannot create " + job.cacheTarget + ": " + out.Error();
    } else {
      job.result = net::DownloadUrl(job.url, out, job.options,
                                    [&](uint64_t now, uint64_t total) { return callback.OnProgress(now, total); });
      if (job.result.ok && ::fsync(out.Fd()) == 0 && out.Commit()) {
        job.cachePath = job.cacheTarget;
      } else if (job.result.ok) {
        job.result.ok = false;
        job.result.error = "cannot write " + job.cacheTarget + ": " + out.Error();
      }
    }
  }
  if (job.host) job.host->OnDownloadDone();
  return 0;
}

}  // namespace kestrel::updater
