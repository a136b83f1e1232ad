// Helpers of the compression tests: the test driver, the python reader of zip archives, file times.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "create/compress_dialog.h"
#include "tests/support/test_support.h"

namespace kestrel::test {

inline CommandResult Kdrive(const std::string& args) { return Run(Quote(BuildDir() + "/tests/kdrive") + " " + args); }

// One entry as python's zipfile reads it.
struct OracleEntry {
  std::string name;  // stored bytes
  int flags = 0;
  std::string date;  // "YYYY-MM-DD HH:MM:SS", the DOS fields
  uint64_t size = 0;
  std::string data;  // or "!" and python's complaint
};

inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::vector<OracleEntry> ReadWithPython(const std::string& archive, const std::string& password = "") {
  CommandResult r = Run(Quote(SystemPython()) + " " + Quote(SourceDir() + "/tests/create/zip_oracle.py") + " " +
                        Quote(archive) + (password.empty() ? "" : " " + Quote(password)));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<OracleEntry> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f(1);
    for (char c : line) {
      if (c == '\t')
        f.emplace_back();
      else
        f.back().push_back(c);
    }
    if (f.size() != 5) continue;
    out.push_back({Unhex(f[0]), std::stoi(f[1]), f[2], std::stoull(f[3]), f[4].starts_with("!") ? f[4] : Unhex(f[4])});
  }
  return out;
}

inline std::vector<std::string> Names(const std::vector<OracleEntry>& entries) {
  std::vector<std::string> names;
  for (const OracleEntry& e : entries) names.push_back(e.name);
  return names;
}

inline void SetMtime(const std::string& path, time_t t) {
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

// A local time as a Unix time.
inline time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm = {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return ::mktime(&tm);
}

// Collects what the run says; answers every message with `reply` (OK unless a test sets it).
class RecordingHost : public ICompressHost {
 public:
  int reply = 1;
  std::vector<std::string> messages, captions, statuses;
  std::vector<int> percents, ranges;
  std::function<void(const std::string&)> onStatus;
  std::function<void(int)> onProgress;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned) override {
    messages.push_back(text);
    captions.push_back(caption);
    return reply;
  }
  void SetStatus(const std::string& name) override {
    statuses.push_back(name);
    if (onStatus) onStatus(name);
  }
  void SetProgressRange(int maximum) override { ranges.push_back(maximum); }
  void SetProgress(int percent) override {
    percents.push_back(percent);
    if (onProgress) onProgress(percent);
  }
};

// Names of the files in a folder (to see that nothing was left behind).
inline std::vector<std::string> FolderNames(const std::string& folder) {
  CommandResult r = Run("ls -A " + Quote(folder));
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

}  // namespace kestrel::test
