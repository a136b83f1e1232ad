// Helpers of the codec and 7z engine tests: oracle scripts in the system python, byte strings, a
// source read to its end.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/stream.h"
#include "tests/support/test_support.h"

namespace kestrel::test {

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
inline std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Runs a python script (oracle modules available) in `dir`; fails the test when it fails.
inline std::string RunPython(const TempDir& dir, const std::string& script) {
  WriteFile(dir / "oracle.py", script);
  auto r = Run(Quote(SystemPython()) + " oracle.py", dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return r.out;
}

// What a source gave before its end or its failure.
struct Decoded {
  std::string bytes;
  io::Status status;
};

// Reads the whole source in pieces of `piece` bytes.
inline Decoded ReadAll(io::ByteSource& source, size_t piece = 100000) {
  Decoded d;
  std::string buf(piece, '\0');
  for (;;) {
    int64_t n = source.Read(buf.data(), buf.size());
    if (n < 0) {
      d.status = source.Failure();
      if (d.status.ok()) d.status = io::Damaged("failure without a status");
      return d;
    }
    if (n == 0) return d;
    d.bytes.append(buf, 0, size_t(n));
  }
}

inline std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

}  // namespace kestrel::test
