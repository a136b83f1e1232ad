// What the zip library alone keeps per entry: N entries of a few bytes each, added as sources of
// the smallest kind (no state of their own) and written to FILE.zip at level 6. Prints the bytes a
// file of resident memory after the adds and at the write's peak, above what the process held
// before the first add, so the writer's own share can be told from the library's.
// Usage: zip_entry_cost_bench N FILE.zip
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "formats/backends/zip_library.h"

using kestrel::zipkit::Zip;

namespace {

const char kData[] = "small file 12345\n";

// Every entry reads the same bytes; the library keeps only the source it made around this.
zip_int64_t Source(void*, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  static size_t at = 0;
  switch (cmd) {
    case ZIP_SOURCE_OPEN: at = 0; return 0;
    case ZIP_SOURCE_READ: {
      size_t n = std::min<size_t>(len, sizeof kData - 1 - at);
      std::memcpy(data, kData + at, n);
      at += n;
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      Zip().zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      st->size = sizeof kData - 1;
      st->mtime = 1700000000;
      return sizeof(*st);
    }
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      return Zip().zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

// Resident KiB now (VmRSS) and at the peak so far (VmHWM).
long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip_entry_cost_bench N FILE.zip\n");
    return 2;
  }
  const long n = std::atol(argv[1]);
  if (!kestrel::zipkit::LoadLibZip()) return 1;
  int err = 0;
  zip_t* za = Zip().zip_open(argv[2], ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return 1;
  const long base = StatusKiB("VmRSS:");
  char name[64];
  for (long i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "small/d%03ld/file%06ld.txt", i % 1000, i);
    zip_source_t* src = Zip().zip_source_function(za, Source, nullptr);
    zip_int64_t at = src ? Zip().zip_file_add(za, name, src, ZIP_FL_ENC_CP437) : -1;
    if (at < 0 || Zip().zip_set_file_compression(za, zip_uint64_t(at), ZIP_CM_DEFLATE, 6) != 0) return 1;
  }
  const long added = StatusKiB("VmRSS:");
  if (Zip().zip_close(za) != 0) return 1;
  const long peak = StatusKiB("VmHWM:");
  std::printf("libzip alone, %ld entries: %.0f bytes a file queued, %.0f at the write's peak\n", n,
              double(added - base) * 1024 / double(n), double(peak - base) * 1024 / double(n));
  return 0;
}
