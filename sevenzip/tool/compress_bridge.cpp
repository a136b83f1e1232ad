/*
 * Copies a compression request into an engine job and turns the job's result into the caller's own
 * outcome type.
 */
#include "sevenzip/tool/compress_bridge.h"

#include "sevenzip/engine/compress_job.h"

namespace kestrel {

uint64_t CompressionJobBytes(const std::vector<std::string>& files) { return sz::ClassifyFiles(files).totalBytes; }

CompressOutcome RunCompression(const CompressRequest& request, sz::IEngineHost* host) {
  sz::CompressJob job;
  job.archivePath = request.archivePath;
  job.baseFolder = request.baseFolder;
  job.password = request.password;
  job.files = request.files;
  sz::CompressJobResult r = sz::RunCompressJob(job, host);
  CompressOutcome out;
  // A host that has stopped running counts as cancelled even if the job reports none; without a
  // host only the job's word counts.
  out.cancelled = r.cancelled || (host && !host->IsRunning());
  out.failed = r.failed;
  out.batchesWritten = r.batchesWritten;
  return out;
}

}  // namespace kestrel
