#include "updater/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fs.h"

namespace kestrel::updater {

StagingFolder::StagingFolder(const std::string& parent) {
  std::string tmpl = (parent.empty() ? std::string(".") : parent);
  if (tmpl.back() != '/') tmpl += '/';
  tmpl += ".kestupd-XXXXXX";
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool SyncFolder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool WriteFileDurably(const std::string& path, std::string_view content) {
  fs::SafeOutputFile out(path);
  if (!out.IsOpen() || !out.Write(content) || ::fsync(out.Fd()) != 0 || !out.Commit()) return false;
  SyncFolder(fs::ParentFolder(path));
  return true;
}

bool ReplaceFiles(const std::vector<Replacement>& files, const std::string& backupFolder, std::string* error) {
  struct Done {
    const Replacement* file;
    std::string backup;  // empty when the target did not exist
  };
  std::vector<Done> done;
  auto fail = [&](const Replacement& file, const char* step) {
    if (error) *error = fs::FileName(file.target) + ": " + step + ": " + std::strerror(errno);
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      if (it->backup.empty())
        ::unlink(it->file->target.c_str());
      else
        ::rename(it->backup.c_str(), it->file->target.c_str());
    }
    for (const Done& d : done) SyncFolder(fs::ParentFolder(d.file->target));
    return false;
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const Replacement& file = files[i];
    std::string backup;
    struct stat st;
    if (::lstat(file.target.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && ::chmod(file.staged.c_str(), st.st_mode & 07777) != 0)
        return fail(file, "cannot set its permissions");
      // A second name for the old file keeps it for a rollback while the target never goes missing.
      backup = backupFolder + "/" + std::to_string(i);
      if (::link(file.target.c_str(), backup.c_str()) != 0) return fail(file, "cannot keep the old file");
    } else if (errno != ENOENT) {
      return fail(file, "cannot look at the old file");
    }
    if (::rename(file.staged.c_str(), file.target.c_str()) != 0) {
      int saved = errno;
      if (!backup.empty()) ::unlink(backup.c_str());
      errno = saved;
      return fail(file, "cannot put the new file in place");
    }
    done.push_back({&file, backup});
  }
  for (const Done& d : done) SyncFolder(fs::ParentFolder(d.file->target));
  return true;
}

}  // namespace kestrel::updater
