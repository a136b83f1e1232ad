// One traversal suite for every extraction driver: archives whose entries try to escape the
// target folder must write nothing outside it and report the entry.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include <functional>
#include <memory>

#include "extract/extract_dialog.h"
#include "tests/extract/scripted_host.h"
#include "tests/support/test_support.h"

namespace kestrel::test {

// Makes what extracts the archive: a dialog (the cabinet dialog for cabinets) or kest7z's job.
inline std::unique_ptr<CExtractProgressDialog> PlainDialog(IExtractHost* host) {
  return std::make_unique<CExtractProgressDialog>(host);
}
using PlainFactory = decltype(&PlainDialog);

// Extracts one archive into `target` with what `make` gives, answering from `host`.
template <class Factory>
auto RunExtraction(const Factory& make, ScriptedExtractHost& host, const std::string& archive, const std::string& target) {
  auto dlg = make(&host);
  dlg->m_arrArchiveNames = {std::filesystem::path(archive).filename().string()};
  dlg->m_arrArchivePaths = {archive};
  dlg->m_arrTargetFolders = {target};
  dlg->m_bOpenFolder = false;
  dlg->RunToEnd();
  return dlg;
}

// The names every suite run tries, as an archive stores them.
inline const std::vector<std::string>& TraversalNames() {
  static const std::vector<std::string> names = {"../x", "a/../../x", "..\\x", "/etc/x"};
  return names;
}

// Extracts `archive` (made inside `sandbox`) into sandbox/target. Checks that nothing but the
// archive and the target appeared in the sandbox, that the absolute name landed inside the target,
// and that the refused entries were reported.
template <class Factory = PlainFactory>
void ExpectNoEscape(const std::string& sandbox, const std::string& archive, int expectReported = 3,
                    const Factory& make = &PlainDialog) {
  std::string target = sandbox + "/target";
  std::filesystem::create_directories(target);
  ScriptedExtractHost host;
  RunExtraction(make, host, archive, target);
  for (const auto& entry : std::filesystem::directory_iterator(sandbox)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "target" || entry.path().string() == archive) << "escaped: " << name;
  }
  EXPECT_TRUE(std::filesystem::exists(target + "/etc/x")) << "absolute name not kept inside the target";
  EXPECT_GE(int(host.skipped.size()), expectReported);
}

// A symlink planted at an entry's final name is replaced, not written through.
template <class Factory = PlainFactory>
void ExpectSymlinkNotFollowed(const std::string& sandbox, const std::string& archive, const std::string& entryName,
                              const Factory& make = &PlainDialog) {
  std::string target = sandbox + "/target2";
  std::string victim = sandbox + "/victim";
  std::filesystem::create_directories(target);
  WriteFile(victim, "keep");
  std::filesystem::create_symlink(victim, target + "/" + entryName);
  ScriptedExtractHost host;
  host.overwriteAnswers.push_back({true, false, false});
  RunExtraction(make, host, archive, target);
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(target + "/" + entryName));
}

}  // namespace kestrel::test
