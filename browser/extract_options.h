// What the extract-options dialog decides, without its window: the remembered options, the
// target folders, and the routing of each archive to the extraction progress dialog, the cabinet
// dialog or a kest7z job, run in that order.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CExtractProgressDialog;

namespace kestrel {

struct ExtractOptions {
  bool expandDir = true, openFolder = true, overWrite = false, update = false;
};

// HKCU\Software\Kestrel\LastState\Extract, "TRUE"/"FALSE" strings; defaults TRUE, TRUE, FALSE, FALSE.
ExtractOptions LoadLastState();
void SaveLastState(const ExtractOptions& options);

struct ExtractRequest {
  std::vector<std::string> names, paths, targets;  // one per archive
  std::vector<std::string> selectedNames;
  bool selectedOnly = false;
  bool silent = false;          // the double-click open: no window, no "use folder name"
  bool mainWindowMode = false;
  bool specialFolder = false;   // the chosen tree item has no folder of its own
  int archiveType = 0;          // the open archive's type (names[0]) as the document decided it; 0: the run decides
  std::string folderText;       // what the folder box holds
  bool folderTextTyped = false; // the user typed it (rather than the tree or the caller setting it)
};

// Base folder from the folder box: a relative text is taken from the home folder; an empty text
// means the home folder.
std::string ResolveBaseFolder(const std::string& text);
// The target folder of every archive under the options ("use folder name": base + name without
// its extension).
std::vector<std::string> ComputeTargets(const ExtractRequest& request, const ExtractOptions& options);

enum class ExtractRoute { ProgressDialog, CabinetDialog, Kest7z };
// The type an extraction run decides for an archive the browser has not typed: name, then content.
int DecideExtractionType(const std::string& archiveName, const std::string& archivePath);
// By the archive's decided type; a file that cannot be read (kTypeNone) is routed by its name
// and reported by the run.
ExtractRoute RouteFor(const std::string& archiveName, int type);
// Decides the type, then routes by it.
ExtractRoute RouteFor(const std::string& archiveName, const std::string& archivePath);

// How the routed work is run: the window supplies dialogs with windows, tests scripted ones.
struct ExtractRunner {
  // Runs the dialog modally (filled by the caller) until its worker has ended.
  std::function<void(CExtractProgressDialog& dialog)> runProgress;
  std::function<void(CExtractProgressDialog& dialog)> runCabinet;
  std::function<std::unique_ptr<CExtractProgressDialog>()> makeProgress;
  std::function<std::unique_ptr<CExtractProgressDialog>()> makeCabinet;
  // Writes the kest7z job and starts kest7z (the default does both).
  std::function<bool(const std::vector<struct KestJobArchive>&, bool openFolder, bool overwrite, bool selectedOnly,
                     const std::vector<std::string>& selected)>
      startKest7z;
};

// Runs the request: progress dialog for ordinary archives, then the cabinet dialog, then one kest7z
// job, each only when it has archives. Target folders are created first.
void StartExtraction(const ExtractRequest& request, const ExtractOptions& options, const ExtractRunner& runner);

}  // namespace kestrel
