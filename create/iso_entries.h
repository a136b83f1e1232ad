// The list of files and folders an ISO image is built from, as the new-archive command makes it.
#pragma once
#include <string>
#include <vector>

namespace kestrel::create {

// One file or folder of an image to build.
struct IsoSourceEntry {
  // A file: its full source path. A folder: its path below the folder the items were chosen
  // in, '/' between levels; its last component is its name in the image.
  std::string path;
  bool folder = false;
  int depth = 0;    // 0 for a chosen item, one more per folder level below it
  int parent = -1;  // index of the folder entry that holds it; -1 at depth 0
};

// The entries of the chosen paths: every chosen file first, then every chosen folder followed by
// everything below it (a folder's entry right before its contents, names in byte order,
// symlinked folders not followed). Chosen items go to the image's root. Folders that cannot be
// listed go to `unreadable`; paths that do not exist are passed over.
std::vector<IsoSourceEntry> IsoSourceList(const std::vector<std::string>& chosen, std::vector<std::string>* unreadable);

}  // namespace kestrel::create
