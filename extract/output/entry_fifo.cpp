// FIFO members, apart from the file writer: the self-extractor's formats hold none, so its stub
// does not carry this.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "extract/output/entry_file.h"
#include "platform/fs.h"

namespace kestrel::output {

bool MakeFifo(TargetFolder& target, const std::string& path, int mode, int64_t unixSeconds, std::string* error) {
  const std::string name = fs::FileName(path);
  int folder = target.Open(fs::ParentFolder(path));
  if (folder < 0 || name.empty()) {
    *error = folder < 0 ? target.Error() : "no file name";
    return false;
  }
  // mkfifoat applies the umask; set-id and sticky bits are never given.
  const mode_t bits = mode >= 0 ? mode_t(mode) & 0777 : mode_t(0666);
  int made = ::mkfifoat(folder, name.c_str(), bits);
  if (made != 0 && errno == EEXIST) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      *error = "a folder has the name";
      return false;
    }
    // The caller asked before replacing it; a link there goes, and what it points to stays.
    if (::unlinkat(folder, name.c_str(), 0) == 0) made = ::mkfifoat(folder, name.c_str(), bits);
  }
  if (made != 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct timespec ts[2] = {{0, UTIME_OMIT}, {time_t(unixSeconds), 0}};
  ::utimensat(folder, name.c_str(), ts, AT_SYMLINK_NOFOLLOW);
  return true;
}

}  // namespace kestrel::output
