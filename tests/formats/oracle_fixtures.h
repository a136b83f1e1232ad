// Test-only helpers that build fixture trees and archives with the oracle tools.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kestrel::test {

// Deterministic files: text, an empty file, a window-sized member, incompressible bytes and a
// nested folder, all stamped with one even-second local time.
inline void MakeSourceTree(const std::string& root) {
  Run("mkdir -p " + Quote(root + "/d1/d2"));
  std::string text;
  for (int i = 0; i < 6000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
  WriteFile(root + "/top.txt", "hello\n");
  WriteFile(root + "/empty.txt", "");
  WriteFile(root + "/exact.bin", text.substr(0, 100240));
  WriteFile(root + "/d1/noise.bin", RandomBytes(20000, 11));
  WriteFile(root + "/d1/d2/deep.txt", text);
  Run("find . -type f -exec touch -d '2021-06-15 10:20:30' {} +", root);
}

struct ListedMember {
  std::string name;
  uint64_t packed = 0, size = 0;
  std::string method;
};

// The member lines of `lhasa -v`, folders left out, names with '/'.
inline std::vector<ListedMember> LhasaList(const std::string& archive) {
  auto r = Run("lhasa -v " + Quote(archive));
  std::vector<ListedMember> out;
  std::istringstream in(r.out);
  std::string line;
  int dashes = 0;
  while (std::getline(in, line)) {
    if (line.rfind("----", 0) == 0) {
      ++dashes;
      continue;
    }
    if (dashes != 1) continue;
    std::istringstream f(line.substr(line.find(']') + 1));
    ListedMember m;
    std::string ratio, crc, mon, day, yearOrTime;
    f >> m.packed >> m.size >> ratio >> m.method >> crc >> mon >> day >> yearOrTime;
    std::getline(f >> std::ws, m.name);
    if (m.method == "-lhd-") continue;
    out.push_back(m);
  }
  return out;
}

inline std::string Slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace kestrel::test
