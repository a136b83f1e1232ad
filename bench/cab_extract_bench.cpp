// Extracts one cabinet with the cabinet dialog's engine, headless, overwriting without prompts.
//   cab_extract_bench CABINET TARGET
#include <cstdio>
#include <string>

#include "extract/cab_extract_dialog.h"

namespace {

// Stands in for the user so that the run never waits: overwrite questions get one fixed answer,
// password requests an empty string, and messages go to stderr.
class QuietHost : public IExtractHost {
 public:
  OverwriteAnswer AskOverwrite(const OverwriteQuestion&) override { return {true, true, false}; }
  std::string AskPassword(const std::string&) override { return ""; }
  int ShowMessage(const std::string& text, const std::string& caption, unsigned) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cab_extract_bench CABINET TARGET\n");
    return 2;
  }
  QuietHost host;
  CCabExtractDialog dlg(&host);
  std::string path = argv[1];
  // A path without a slash works too: find_last_of gives npos, adding 1 wraps it to 0, and substr
  // keeps the whole string. The three arrays run in parallel, one element for each cabinet.
  dlg.m_arrArchiveNames = {path.substr(path.find_last_of('/') + 1)};
  dlg.m_arrArchivePaths = {path};
  dlg.m_arrTargetFolders = {argv[2]};
  dlg.m_bOpenFolder = false;
  dlg.m_bOverwriteAll = true;
  dlg.RunToEnd();
  return dlg.RunFailed() ? 1 : 0;
}
