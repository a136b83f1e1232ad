// The one door from kest7z to the 7z writer: runs a compression job's batches.
#pragma once
#include <string>
#include <vector>

#include "sevenzip/engine/engine_host.h"

namespace kestrel {

struct CompressOutcome {
  bool available = true;  // false: this build has no 7z writer
  bool cancelled = false;
  bool failed = false;    // the user was told
};

struct CompressRequest {
  std::string archivePath, baseFolder, password;
  std::vector<std::string> files;
};

inline constexpr const char* kCompressionMissingText = "이 버전에서는 7z 압축을 할 수 없습니다.";

bool CompressionAvailable();
// The bytes the job will read (the progress base); 0 without a writer.
uint64_t CompressionJobBytes(const std::vector<std::string>& files);
// Runs on the calling thread; failures reach the user through ShowMessage.
CompressOutcome RunCompression(const CompressRequest& request, sz::IEngineHost* host);

}  // namespace kestrel
