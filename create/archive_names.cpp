/*
 * Turns paths and dialog texts into archive names, and asks the disk only what exists. The
 * renaming functions change just the part after the last slash and put the folder back in front
 * untouched. Names that must be free end in NumberedFreeName, whose existence check the caller can
 * supply. A type text is first resolved to a type number, under which the writer facts tell
 * whether a password is possible and how the archive is named.
 */
#include "create/archive_names.h"

#include <string_view>

#include "common/archive_type.h"
#include "common/strings.h"
#include "create/source_paths.h"
#include "create/write_workers.h"
#include "platform/fs.h"

namespace kestrel::create {
namespace {

// The three parts of a path, without the dot between stem and extension: "/d.x/a.tar.gz" gives
// "/d.x/", "a.tar" and "gz". Whoever joins them again must add the dot.
struct Split {
  std::string folder;  // up to and with the last '/'
  std::string stem;    // the name without its extension
  std::string ext;     // after the name's last dot; empty for none
};

Split SplitName(const std::string& path) {
  size_t nameStart = path.rfind('/') + 1;  // npos + 1 == 0
  Split s;
  s.folder = path.substr(0, nameStart);
  std::string name = path.substr(nameStart);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    s.stem = name;
  } else {
    s.stem = name.substr(0, dot);
    s.ext = name.substr(dot + 1);
  }
  return s;
}

// "a(12)" -> "a"; a stem that is only "(3)" keeps it.
std::string WithoutRunNumber(const std::string& stem) {
  if (stem.size() < 3 || stem.back() != ')') return stem;
  size_t open = stem.rfind('(');
  if (open == std::string::npos || open == 0 || open + 2 > stem.size() - 1) return stem;
  for (size_t i = open + 1; i + 1 < stem.size(); ++i)
    if (stem[i] < '0' || stem[i] > '9') return stem;
  return stem.substr(0, open);
}

// The search goes on behind the inserted text, so a replacement is never matched again. `from`
// must not be empty, since an empty string is found at every position.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

bool PathExists(const std::string& path) { return fs::Exists(path); }

std::string ReplaceExtension(const std::string& path, const std::string& ext) {
  Split s = SplitName(path);
  return s.folder + s.stem + "." + ext;
}

// Counting restarts at 2 whatever number the name carried, so gaps are filled: with a(5).zip taken
// and a(2).zip free, the result is a(2).zip.
std::string NumberedFreeName(const std::string& path, const std::string& ext, const ExistsFn& exists) {
  if (!exists(path)) return path;
  Split s = SplitName(path);
  std::string e = ext.empty() ? s.ext : ext;
  std::string stem = WithoutRunNumber(s.stem);
  for (int n = 2;; ++n) {
    std::string candidate = s.folder + stem + "(" + std::to_string(n) + ")" + (e.empty() ? "" : "." + e);
    if (!exists(candidate)) return candidate;
  }
}

std::string DirectZipPath(const std::string& firstPath, const ExistsFn& exists) {
  return NumberedFreeName(ReplaceExtension(firstPath, "zip"), "zip", exists);
}

std::string SendAllZipPath(const std::string& firstPath, const ExistsFn& exists) {
  return NumberedFreeName(fs::ParentFolder(firstPath) + "/temp.zip", "zip", exists);
}

std::string ProposedArchivePath(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (!fs::Exists(p) || fs::IsFolder(p)) continue;
    std::string folder = fs::ParentFolder(p);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    size_t slash = folder.rfind('/');
    // A file in "/data/photos" leads to "/data/photos/photos.zip". A folder directly below the
    // root has its only slash at 0 and gets "temp.zip" instead.
    if (slash != std::string::npos && slash > 0) return folder + "/" + folder.substr(slash + 1) + ".zip";
    return (folder == "/" ? std::string() : folder) + "/temp.zip";
  }
  return {};
}

int ArchiveTypeFromText(const std::string& typeText) {
  size_t count = 0;
  const WriterFacts* rows = WriterFactsRows(&count);
  // A row's text may stand anywhere in the given text and the first match wins, so where one type
  // text contains another, the order of the rows decides.
  for (size_t i = 0; i < count; ++i)
    if (typeText.find(rows[i].typeText) != std::string::npos) return rows[i].type;
  return 0;
}

formats::Level LevelFromText(const std::string& levelText) {
  static const std::pair<const char*, formats::Level> kTexts[] = {
      {"최대", formats::Level::Maximum},  {"보통", formats::Level::Normal},
      {"빠르게", formats::Level::Fast},    {"더 빠르게", formats::Level::Fastest},
      {"압축하지 않음", formats::Level::None},
  };
  // Whole texts are compared: "더 빠르게" contains "빠르게", so a search for a part would confuse the two
  // levels.
  for (const auto& [text, level] : kTexts)
    if (levelText == text) return level;
  return formats::Level::Normal;
}

bool TypeTextTakesPassword(const std::string& typeText) {
  const WriterFacts* w = WriterFactsFor(ArchiveTypeFromText(typeText));
  return w && w->takesPassword;
}

std::string NameForTypeText(const std::string& name, const std::string& typeText) {
  if (name.empty() || typeText.empty()) return name;
  return ReplaceExtension(name, AsciiLower(typeText));
}

// Upper and lower case differ here. Each branch leaves ".tar.bz2" in the name, so a second call
// changes nothing. "a.bz2" becomes "a.tar.bz2"; a name that is only ".bz2" has no stem to keep and
// gets the ending appended.
std::string TarBz2Name(const std::string& path) {
  size_t nameStart = path.rfind('/') + 1;
  std::string name = path.substr(nameStart);
  if (name.find(".tar.bz2") != std::string::npos) return path;
  if (size_t at = name.rfind(".bz2"); at != std::string::npos && at > 0)
    name.replace(at, 4, ".tar.bz2");
  else if (name.find(".tar.tar") != std::string::npos)
    ReplaceAll(name, ".tar.tar", ".tar.bz2");
  else
    name += ".tar.bz2";
  return path.substr(0, nameStart) + name;
}

std::string NameForType(const std::string& path, int type) {
  // A type without writer facts leaves the path as it is.
  const WriterFacts* w = WriterFactsFor(type);
  return w && w->naming == Naming::TarBz2 ? TarBz2Name(path) : path;
}

std::string ResolveTypedArchivePath(const std::string& typed, const std::string& folder) {
  // Backslashes go before the absolute test, so "\/tmp/a.zip" counts as absolute. A text of
  // backslashes alone gives an empty name, which callers must expect.
  size_t start = typed.find_first_not_of('\\');
  std::string name = start == std::string::npos ? std::string() : typed.substr(start);
  if (name.empty() || name.front() == '/') return name;
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::vector<std::string> CollectSourceFiles(const std::vector<std::string>& paths) {
  // Filtering keeps the given order, and a path named twice stays twice.
  std::vector<std::string> present;
  for (const std::string& p : paths)
    if (fs::Exists(p)) present.push_back(p);
  return ExpandSources(present, nullptr);
}

}  // namespace kestrel::create
