// A compress job: the files sorted into plain, program and big files, then written batch by batch
// into one 7z archive (plain files as one solid folder, program files as one x86-filtered folder,
// each big file as a folder of its own).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/progress.h"

namespace kestrel::sevenzip {

constexpr uint64_t kBigFileThreshold = 50000000;  // bytes; a file this long is not yet big

// True when the file is longer than 768 bytes and the offset at 0x3C points at "PE".
bool IsPeFile(const std::string& path);

struct CompressLists {
  std::vector<std::string> plain, programs, big;
  uint64_t totalBytes = 0;
};
CompressLists ClassifyFiles(const std::vector<std::string>& files, uint64_t bigThreshold = kBigFileThreshold);

struct CompressJob {
  std::string archivePath;
  std::string baseFolder;  // entry names are made relative to it
  std::string password;    // UTF-8, empty for none
  std::vector<std::string> files;
  uint64_t bigThreshold = kBigFileThreshold;
};

struct CompressJobResult {
  bool cancelled = false;
  bool failed = false;                 // a batch failed; the user was told
  int batchesWritten = 0;
  std::vector<std::string> leftOut;    // files that could not be taken (the user was told)
};

// Runs the whole job on the calling thread; failures reach the user through ShowMessage.
// `progress` is told the input bytes read and may stop the job (a pause waits in it).
CompressJobResult RunCompressJob(const CompressJob& job, const io::ProgressFn& progress);

}  // namespace kestrel::sevenzip
