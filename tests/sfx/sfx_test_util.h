// Self-extractors for the tests: fixtures made by the oracle tools, programs built from the real
// stub, and a host that answers the run's questions from a script.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "create/sfx_builder.h"
#include "sfx/sfx_worker.h"
#include "tests/support/test_support.h"

namespace kestrel::test {

inline std::string StubPath() { return BuildDir() + "/Kestrel/Kestrel.sfx"; }

// stub + archive bytes, as the builder writes them.
inline std::string MakeExe(const std::string& archive, const std::string& exe) {
  EXPECT_EQ(create::BuildSelfExtractor(StubPath(), archive, exe), create::SfxBuildResult::Done);
  return exe;
}

class ScriptedSfxHost : public IExtractHost {
 public:
  std::deque<OverwriteAnswer> overwriteAnswers;  // empty: "no"
  std::string password;
  std::vector<std::string> asked, messages, skipped;
  int passwordAsks = 0;

  OverwriteAnswer AskOverwrite(const OverwriteQuestion& question) override {
    asked.push_back(question.targetPath);
    if (overwriteAnswers.empty()) return {};
    auto a = overwriteAnswers.front();
    overwriteAnswers.pop_front();
    return a;
  }
  std::string AskPassword(const std::string&) override {
    ++passwordAsks;
    return password;
  }
  int ShowMessage(const std::string& text, const std::string& caption, unsigned) override {
    messages.push_back(caption + ": " + text);
    return 0;
  }
  void ReportSkipped(const std::string& entry, const std::string& reason) override {
    skipped.push_back(entry + " (" + reason + ")");
  }
};

// Runs the stub's extraction of `exe` into `target`.
struct SfxRun {
  ScriptedSfxHost host;
  sfx::SfxWorkerState state;
  sfx::CSfxExtractor extractor{host, state};
  bool ok = false;
  SfxRun(const std::string& exe, const std::string& target) {
    extractor.m_strOwnPath = exe;
    extractor.m_strTargetFolder = target;
  }
  SfxRun& Go() {
    ok = extractor.Run();
    return *this;
  }
};

}  // namespace kestrel::test
