// kdrive: opens and extracts archives exactly as the programs do, without a display.
//   kdrive list ARCHIVE [--password PW]
//   kdrive extract ARCHIVE TARGET [--select NAME]... [--password PW] [--answer yes|no|all|cancel]...
//   kdrive create ARCHIVE BASE SOURCE... [--type TYPE] [--password PW] [--paths full|bare] [--add]
//     (an iso image puts every SOURCE at its root, folders with their contents; BASE is not used;
//     refused with status 2: a name that does not end as the type's archives do, --password on a
//     type without passwords, --add on a type that cannot add)
//   kdrive sfx ARCHIVE OUTPUT
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/doc_views.h"
#include "browser/kestrel_doc.h"
#include "common/large_lists.h"
#include "common/strings.h"
#include "common/wintime.h"
#include "create/compress_dialog.h"
#include "create/source_paths.h"
#include "create/write_workers.h"
#include "formats/archive_writer.h"
#include "extract/cab_extract_dialog.h"
#include "extract/extract_dialog.h"
#include "formats/format_table.h"
#include "sevenzip/tool/sevenzip_extract_job.h"
#include "platform/fs.h"
#include "platform/message.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kdrive list ARCHIVE [--password PW]\n"
               "       kdrive extract ARCHIVE TARGET [--select NAME]... [--password PW] "
               "[--answer yes|no|all|cancel]...\n"
               "       kdrive create ARCHIVE BASE SOURCE... [--type zip|jar|tar|tgz|tbz|lzh|cab|iso|7z] "
               "[--password PW] [--paths full|bare] [--add]\n"
               "       kdrive sfx ARCHIVE OUTPUT\n");
  return 2;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The document's questions answered from the command line; no tree or rows are shown.
class ListViews : public IDocViews {
 public:
  std::string password;
  void ShowTree(const std::string&, const std::vector<FolderNode>&) override {}
  void RefreshList() override {}
  void SelectTreeNode(int) override {}
  std::vector<std::string> SelectedRowNames() override { return {}; }
  std::string AskPassword(const std::string& archiveName) override {
    std::fprintf(stderr, "password asked for %s\n", archiveName.c_str());
    return password;
  }
};

int List(const std::string& archive, const std::string& password) {
  bool failed = false;
  kestrel::SetMessageHandler([&](const std::string& text, const std::string& caption, unsigned) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    failed = true;
    return kestrel::IDOK;
  });
  ListViews views;
  views.password = password;
  CKestrelDoc doc;
  doc.SetViews(&views);
  if (!doc.OpenArchive(BaseName(archive), archive)) return 1;
  doc.WaitForListing();
  if (!doc.LastListingOk() || failed) return 1;
  // Lines are put together by hand: formatted printing costs more than the listing of a large
  // image itself.
  std::string out;
  for (const ArchiveEntry& e : doc.m_entries) {
    const SYSTEMTIME& t = e.m_stModified;
    const size_t start = out.size();
    out.resize(start + e.m_szName.size() + 96);
    char* p = out.data() + start;
    p = std::copy(e.m_szName.begin(), e.m_szName.end(), p);
    auto field = [&p](uint64_t v, int width, char after) {  // as %0*llu
      char digits[24];
      char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
      for (long pad = width - (end - digits); pad > 0; --pad) *p++ = '0';
      p = std::copy(digits, end, p);
      *p++ = after;
    };
    *p++ = '\t';
    field(e.m_nPackedSize, 0, '\t'), field(e.m_nSize, 0, '\t'), field(e.m_nAttributes, 0, '\t');
    field(t.wYear, 4, '-'), field(t.wMonth, 2, '-'), field(t.wDay, 2, ' ');
    field(t.wHour, 2, ':'), field(t.wMinute, 2, ':'), field(t.wSecond, 2, '\n');
    out.resize(size_t(p - out.data()));
    if (out.size() >= (64 << 10)) std::fwrite(out.data(), 1, out.size(), stdout), out.clear();
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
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
  int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    // A notice (links written as files) tells what was done; it is no failure.
    if ((flags & 0xF0) != kestrel::MB_ICONINFORMATION) failed = true;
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
  // Routed as the extract command routes it: by the type the run decides once, so cabinets go to
  // their dialog and 7z archives to kest7z's extraction job whatever their names.
  std::unique_ptr<CExtractProgressDialog> dialog;
  std::unique_ptr<CSevenZipExtractJob> sevenZip;
  ExtractJobRequest* request = nullptr;
  ExtractJob* job = nullptr;
  int type = kestrel::DecideArchiveType(BaseName(archive), archive, kestrel::TypeRules::Extraction);
  switch (kestrel::formats::RouteForType(type)) {
    case kestrel::formats::Route::CabinetDialog: dialog = std::make_unique<CCabExtractDialog>(&host); break;
    case kestrel::formats::Route::Kest7z:
      sevenZip = std::make_unique<CSevenZipExtractJob>(&host);
      request = sevenZip.get();
      job = sevenZip.get();
      break;
    case kestrel::formats::Route::Engine: dialog = std::make_unique<CExtractProgressDialog>(&host); break;
  }
  if (dialog) {
    request = dialog.get();
    job = &dialog->Job();
  }
  request->m_arrArchiveNames = {BaseName(archive)};
  request->m_arrArchiveTypes = {type};
  request->m_arrArchivePaths = {archive};
  request->m_arrTargetFolders = {target};
  request->m_arrSelectedNames = selected;
  request->m_bSelectedOnly = !selected.empty();
  request->m_bOpenFolder = false;
  job->RunToEnd();
  return (host.failed || job->RunFailed()) ? 1 : 0;
}

// Prints the compression run's messages; any message means something was not stored.
class CreateHost : public ICompressHost {
 public:
  bool failed = false;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    failed = true;
    return kestrel::IDOK;
  }
};

int TypeFromOption(const std::string& name) {
  size_t count = 0;
  const kestrel::create::WriterFacts* rows = kestrel::create::WriterFactsRows(&count);
  for (size_t i = 0; i < count; ++i)
    if (name == rows[i].option) return rows[i].type;
  return kTypeNone;
}

// The name ends as the type's archives are named (".tar.Z" is no tar, "x.zip" no tar.bz2).
bool NameFitsType(const std::string& archive, int type) {
  const kestrel::formats::FormatRow* row = kestrel::formats::FormatFor(type);
  if (!row) return false;
  std::string name = kestrel::AsciiLower(BaseName(archive));
  for (const char* text : row->names)
    if (text && name.size() > std::strlen(text) && name.ends_with(text)) return true;
  return false;
}

int Refuse(const std::string& why) {
  std::fprintf(stderr, "refused: %s\n", why.c_str());
  return 2;
}

// Runs the compression the new-archive command (or, with --add, the add command) runs. Options
// the type cannot honour are refused before anything is written.
int Create(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string typeName, password, paths = "full";
  bool add = false, passwordGiven = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--add") {
      add = true;
    } else if (arg == "--type" || arg == "--password" || arg == "--paths") {
      if (i + 1 >= argc) return Usage();
      passwordGiven |= arg == "--password";
      (arg == "--type" ? typeName : arg == "--password" ? password : paths) = argv[++i];
    } else if (arg.starts_with("--")) {
      return Usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() < 3 || (paths != "full" && paths != "bare")) return Usage();
  const std::string archive = std::filesystem::absolute(positional[0]).lexically_normal().string();
  int type = typeName.empty() ? kestrel::TypeFromName(BaseName(archive))
                              : TypeFromOption(typeName);
  if (type == kTypeNone) {
    std::fprintf(stderr, "unknown archive type\n");
    return Usage();
  }
  const kestrel::create::WriterFacts* facts = kestrel::create::WriterFactsFor(type);
  if (!facts || facts->viaKest7z) return Refuse("this type of archive is not created here");
  if (!NameFitsType(archive, type)) return Refuse(std::string("the name is not one of a ") + facts->option + " archive");
  if (passwordGiven && !facts->takesPassword) return Refuse(std::string(facts->option) + " archives take no password");
  if (add && !facts->canAdd) return Refuse(std::string("files cannot be added to a ") + facts->option + " archive");
  std::vector<std::string> chosen;
  for (size_t i = 2; i < positional.size(); ++i) chosen.push_back(std::filesystem::absolute(positional[i]).string());

  CreateHost host;
  kestrel::SetMessageHandler([&](const std::string& text, const std::string& caption, unsigned flags) {
    return host.ShowMessage(text, caption, flags);
  });
  CCompressProgressDialog dlg(&host);
  dlg.m_nArchiveType = type;
  dlg.m_bNewArchive = !add;
  dlg.m_nPathMode = paths == "full" ? kestrel::create::kFullPaths : kestrel::create::kBareNames;
  dlg.m_strBaseFolder = std::filesystem::absolute(positional[1]).string();
  dlg.m_strPassword = password;
  dlg.m_strArchivePath = archive;
  dlg.m_arrSources = chosen;
  // An image takes the chosen items with their folders at its root, as the new-archive command does.
  if (type == kTypeIso) {
    dlg.m_strBaseFolder = kestrel::fs::ParentFolder(chosen.front());
    dlg.m_nPathMode = kestrel::create::kFullPaths;
  }
  WriteResult result = dlg.RunToEnd();
  for (const auto& s : dlg.SkippedSources()) std::fprintf(stderr, "not stored: %s (%s)\n", s.path.c_str(), s.reason.c_str());
  return result == WriteResult::Done && dlg.SkippedSources().empty() && !host.failed ? 0 : 1;
}

// Runs the make-self-extractor command on ARCHIVE, opened as the browser opens it; OUTPUT's folder
// and name are what the Make-EXE dialog would return. Prints the path written.
int MakeSfx(const std::string& archive, const std::string& output) {
  bool failed = false;
  kestrel::SetMessageHandler([&](const std::string& text, const std::string& caption, unsigned) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    failed = true;
    return kestrel::IDOK;
  });
  const std::string path = std::filesystem::absolute(archive).lexically_normal().string();
  CKestrelDoc doc;
  if (doc.OpenArchive(BaseName(path), path)) doc.WaitForListing();
  if (failed) return 1;
  if (!doc.LastListingOk() || !doc.OnUpdateMakeSelfExtractor()) {
    std::fprintf(stderr, "no self-extractor is offered for this archive\n");
    return 1;
  }
  const std::filesystem::path out = std::filesystem::absolute(output).lexically_normal();
  std::string written = doc.OnMakeSelfExtractor([&](std::string& folder, std::string& name) {
    folder = out.parent_path().string();
    name = out.filename().string();
    return true;
  });
  if (written.empty()) return 1;
  std::printf("%s\n", written.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kestrel::PrepareForLargeLists();
  kestrel::wintime::PinSystemZone();
  if (argc < 3) return Usage();
  std::string cmd = argv[1];
  if (cmd == "list" && argc == 3) return List(argv[2], "");
  if (cmd == "list" && argc == 5 && std::string(argv[3]) == "--password") return List(argv[2], argv[4]);
  if (cmd == "create") return Create(argc, argv);
  if (cmd == "sfx") return argc == 4 ? MakeSfx(argv[2], argv[3]) : Usage();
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
