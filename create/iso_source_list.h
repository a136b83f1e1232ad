// The entries of an ISO image to build: the chosen files and folders and everything below the
// folders, each folder right before its contents.
#pragma once
#include <string>
#include <vector>

namespace kestrel::create {

struct IsoSourceEntry {
  // A file: its full source path. A folder: its path relative to the base folder.
  std::string path;
  bool folder = false;
  int depth = 0;    // 0 for chosen items; below them, the separators in the relative path
  int parent = -1;  // index of the folder entry that holds it; -1 for none
  bool operator==(const IsoSourceEntry&) const = default;
};

// `chosen` in the order the entries should come: first every chosen file, then every chosen
// folder with its contents. `base` is the folder the choice was made in. One walk; a parent is
// found by its relative path, so entries that change meanwhile cannot shift the others.
std::vector<IsoSourceEntry> BuildIsoSourceList(const std::vector<std::string>& chosen, const std::string& base);

}  // namespace kestrel::create
