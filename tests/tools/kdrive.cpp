// kdrive: opens and extracts archives exactly as the programs do, without a display.
//   kdrive list ARCHIVE
//   kdrive extract ARCHIVE TARGET [--select NAME]... [--password PW] [--answer yes|no|all|cancel]...
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "browser/kestrel_doc.h"
#include "extract/cab_extract_dialog.h"
#include "extract/extract_dialog.h"
#include "formats/format_table.h"
#include "sevenzip/tool/sevenzip_extract_job.h"
#include "platform/message.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kdrive list ARCHIVE\n"
               "       kdrive extract ARCHIVE TARGET [--select NAME]... [--password PW] "
               "[--answer yes|no|all|cancel]...\n");
  return 2;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int List(const std::string& archive) {
  bool failed = false;
  kestrel::SetMessageHandler([&](const std::string& text, const std::string& caption, unsigned) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    failed = true;
    return kestrel::IDOK;
  });
  CKestrelDoc doc;
  if (!doc.OpenArchive(BaseName(archive), archive)) return 1;
  doc.WaitForListing();
  if (!doc.LastListingOk() || failed) return 1;
  for (const ArchiveEntry& e : doc.m_entries) {
    const SYSTEMTIME& t = e.m_stModified;
    std::printf("%s\t%llu\t%llu\t%u\t%04d-%02d-%02d %02d:%02d:%02d\n", e.m_szName.c_str(),
                (unsigned long long)e.m_nPackedSize, (unsigned long long)e.m_nSize, e.m_nAttributes, t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  }
  return 0;
}

// Answers the engine's questions from the command line's list.
class ScriptedHost : public IExtractHost {
 public:
  std::deque<std::string> answers;
  std::string password;
  bool failed = false;

  OverwriteAnswer AskOverwrite(const OverwriteQuestion& q) override {
    std::string a = answers.empty() ? "no" : answers.front();
    if (!answers.empty()) answers.pop_front();
    std::fprintf(stderr, "overwrite? %s -> %s\n", q.targetPath.c_str(), a.c_str());
    OverwriteAnswer r;
    r.overwrite = a == "yes" || a == "all";
    r.applyToAll = a == "all";
    r.cancelled = a == "cancel";
    return r;
  }
  std::string AskPassword(const std::string& entry) override {
    std::fprintf(stderr, "password asked for %s\n", entry.c_str());
    return password;
  }
  int ShowMessage(const std::string& text, const std::string& caption, unsigned) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    failed = true;
    return kestrel::IDOK;
  }
  void ReportSkipped(const std::string& entry, const std::string& reason) override {
    std::fprintf(stderr, "skipped: %s (%s)\n", entry.c_str(), reason.c_str());
  }
};

int Extract(const std::string& archive, const std::string& target, const std::vector<std::string>& selected,
            ScriptedHost& host) {
  kestrel::SetMessageHandler([&](const std::string& text, const std::string& caption, unsigned flags) {
    return host.ShowMessage(text, caption, flags);
  });
  // Routed as the extract command routes it: by the type the document decides, so cabinets go to
  // their dialog and 7z archives to kest7z's extraction job whatever their names.
  std::unique_ptr<CExtractProgressDialog> owner;
  int type = kestrel::DecideArchiveType(BaseName(archive), archive, kestrel::TypeRules::Document);
  switch (kestrel::formats::RouteForType(type)) {
    case kestrel::formats::Route::CabinetDialog: owner = std::make_unique<CCabExtractDialog>(&host); break;
    case kestrel::formats::Route::Kest7z: owner = std::make_unique<CSevenZipExtractJob>(&host); break;
    case kestrel::formats::Route::Engine: owner = std::make_unique<CExtractProgressDialog>(&host); break;
  }
  CExtractProgressDialog& dlg = *owner;
  dlg.m_arrArchiveNames = {BaseName(archive)};
  dlg.m_arrArchivePaths = {archive};
  dlg.m_arrTargetFolders = {target};
  dlg.m_arrSelectedNames = selected;
  dlg.m_bSelectedOnly = !selected.empty();
  dlg.m_bOpenFolder = false;
  dlg.RunToEnd();
  return (host.failed || dlg.RunFailed()) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string cmd = argv[1];
  if (cmd == "list" && argc == 3) return List(argv[2]);
  if (cmd != "extract" || argc < 4) return Usage();
  ScriptedHost host;
  std::vector<std::string> selected;
  for (int i = 4; i < argc; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) return Usage();
    if (opt == "--select")
      selected.push_back(argv[++i]);
    else if (opt == "--password")
      host.password = argv[++i];
    else if (opt == "--answer")
      host.answers.push_back(argv[++i]);
    else
      return Usage();
  }
  return Extract(argv[2], argv[3], selected, host);
}
