// Test-only: builds zoo archives with tests/fixtures/make_zoo.py.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kestrel::test {

// Describes one archive entry and turns a list of them into an archive by running a Python script.
// MakeZoo writes each entry's bytes to side files, puts their paths and the numeric fields into a
// JSON file, then passes that file and the target path to the script. JsonString quotes the names
// and paths on the way.
struct ZooFixtureEntry {
  ZooFixtureEntry(std::string name_, std::string data_, int method_ = 0, std::string stream_ = "", int major_ = 2,
                  int minor_ = 0, int deleted_ = 0, std::vector<size_t> clearAt_ = {}, long long next_ = -1)
      : name(std::move(name_)), data(std::move(data_)), method(method_), stream(std::move(stream_)), major(major_),
        minor(minor_), deleted(deleted_), clearAt(std::move(clearAt_)), next(next_) {}
  std::string name;
  std::string data;
  int method = 0;
  std::string stream;  // method 2: the -lh5- stream
  int major = 2, minor = 0;
  int deleted = 0;
  std::vector<size_t> clearAt;
  long long next = -1;  // -1: the real next entry
};

inline std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // Unsigned, or high bytes would be negative, pass the c < 0x20 test and print sign-extended.
  for (unsigned char c : s) {
    char buf[8];
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes the archive at `path`; the entries' bytes go to files beside it.
inline void MakeZoo(const std::string& path, const std::vector<ZooFixtureEntry>& entries) {
  std::string json = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZooFixtureEntry& e = entries[i];
    std::string data = path + ".d" + std::to_string(i), stream = path + ".s" + std::to_string(i);
    WriteFile(data, e.data);
    WriteFile(stream, e.stream);
    json += (i ? "," : "") + std::string("{\"name\":") + JsonString(e.name) + ",\"data\":" + JsonString(data) +
            ",\"stream\":" + JsonString(stream) + ",\"method\":" + std::to_string(e.method) +
            ",\"major\":" + std::to_string(e.major) + ",\"minor\":" + std::to_string(e.minor) +
            ",\"deleted\":" + std::to_string(e.deleted) + ",\"clear_at\":[";
    for (size_t k = 0; k < e.clearAt.size(); ++k) json += (k ? "," : "") + std::to_string(e.clearAt[k]);
    json += "]";
    // Zero is a real offset and is written out; only negative values leave the key out.
    if (e.next >= 0) json += ",\"next\":" + std::to_string(e.next);
    json += "}";
  }
  json += "]";
  WriteFile(path + ".json", json);
  auto r = Run(SystemPython() + " " + Quote(SourceDir() + "/tests/fixtures/make_zoo.py") + " " + Quote(path) + " " +
               Quote(path + ".json"));
  // A fatal assertion returns from this function alone, which must therefore be void; the calling
  // test runs on.
  ASSERT_EQ(r.exitCode, 0) << r.out;
}

}  // namespace kestrel::test
