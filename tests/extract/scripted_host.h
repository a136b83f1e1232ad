// A host for the extraction engine that answers from a script and records what it was asked.
#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "extract/output/extract_host.h"

class ScriptedExtractHost : public IExtractHost {
 public:
  std::deque<OverwriteAnswer> overwriteAnswers;  // default when empty: no
  std::string password;
  std::vector<OverwriteQuestion> overwriteQuestions;
  std::vector<std::string> passwordAsks;
  std::vector<std::string> messages;
  std::vector<std::string> skipped;
  std::vector<std::string> openedFolders;
  std::function<void()> onAsk;  // runs while a question is open

  OverwriteAnswer AskOverwrite(const OverwriteQuestion& q) override {
    overwriteQuestions.push_back(q);
    if (onAsk) onAsk();
    if (overwriteAnswers.empty()) return {};
    OverwriteAnswer a = overwriteAnswers.front();
    overwriteAnswers.pop_front();
    return a;
  }
  std::string AskPassword(const std::string& entry) override {
    passwordAsks.push_back(entry);
    return password;
  }
  int ShowMessage(const std::string& text, const std::string&, unsigned) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(text);
    return 1;
  }
  void ReportSkipped(const std::string& entry, const std::string&) override { skipped.push_back(entry); }
  void OpenFolder(const std::string& folder) override { openedFolders.push_back(folder); }
  std::mutex mutex;
};
