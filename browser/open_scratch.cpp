#include "browser/open_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace {

constexpr const char* kHint = "open";

// A lock on the folder itself: it lives exactly as long as the process that took it.
int LockFolder(const std::string& path, bool wait) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

COpenScratchFolder::COpenScratchFolder() : m_folder(kHint) {
  if (m_folder.ok()) m_nLock = LockFolder(m_folder.path(), true);
}

COpenScratchFolder::~COpenScratchFolder() {
  if (m_nLock >= 0) ::close(m_nLock);
  // The scratch folder object removes the folder after this.
}

int COpenScratchFolder::RemoveStale() {
  std::string base = kestrel::ProfileTempFolder();
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return 0;
  int removed = 0;
  const std::string prefix = std::string(kHint) + "-";
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string path = base + "/" + name;
    int fd = LockFolder(path, false);
    if (fd < 0) continue;  // held by a running window, or not a folder
    std::error_code ec;
    if (std::filesystem::remove_all(path, ec) > 0 && !ec) ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}
