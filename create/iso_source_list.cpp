/*
 * Turns a selection into a flat entry list, finding parents by path text. AddFolder records a
 * folder's relative path and index, and ParentOf looks that path up for whatever Walk meets below
 * it, so AddFolder has to run before Walk goes into the folder. Relative yields both the keys and
 * the paths looked up, which keeps them comparable.
 */
#include "create/iso_source_list.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/fs.h"

namespace kestrel::create {
namespace {

int Depth(const std::string& relative) { return int(std::count(relative.begin(), relative.end(), '/')); }

struct Builder {
  std::string base;  // ends with '/', or empty
  std::vector<IsoSourceEntry> out;
  std::map<std::string, int> folderIndex;  // relative folder path -> its entry

  // The path below the base: the base is a leading prefix, stripped once.
  std::string Relative(const std::string& full) const {
    // With base "/home/u/", "/home/u/docs/a.txt" becomes "docs/a.txt". A path outside the base
    // loses only its leading slashes: "/mnt/x" becomes "mnt/x".
    if (!base.empty() && full.size() > base.size() && full.compare(0, base.size(), base) == 0)
      return full.substr(base.size());
    size_t start = full.find_first_not_of('/');
    return start == std::string::npos ? std::string() : full.substr(start);
  }

  int ParentOf(const std::string& relative) const {
    size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return -1;
    auto it = folderIndex.find(relative.substr(0, slash));
    return it == folderIndex.end() ? -1 : it->second;
  }

  void AddFolder(const std::string& relative, int depth, int parent) {
    folderIndex[relative] = int(out.size());
    out.push_back({relative, true, depth, parent});
  }

  void Walk(const std::filesystem::path& folder) {
    namespace sfs = std::filesystem;
    std::error_code ec;
    std::vector<sfs::directory_entry> entries;
    for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const sfs::directory_entry& a, const sfs::directory_entry& b) { return a.path().filename() < b.path().filename(); });
    for (const sfs::directory_entry& e : entries) {
      std::string full = e.path().string();
      std::string rel = Relative(full);
      std::error_code sec;
      // A link to a folder fits neither branch, so it gets no entry and cannot send the recursion
      // round in a loop.
      if (e.is_directory(sec) && !e.is_symlink(sec)) {
        if (rel.empty()) continue;
        AddFolder(rel, Depth(rel), ParentOf(rel));
        Walk(e.path());
      } else if (!e.is_directory(sec)) {
        out.push_back({full, false, Depth(rel), ParentOf(rel)});
      }
    }
  }
};

}  // namespace

std::vector<IsoSourceEntry> BuildIsoSourceList(const std::vector<std::string>& chosen, const std::string& base) {
  Builder b;
  b.base = base;
  // Without the closing slash, base "/data/in" would also match "/data/input/x" and leave "put/x".
  if (!b.base.empty() && b.base.back() != '/') b.base += '/';
  for (const std::string& p : chosen)
    if (fs::Exists(p) && !fs::IsFolder(p)) b.out.push_back({p, false, 0, -1});
  for (const std::string& p : chosen) {
    if (!fs::IsFolder(p)) continue;
    std::string rel = b.Relative(p);
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    // The trimming above matters for the key: "docs/" must be filed as "docs", the text ParentOf
    // cuts from "docs/a.txt".
    b.AddFolder(rel, 0, -1);
    b.Walk(p);
  }
  return b.out;
}

}  // namespace kestrel::create
