// Which files a compression packs and the names it stores them under.
#pragma once
#include <string>
#include <vector>

namespace kestrel::create {

enum PathMode : int { kBareNames = 0, kFullPaths = 1 };

// The stored name of a source: with full paths, its path below the base folder, the base
// compared by whole components (a source outside the base keeps its whole path, without the
// leading '/'); with bare names, the file name alone. '/' separates the stored folders.
std::string StoredName(const std::string& baseFolder, const std::string& sourcePath, int pathMode);

// The files of the chosen paths, as the new-archive command takes them: a folder gives every
// file below it (subfolders included, in name order, symlinked folders not followed), a file
// stays in its place. Folders that cannot be listed go to `unreadable`.
std::vector<std::string> ExpandSources(const std::vector<std::string>& paths, std::vector<std::string>* unreadable);

}  // namespace kestrel::create
