// Platter's image extraction from the command line, for bench/platter_extract.sh:
//   platter_extract_bench IMAGE FOLDER
// Extracts every file, replacing without asking; exit 0 only when every file was written.
#include <cstdio>

#include "isotool/core/image_extract.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGE FOLDER\n", argv[0]);
    return 2;
  }
  kestrel::platter::ImageExtractJob job;
  job.imagePath = argv[1];
  job.targetFolder = argv[2];
  job.overwriteAll = true;
  job.showNames = false;
  kestrel::platter::ImageExtractState state;
  state.run.Start();
  kestrel::platter::ImageExtractOutcome r = kestrel::platter::ExtractImage(job, state, nullptr);
  if (r.Complete()) return 0;
  std::fprintf(stderr, "%s (%d files failed)\n", kestrel::platter::ImageExtractFailureText(r).c_str(), r.failed);
  return 1;
}
