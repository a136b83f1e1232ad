/*
 * Expands the chosen paths into one flat list in which a parent is given by its position. Files
 * are appended as they are met, while folders wait in a second list and are walked afterwards. The
 * walk recurses into a folder as soon as its entry is in and appends to the same vector, so an
 * index handed down stays valid: nothing is inserted or removed later.
 */
#include "create/iso_entries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kestrel::create {
namespace {

namespace stdfs = std::filesystem;

void AddFolderEntries(const stdfs::path& folder, const std::string& relative, int folderIndex, int depth,
                      std::vector<IsoSourceEntry>& out, std::vector<std::string>* unreadable) {
  std::error_code ec;
  std::vector<stdfs::directory_entry> entries;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // An error at the start or midway drops the folder's contents as a whole; its own entry, pushed
  // by the caller, stays in the list.
  if (ec) {
    if (unreadable) unreadable->push_back(folder.string());
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const stdfs::directory_entry& a, const stdfs::directory_entry& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const stdfs::directory_entry& e : entries) {
    std::error_code sec;
    std::string name = e.path().filename().string();
    if (e.is_directory(sec) && !e.is_symlink(sec)) {
      out.push_back({relative + "/" + name, true, depth, folderIndex});
      AddFolderEntries(e.path(), relative + "/" + name, int(out.size() - 1), depth + 1, out, unreadable);
    } else if (!e.is_directory(sec)) {
      out.push_back({e.path().string(), false, depth, folderIndex});
    }
  }
}

}  // namespace

std::vector<IsoSourceEntry> IsoSourceList(const std::vector<std::string>& chosen, std::vector<std::string>* unreadable) {
  std::vector<IsoSourceEntry> out;
  std::vector<std::string> folders;
  for (const std::string& p : chosen) {
    std::error_code ec;
    stdfs::file_status st = stdfs::status(p, ec);
    if (ec || !stdfs::exists(st)) continue;
    if (stdfs::is_directory(st))
      folders.push_back(p);
    else
      out.push_back({p, false, 0, -1});
  }
  for (const std::string& f : folders) {
    std::string name = stdfs::path(f).lexically_normal().filename().string();
    // For "/a/docs/" the normal form keeps the final slash and the filename is empty, so the name
    // comes from the parent path "/a/docs", giving "docs".
    if (name.empty()) name = stdfs::path(f).lexically_normal().parent_path().filename().string();
    if (name.empty()) continue;  // the file-system root has no name to give the folder
    out.push_back({name, true, 0, -1});
    AddFolderEntries(f, name, int(out.size() - 1), 1, out, unreadable);
  }
  return out;
}

}  // namespace kestrel::create
