#include "extract/output/entry_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/fs.h"

namespace kestrel::output {

namespace {

constexpr const char kPartPrefix[] = ".kestrel-part-";
constexpr size_t kPartSuffixLength = 6;

int OpenFolderAt(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string LinkRefusal(int err) {
  // ELOOP: a link; ENOTDIR: a file where a folder must be.
  return err == ELOOP || err == ENOTDIR ? "a link or a file stands where a folder must be" : std::strerror(err);
}

// A folder with an inherited access list gives new files its mask instead of the umask's: there
// the bits are set by a call of their own.
int PlainMode(int folderFd) {
  if (::fgetxattr(folderFd, "system.posix_acl_default", nullptr, 0) >= 0) return 0;
  return errno == ENODATA || errno == ENOTSUP ? 1 : 0;
}

}  // namespace

void TargetFolder::Reset(std::string root) {
  Close();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  root_ = std::move(root);
  cleaned_.clear();
}

void TargetFolder::Close() {
  CloseFolder(lastFd_);
  CloseFolder(rootFd_);
  lastFd_ = rootFd_ = -1;
  lastPlain_ = rootPlain_ = -1;
  lastPath_.clear();
}

void TargetFolder::CloseFolder(int fd) {
  if (fd < 0) return;
  if (fd == held_)
    heldClosed_ = true;
  else
    ::close(fd);
}

void TargetFolder::Forget() {
  CloseFolder(lastFd_);
  lastFd_ = -1;
  lastPlain_ = -1;
  lastPath_.clear();
}

void TargetFolder::CleanOnce(int fd, const std::string& path) {
  for (const auto& done : cleaned_)
    if (done == path) return;
  cleaned_.push_back(path);
  fs::RemoveStalePartFiles(fd);
}

int TargetFolder::OpenRoot() {
  if (rootFd_ >= 0) return rootFd_;
  // The target is the user's choice: made when missing, and a link there is followed. No target
  // means the working folder.
  if (!fs::CreateFolders(root_)) {
    error_ = "cannot create folder";
    return -1;
  }
  rootFd_ = ::open(root_.empty() ? "." : root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd_ < 0) {
    error_ = std::strerror(errno);
    return -1;
  }
  CleanOnce(rootFd_, root_);
  return rootFd_;
}

int TargetFolder::Open(const std::string& path, std::vector<std::string>* made) {
  error_.clear();
  if (lastFd_ >= 0 && path == lastPath_) return lastFd_;
  int root = OpenRoot();
  if (root < 0) return -1;
  if (path == root_) return root;
  // Below the root: "root/..." ("/..." below "/"; a relative path below no root).
  const std::string base = root_ == "/" ? "" : root_;
  const size_t skip = root_.empty() ? 0 : base.size() + 1;
  if (path.size() <= skip || path.compare(0, base.size(), base) != 0 || (skip && path[base.size()] != '/') ||
      (!skip && path[0] == '/')) {
    error_ = "outside the target folder";
    return -1;
  }
  int cur = -1;  // -1: the root
  std::string curPath = base;
  size_t i = skip;
  while (i <= path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    std::string comp = path.substr(i, next - i);
    i = next + 1;
    if (comp.empty()) continue;
    curPath += (curPath.empty() && root_.empty() ? "" : "/") + comp;
    int at = cur < 0 ? root : cur;
    int fd = OpenFolderAt(at, comp.c_str());
    bool fresh = false;
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(at, comp.c_str(), 0777) == 0) {
        fresh = true;
        if (made) made->push_back(curPath);
      }
      fd = OpenFolderAt(at, comp.c_str());
    }
    int err = errno;
    if (cur >= 0) ::close(cur);
    if (fd < 0) {
      error_ = LinkRefusal(err);
      return -1;
    }
    if (!fresh) CleanOnce(fd, curPath);
    cur = fd;
  }
  Forget();
  lastFd_ = cur;
  lastPath_ = path;
  return cur;
}

void TargetFolder::RemoveMade(const std::vector<std::string>& made) {
  if (made.empty()) return;
  Forget();
  fs::RemoveMadeFolders(made);
}

bool TargetFolder::Stamp(const std::string& path, int mode, int64_t mtime) {
  int fd = Open(path);
  if (fd < 0) return false;
  bool ok = mode < 0 || ::fchmod(fd, (mode_t(mode) & 0777) & ~mode_t(fs::ProcessUmask())) == 0;
  struct timespec ts[2] = {{0, UTIME_OMIT}, {time_t(mtime), 0}};
  return ::futimens(fd, ts) == 0 && ok;
}

int TargetFolder::Hold(const std::string& path, std::vector<std::string>* made, bool* plainMode) {
  int fd = Open(path, made);
  if (fd < 0) return -1;
  Release();
  held_ = fd;
  int& plain = fd == rootFd_ ? rootPlain_ : lastPlain_;
  if (plain < 0) plain = PlainMode(fd);
  *plainMode = plain == 1;
  return fd;
}

void TargetFolder::Release() {
  if (heldClosed_) ::close(held_);
  held_ = -1;
  heldClosed_ = false;
}

bool MakeFolder(TargetFolder& target, const std::string& path, std::vector<std::string>* made) {
  return target.Open(path, made) >= 0;
}

bool EntryFile::Fail(int err) {
  error_ = std::strerror(err);
  if (err == ENOSPC || err == EDQUOT) diskFull_ = true;
  failed_ = true;
  return false;
}

unsigned EntryFile::ModeBits() const { return mode_ >= 0 ? unsigned(mode_) & 0777 : 0666; }

bool EntryFile::Open(TargetFolder& target, const std::string& path, std::vector<std::string>* made) {
  Abandon();
  failed_ = diskFull_ = false;
  error_.clear();
  name_ = fs::FileName(path);
  if (name_.empty()) {
    error_ = "no file name";
    return false;
  }
  bool plain = false;
  dirFd_ = target.Hold(fs::ParentFolder(path), made, &plain);
  if (dirFd_ < 0) {
    error_ = target.Error();
    return false;
  }
  target_ = &target;
  // A free name is taken at once: O_EXCL makes the file (a link there, even a dangling one, fails
  // it), with its final bits where the umask alone masks them.
  madeBits_ = plain ? int(ModeBits()) : -1;
  fd_ = ::openat(dirFd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 madeBits_ >= 0 ? mode_t(madeBits_) : mode_t(0600));
  if (fd_ >= 0) {
    direct_ = true;
    return true;
  }
  if (errno != EEXIST) return Fail(errno);
  // Something has the name: an existing file is replaced only by a complete one.
  struct stat st;
  if (::fstatat(dirFd_, name_.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    error_ = "a folder has the name";
    failed_ = true;
    return false;
  }
  return OpenPart();
}

bool EntryFile::OpenPart() {
  // Part names need only differ between writers (O_EXCL settles a clash by trying another): the
  // time and where this thread's state lies seed them.
  static thread_local uint64_t random = uint64_t(std::time(nullptr)) ^ (uint64_t(uintptr_t(&random)) << 20);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  madeBits_ = -1;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = kPartPrefix;
    for (size_t k = 0; k < kPartSuffixLength; ++k) {
      random = random * 6364136223846793005u + 1442695040888963407u;
      temp_ += kLetters[(random >> 33) % (sizeof kLetters - 1)];
    }
    fd_ = ::openat(dirFd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    int err = errno;
    temp_.clear();
    return Fail(err);
  }
  // Held while the part file lives: a later run knows it is not a leftover.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  return true;
}

bool EntryFile::Write(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  return fs::WriteAll(fd_, data, size) || Fail(errno);
}

bool EntryFile::Commit() {
  if (fd_ < 0 || failed_) {
    Abandon();
    return false;
  }
  bool ok = madeBits_ == int(ModeBits()) || ::fchmod(fd_, mode_t(ModeBits()) & ~mode_t(fs::ProcessUmask())) == 0 || Fail(errno);
  if (ok && hasTime_) {
    struct timespec ts[2] = {{0, UTIME_OMIT}, {time_t(mtime_), 0}};
    ::futimens(fd_, ts);
  }
  if (ok) {
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) ok = Fail(errno);
  }
  // rename replaces a link planted at the final name instead of writing through it.
  if (ok && !temp_.empty() && ::renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0) {
    if (errno == EISDIR) {
      error_ = "a folder has the name";
      failed_ = true;
      ok = false;
    } else {
      ok = Fail(errno);
    }
  }
  if (ok) temp_.clear(), direct_ = false;
  Abandon();
  return ok;
}

void EntryFile::Abandon() {
  if (direct_ && dirFd_ >= 0) {
    // The name this object made goes again, unless something else has taken its place meanwhile.
    struct stat made, there;
    if (fd_ < 0 || (::fstat(fd_, &made) == 0 && ::fstatat(dirFd_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                    made.st_ino == there.st_ino && made.st_dev == there.st_dev))
      ::unlinkat(dirFd_, name_.c_str(), 0);
  }
  direct_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (dirFd_ >= 0 && !temp_.empty()) ::unlinkat(dirFd_, temp_.c_str(), 0);
  temp_.clear();
  if (target_) target_->Release();
  target_ = nullptr;
  dirFd_ = -1;
}

}  // namespace kestrel::output
