// Fixtures the output tests of every extractor share: a small file system that fills up, and a
// zip whose central entries all point at one member.
#pragma once
#include <sys/mount.h>

#include <string>

#include "tests/support/test_support.h"

namespace kestrel::test {

// A 64 KiB file system at `path` while the object lives (a test skips where mounting is not allowed).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::string path) : path_(std::move(path)) {
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// One deflated member of `size` bytes 'A' named "a.txt", listed `count` times by the central
// directory as f00000.txt, f00001.txt, ...
inline bool WriteSharedDataZip(const std::string& path, int count, size_t size) {
  const char* script = R"(
import struct, sys, zlib
data = b'A' * int(sys.argv[3])
c = zlib.compressobj(9, zlib.DEFLATED, -15); packed = c.compress(data) + c.flush()
crc = zlib.crc32(data)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(packed), len(data), 5, 0) + b'a.txt' + packed
n = int(sys.argv[2]); central = b''
for i in range(n):
    name = ('f%05d.txt' % i).encode()
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(packed), len(data),
                           len(name), 0, 0, 0, 0, 0, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(central), len(local), 0)
open(sys.argv[1], 'wb').write(local + central + end)
)";
  const std::string gen = path + ".py";
  WriteFile(gen, script);
  return Run(SystemPython() + " " + Quote(gen) + " " + Quote(path) + " " + std::to_string(count) + " " +
             std::to_string(size)).exitCode == 0;
}

}  // namespace kestrel::test
