// Platter's disc-to-image copy from the command line, for bench/platter_copy.sh:
//   platter_copy_bench DEVICE OUTPUT
// DEVICE is /dev/srN or a file standing for the disc; exit 0 when the copy is complete.
#include <atomic>
#include <cstdio>

#include "isotool/core/disc_copy.h"
#include "platform/volume_device.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DEVICE OUTPUT\n", argv[0]);
    return 2;
  }
  kestrel::drives::VolumeDevice volume;
  if (!volume.Open(argv[1])) {
    std::fprintf(stderr, "%s: %s\n", argv[1], volume.Error().c_str());
    return 1;
  }
  kestrel::RunControl running;
  running.Start();
  volume.Lock(true);
  kestrel::platter::DiscCopyResult r = kestrel::platter::CopyVolumeToFile(volume, argv[2], running);
  volume.Close();
  if (r.outcome == kestrel::platter::DiscCopyOutcome::Copied) return 0;
  std::fprintf(stderr, "copy failed: %s\n", r.detail.c_str());
  return 1;
}
