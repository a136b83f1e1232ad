/*
 * Turns an extraction request and the remembered options into target folders and runs.
 * StartExtraction computes and creates the folders, decides each archive's type and sorts the
 * archives by route into two dialogs and a kest7z list. The dialogs here are only containers to
 * fill; the runner's callbacks do the showing and extracting. The lists in a request are matched
 * by index, with names setting the count.
 */
#include "browser/extract_options.h"

#include <cstdlib>
#include <memory>

#include "browser/handoffs.h"
#include "common/kest_job.h"
#include "common/strings.h"
#include "extract/extract_dialog.h"
#include "formats/format_table.h"
#include "platform/fs.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "platform/user_folders.h"

namespace kestrel {
namespace {

constexpr const char* kLastStateKey = "Software\\Kestrel\\LastState\\Extract";
constexpr const char* kKest7zExtractFailedText = "7z 압축풀기를 시작하지 못했습니다.";

// The fallback counts only when the value is missing. A stored value is true only if it contains
// "TRUE" in capitals, so an empty string reads as false even where the fallback is true.
bool ReadFlag(const char* name, bool fallback) {
  auto v = reg::GetString(reg::Root::CurrentUser, kLastStateKey, name);
  if (!v) return fallback;
  return v->find("TRUE") != std::string::npos;
}

std::string Home() {
  std::string h = HomeFolder();
  return h.empty() ? "/" : h;
}

}  // namespace

ExtractOptions LoadLastState() {
  ExtractOptions o;
  o.expandDir = ReadFlag("ExpandDir", true);
  o.openFolder = ReadFlag("OpenFolder", true);
  o.overWrite = ReadFlag("OverWrite", false);
  o.update = ReadFlag("Update", false);
  return o;
}

void SaveLastState(const ExtractOptions& o) {
  auto put = [](const char* name, bool v) { reg::SetString(reg::Root::CurrentUser, kLastStateKey, name, v ? "TRUE" : "FALSE"); };
  put("ExpandDir", o.expandDir);
  put("OpenFolder", o.openFolder);
  put("OverWrite", o.overWrite);
  put("Update", o.update);
}

// Makes a base folder without checking that it exists. With the home folder /home/u, both "~/a"
// and "a" give /home/u/a, while "/a" is returned unchanged.
std::string ResolveBaseFolder(const std::string& text) {
  if (text.empty()) return Home();
  if (text[0] == '/') return text;
  std::string rel = text;
  if (rel.rfind("~/", 0) == 0) rel = rel.substr(2);
  return Home() + "/" + rel;
}

// A typed folder overrides every archive's own target. Otherwise each keeps its target, unless
// "use folder name" applies: then the box text, if there is any, becomes the common base.
std::vector<std::string> ComputeTargets(const ExtractRequest& r, const ExtractOptions& o) {
  std::vector<std::string> targets = r.targets;
  // Pads missing targets with empty strings and drops surplus ones, so targets[i] is valid for
  // every name.
  targets.resize(r.names.size());
  // A folder typed into the box is where the user wants the files, with or without "use folder name".
  std::string base = r.folderTextTyped ? ResolveBaseFolder(r.folderText) : std::string();
  bool expand = o.expandDir && !r.silent && !r.specialFolder;
  for (size_t i = 0; i < r.names.size(); ++i) {
    std::string folder = base.empty() ? targets[i] : base;
    if (expand) {
      if (base.empty() && !r.folderText.empty()) folder = ResolveBaseFolder(r.folderText);
      std::string name = r.names[i];
      // Only the last extension goes: "a.tar.gz" gives "a.tar". A name whose only dot comes first,
      // such as ".data", is kept whole instead of giving an empty folder name.
      size_t dot = name.rfind('.');
      std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      // The root becomes an empty prefix, so "/" and "a" give "/a" rather than "//a"; "/tmp/" has
      // already lost its slash and gives "/tmp/a".
      folder = (folder == "/" ? "" : folder) + "/" + stem;
    }
    targets[i] = folder;
  }
  return targets;
}

ExtractRoute RouteFor(const std::string& archiveName, int type) {
  switch (formats::RouteForFile(type, archiveName)) {
    case formats::Route::CabinetDialog: return ExtractRoute::CabinetDialog;
    case formats::Route::Kest7z: return ExtractRoute::Kest7z;
    case formats::Route::Engine: break;
  }
  return ExtractRoute::ProgressDialog;
}

ExtractRoute RouteFor(const std::string& archiveName, const std::string& archivePath) {
  return RouteFor(archiveName, DecideExtractionType(archiveName, archivePath));
}

// The name is cut to its last component first, so folders within it play no part in the decision;
// the path is passed whole.
int DecideExtractionType(const std::string& archiveName, const std::string& archivePath) {
  return DecideArchiveType(fs::FileName(archiveName), archivePath, TypeRules::Extraction);
}

void StartExtraction(const ExtractRequest& r, const ExtractOptions& o, const ExtractRunner& runner) {
  std::vector<std::string> targets = ComputeTargets(r, o);
  for (const auto& t : targets) fs::CreateFolders(t);

  auto progress = runner.makeProgress ? runner.makeProgress() : nullptr;
  auto cabinet = runner.makeCabinet ? runner.makeCabinet() : nullptr;
  std::vector<KestJobArchive> sevenZip;
  for (size_t i = 0; i < r.names.size(); ++i) {
    // A request may carry fewer paths than names; the name then serves as the path.
    std::string path = i < r.paths.size() ? r.paths[i] : r.names[i];
    // Each archive is typed once: the open archive as the document typed it, any other here. The
    // run that extracts it goes by that type.
    int type = i == 0 && r.archiveType != kTypeNone ? r.archiveType : DecideExtractionType(r.names[i], path);
    switch (RouteFor(r.names[i], type)) {
      case ExtractRoute::CabinetDialog:
        if (cabinet) {
          cabinet->m_arrArchiveNames.push_back(r.names[i]);
          cabinet->m_arrArchivePaths.push_back(path);
          cabinet->m_arrTargetFolders.push_back(targets[i]);
        }
        break;
      case ExtractRoute::Kest7z:
        sevenZip.push_back({r.names[i], path, targets[i]});
        break;
      case ExtractRoute::ProgressDialog:
        if (progress) {
          progress->m_arrArchiveNames.push_back(r.names[i]);
          progress->m_arrArchiveTypes.push_back(type);
          progress->m_arrArchivePaths.push_back(path);
          progress->m_arrTargetFolders.push_back(targets[i]);
        }
        break;
    }
  }
  if (progress) {
    progress->m_bSelectedOnly = r.selectedOnly;
    progress->m_nArchiveType = r.archiveType;
    progress->m_bOpenFolder = o.openFolder;
    progress->m_bOverwriteAll = o.overWrite;
    progress->m_bSilent = r.silent;
    progress->m_bMainWindowMode = r.mainWindowMode;
  }
  if (cabinet) {
    cabinet->m_bSelectedOnly = r.selectedOnly;
    cabinet->m_bOpenFolder = o.openFolder;
    cabinet->m_bOverwriteAll = o.overWrite;
    cabinet->m_bSilent = r.silent;
  }
  // A selection only comes with one archive: it goes to that archive's handler.
  if (r.selectedOnly) {
    // The cabinet dialog is asked first, then the progress dialog. If neither holds an archive,
    // the selection is left for the kest7z job below.
    if (cabinet && !cabinet->m_arrArchiveNames.empty())
      cabinet->m_arrSelectedNames = r.selectedNames;
    else if (progress && !progress->m_arrArchiveNames.empty())
      progress->m_arrSelectedNames = r.selectedNames;
  }
  // Both dialogs are made before any archive is routed, so one that received none is dropped here
  // without being run.
  if (progress && !progress->m_arrArchiveNames.empty() && runner.runProgress) runner.runProgress(*progress);
  if (cabinet && !cabinet->m_arrArchiveNames.empty() && runner.runCabinet) runner.runCabinet(*cabinet);
  if (!sevenZip.empty()) {
    // True only when no dialog received an archive. Otherwise the kest7z job gets an empty
    // selection and extracts its archives whole.
    bool selectedHere = r.selectedOnly && (!progress || progress->m_arrArchiveNames.empty()) &&
                        (!cabinet || cabinet->m_arrArchiveNames.empty());
    // An empty startKest7z falls back to the real job starter, whereas an empty runProgress or
    // runCabinet means that run is skipped.
    auto start = runner.startKest7z ? runner.startKest7z : handoff::StartExtractJob;
    if (!start(sevenZip, o.openFolder, o.overWrite, selectedHere, selectedHere ? r.selectedNames : std::vector<std::string>{}))
      ShowMessage(kKest7zExtractFailedText, kErrorCaption, MB_ICONHAND);
  }
}

}  // namespace kestrel
