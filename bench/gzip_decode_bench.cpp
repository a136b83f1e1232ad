// Decodes a gzip file to nowhere, with our decoder or with zlib's inflate in the same kind of
// loop (file reads in, a window's worth out, the CRC checked), and prints the seconds taken.
// Usage: gzip_decode_bench [ours|zlib] FILE.gz
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/gzip_decoder.h"

namespace {

// Every member, as gzip -d reads them; false on damaged data.
bool ZlibDecode(const char* path, unsigned long long& size) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    std::fclose(f);
    return false;
  }
  std::vector<unsigned char> in(1 << 16), out(1 << 15);
  size = 0;
  bool ok = true, ended = false;
  for (;;) {
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(std::fread(in.data(), 1, in.size(), f));
      z.next_in = in.data();
      if (z.avail_in == 0) {
        ok = ended;
        break;
      }
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_NO_FLUSH);
    size += out.size() - z.avail_out;
    ended = r == Z_STREAM_END;
    if (ended) {
      inflateReset(&z);
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      ok = false;
      break;
    }
  }
  inflateEnd(&z);
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc == 3 ? argv[1] : "ours";
  if (argc < 2 || argc > 3 || (std::strcmp(mode, "ours") != 0 && std::strcmp(mode, "zlib") != 0)) {
    std::fprintf(stderr, "usage: gzip_decode_bench [ours|zlib] FILE.gz\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  auto start = std::chrono::steady_clock::now();
  unsigned long long size = 0;
  const char* result;
  bool ok;
  if (std::strcmp(mode, "zlib") == 0) {
    ok = ZlibDecode(path, size);
    result = ok ? "ok" : "damaged";
  } else {
    kestrel::codecs::CGzipZipDecoder decoder;
    kestrel::io::Status status;
    size = decoder.GetDecodedSize(path, &status);
    ok = status.ok();
    result = kestrel::io::CodeName(status.code());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %llu %s\n", seconds, size, result);
  return ok ? 0 : 1;
}
