// Helpers of the codec and 7z engine tests: oracle scripts in the system python, byte strings.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
