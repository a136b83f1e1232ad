// Putting downloaded files in place: staged beside the program files, then each moved over its
// target by rename, with every earlier target put back when one fails.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::updater {

// A private folder inside `parent` (the same file system, so renames out of it are atomic),
// removed with its contents when the object goes away. It stays locked while it lives, so a
// later run can tell the folder of a killed run from one still in use.
class StagingFolder {
 public:
  explicit StagingFolder(const std::string& parent);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lockFd_ = -1;
};

// Removes the staging folders a killed run left in `parent`; those of a running update stay.
void RemoveStaleStagingFolders(const std::string& parent);

struct Replacement {
  std::string staged;  // complete, verified and already synced to disk
  std::string target;
};

// Moves every staged file over its target, in order, keeping the old file's permissions (a
// program stays executable); a new file, or one over a link, gets 0666 less the umask, or 0755
// less the umask when its content is a program (ELF or "#!"). A running program keeps its old file open, so nothing needs to end.
// When one step fails, every target replaced before it gets its old file back (or goes away when
// it was new) and false is returned with `error` naming the file. `backupFolder` holds the old
// files meanwhile and must be on the targets' file system.
bool ReplaceFiles(const std::vector<Replacement>& files, const std::string& backupFolder, std::string* error);

// Writes a small file whole (temporary file, fsync, rename) and syncs its folder.
bool WriteFileDurably(const std::string& path, std::string_view content);
// Makes the folder's entries (renames, new names) durable.
bool SyncFolder(const std::string& folder);

}  // namespace kestrel::updater
