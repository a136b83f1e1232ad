#include "sevenzip/tool/compress_bridge.h"

#include "platform/message.h"

// The writer joins the engine in its own change; until then this build says so plainly.
#if __has_include("sevenzip/engine/compress_job.h")
#include "sevenzip/engine/compress_job.h"
#define KESTREL_HAVE_7Z_WRITER 1
#else
#define KESTREL_HAVE_7Z_WRITER 0
#endif

namespace kestrel {

bool CompressionAvailable() { return KESTREL_HAVE_7Z_WRITER != 0; }

#if KESTREL_HAVE_7Z_WRITER

uint64_t CompressionJobBytes(const std::vector<std::string>& files) { return sz::ClassifyFiles(files).totalBytes; }

CompressOutcome RunCompression(const CompressRequest& request, sz::IEngineHost* host) {
  sz::CompressJob job;
  job.archivePath = request.archivePath;
  job.baseFolder = request.baseFolder;
  job.password = request.password;
  job.files = request.files;
  sz::CompressJobResult r = sz::RunCompressJob(job, host);
  CompressOutcome out;
  out.cancelled = r.cancelled || (host && !host->IsRunning());
  out.failed = r.failed;
  return out;
}

#else

uint64_t CompressionJobBytes(const std::vector<std::string>&) { return 0; }

CompressOutcome RunCompression(const CompressRequest&, sz::IEngineHost*) {
  CompressOutcome out;
  out.available = false;
  out.failed = true;
  return out;
}

#endif

}  // namespace kestrel
