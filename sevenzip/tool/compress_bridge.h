// The one door from kest7z to the 7z writer: runs a compression job's batches.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sevenzip/engine/engine_host.h"

namespace kestrel {

struct CompressOutcome {
  bool cancelled = false;
  bool failed = false;  // the user was told
  int batchesWritten = 0;
};

struct CompressRequest {
  std::string archivePath, baseFolder, password;
  std::vector<std::string> files;
};

// The bytes the job will read: the base of the bar and of the estimate.
uint64_t CompressionJobBytes(const std::vector<std::string>& files);
// Runs on the calling thread; failures reach the user through ShowMessage.
CompressOutcome RunCompression(const CompressRequest& request, sz::IEngineHost* host);

}  // namespace kestrel
