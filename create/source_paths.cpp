/*
 * Expands chosen paths into a flat list of files and works out the names they are stored under.
 * Expansion reads the disk recursively, while stored names come from the text of the paths alone,
 * cut into components and compared part by part. The two public functions share no state.
 */
#include "create/source_paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kestrel::create {
namespace {

// Path components with "." and empty parts dropped and ".." taken back.
std::vector<std::string> Components(const std::string& path) {
  // "/a/./b//../c" gives a, c. A ".." with nothing before it is dropped, so no stored name
  // contains one.
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(std::move(part));
    }
    start = end + 1;
  }
  return out;
}

std::string Join(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
  std::string out;
  for (auto it = begin; it != end; ++it) {
    if (!out.empty()) out += '/';
    out += *it;
  }
  return out;
}

void Walk(const std::filesystem::path& folder, std::vector<std::string>& files, std::vector<std::string>* unreadable) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // A failed increment also ends the loop, so only `ec` tells an error from the end. A partly read
  // folder contributes no files.
  if (ec) {
    if (unreadable) unreadable->push_back(folder.string());
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename() < b.path().filename();
  });
  for (const fs::directory_entry& e : entries) {
    std::error_code sec;
    // is_directory follows links: a linked folder matches neither branch, a linked file is listed.
    if (e.is_directory(sec) && !e.is_symlink(sec))
      Walk(e.path(), files, unreadable);
    else if (!e.is_directory(sec))
      files.push_back(e.path().string());
  }
}

}  // namespace

std::string StoredName(const std::string& baseFolder, const std::string& sourcePath, int pathMode) {
  std::vector<std::string> source = Components(sourcePath);
  if (source.empty()) return {};
  if (pathMode == kBareNames) return source.back();
  std::vector<std::string> base = Components(baseFolder);
  // For base "/a/b", "/a/b/d" is stored as "d" but "/a/bc/d" as "a/bc/d". The size test also keeps
  // std::equal inside `source`.
  bool below = base.size() < source.size() && std::equal(base.begin(), base.end(), source.begin());
  return Join(source.begin() + (below ? std::ptrdiff_t(base.size()) : 0), source.end());
}

std::vector<std::string> ExpandSources(const std::vector<std::string>& paths, std::vector<std::string>* unreadable) {
  std::vector<std::string> files;
  for (const std::string& p : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
      Walk(p, files, unreadable);
    else
      files.push_back(p);
  }
  return files;
}

}  // namespace kestrel::create
