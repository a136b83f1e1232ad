// Benchmark driver: runs a compress job headless.
// Usage: sevenzip_compress_tool ARCHIVE BASE [PASSWORD] < file-list
#include <cstdio>
#include <iostream>
#include <string>

#include "sevenzip/engine/compress_job.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE BASE-FOLDER [PASSWORD] < list of files\n", argv[0]);
    return 2;
  }
  kestrel::sevenzip::CompressJob job;
  job.archivePath = argv[1];
  job.baseFolder = argv[2];
  if (argc > 3) job.password = argv[3];
  std::string line;
  // Takes one path a line, so a name containing a line break cannot be passed. Blank lines are
  // dropped instead of becoming empty paths in the job.
  while (std::getline(std::cin, line))
    if (!line.empty()) job.files.push_back(line);
  kestrel::sevenzip::CompressJobResult r = kestrel::sevenzip::RunCompressJob(job, {});
  // A cancelled job exits with 1 as a failed one does, so a script cannot mistake it for a
  // finished archive.
  return r.failed || r.cancelled ? 1 : 0;
}
