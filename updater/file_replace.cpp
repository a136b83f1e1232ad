#include "updater/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fs.h"

namespace kestrel::updater {

namespace {

constexpr std::string_view kStagingPrefix = ".kestupd-";

std::string FolderWithSlash(const std::string& folder) {
  std::string out = folder.empty() ? std::string(".") : folder;
  if (out.back() != '/') out += '/';
  return out;
}

// A program by its content: an ELF image or a script with "#!".
bool IsProgramFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (n >= 2 && head[0] == '#' && head[1] == '!');
}

// The permissions a staged file takes: those of the regular file it replaces, else what a new
// file gets (0666 less the umask). A program gets 0755 less the umask when new or replacing a
// link, and the execute bits of whoever may read it when the old file had none.
mode_t ModeFor(const std::string& staged, const struct stat* old) {
  const mode_t umask = mode_t(fs::ProcessUmask());
  const bool program = IsProgramFile(staged);
  if (!old || !S_ISREG(old->st_mode)) return (program ? 0755 : 0666) & ~umask;
  mode_t mode = old->st_mode & 07777;
  if (program && !(mode & 0111)) mode |= (mode & 0444) >> 2;
  return mode;
}

}  // namespace

StagingFolder::StagingFolder(const std::string& parent) {
  std::string tmpl = FolderWithSlash(parent) + std::string(kStagingPrefix) + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return;
  lockFd_ = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    ::rmdir(tmpl.c_str());
    return;
  }
  path_ = tmpl;
}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  ::close(lockFd_);
}

void RemoveStaleStagingFolders(const std::string& parent) {
  const std::string folder = FolderWithSlash(parent);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, kStagingPrefix.size(), kStagingPrefix) != 0) continue;
    const std::string path = folder + name;
    // Not followed when it is a link: only our own folders go.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A live run holds its lock; the lock of a killed one went with it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code removeError;
      std::filesystem::remove_all(path, removeError);
    }
    ::close(fd);
  }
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
    const bool exists = ::lstat(file.target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return fail(file, "cannot look at the old file");
    if (::chmod(file.staged.c_str(), ModeFor(file.staged, exists ? &st : nullptr)) != 0)
      return fail(file, "cannot set its permissions");
    if (exists) {
      // A second name for the old file keeps it for a rollback while the target never goes missing.
      backup = backupFolder + "/" + std::to_string(i);
      if (::link(file.target.c_str(), backup.c_str()) != 0) return fail(file, "cannot keep the old file");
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
