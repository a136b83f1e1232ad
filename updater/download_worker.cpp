/*
 * Fetches either one file to disk or a row of small files into memory, as the body of a worker
 * thread or as a plain call. Both bodies pass their transfer's progress through the callback
 * class, which reports to the host, waits out a pause and ends the transfer on a stop. A disk
 * download then paces the bar, syncs and commits before its path is published. Results go into the
 * job before the host hears that the work is done.
 */
#include "updater/download_worker.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "updater/update_list.h"

namespace kestrel::updater {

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

namespace {

// One pacing wait; false when the download was stopped meanwhile.
bool PaceWait(DownloadJob& job, int ms) {
  if (!job.sleep) {
    if (job.control) return job.control->WaitFor(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  job.sleep(ms);
  return !job.control || job.control->WaitWhilePaused();
}

// The progress bar moved over the file's size in fixed steps after the transfer.
bool Pace(DownloadJob& job, int64_t size) {
  const Pacing p = PacingFor(size);
  // A 50000-byte file has steps of 783 bytes, so i runs from 0 to 62 and the last wait shows 48546
  // bytes; the report after the loop fills in the whole size.
  for (int64_t i = 0; i < p.count; ++i) {
    if (job.host) job.host->OnDownloadPacing({i * p.step, size, i, p.count});
    if (!PaceWait(job, 20)) return false;
  }
  if (job.host) job.host->OnDownloadPacing({size, size, p.count, p.count});
  return true;
}

}  // namespace

int DownloadWorker(DownloadJob& job) {
  CDownloadStatusCallback callback(job.host, job.control);
  job.cachePath.clear();
  job.announced = 0;
  {
    fs::SafeOutputFile out(job.cacheTarget);
    if (!out.IsOpen()) {
      job.result = {};
      job.result.error = "cannot create " + job.cacheTarget + ": " + out.Error();
    } else {
      job.result = net::DownloadUrl(job.url, out, job.options, [&](uint64_t now, uint64_t total) {
        if (!job.announced) job.announced = total;
        return callback.OnProgress(now, total);
      });
      // The size shown is what arrived, never more than that.
      if (job.result.ok && job.pace && !Pace(job, int64_t(std::min(job.announced, job.result.bytes)))) {
        // A stop during the pacing turns a complete transfer into an aborted one, so the commit
        // below is skipped.
        job.result.ok = false;
        job.result.aborted = true;
        job.result.error = "stopped";
      }
      // Syncing before the commit keeps a crash from leaving the final name on data that never
      // reached the disk.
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

int ListWorker(ListJob& job) {
  // Nothing of these small files shows on the bar; the callback only pauses and stops them.
  CDownloadStatusCallback callback(nullptr, job.control);
  // Starts past the last index, so a loop that runs to its end leaves the value that means
  // success.
  job.failed = job.files.size();
  job.result = {};
  for (size_t i = 0; i < job.files.size(); ++i) {
    MemoryFetch& file = job.files[i];
    net::DownloadOptions options = job.options;
    options.maxBytes = file.maxBytes;
    io::StringSink sink;
    job.result = net::DownloadUrl(file.url, sink, options,
                                  [&](uint64_t now, uint64_t total) { return callback.OnProgress(now, total); });
    if (!job.result.ok) {
      job.failed = i;
      break;
    }
    file.bytes = std::move(sink.bytes);
  }
  if (job.host) job.host->OnDownloadDone();
  return 0;
}

}  // namespace kestrel::updater
