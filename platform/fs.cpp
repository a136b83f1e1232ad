/*
 * Wraps POSIX calls for archive entry names, folders, file times, free space and output files. An
 * entry name is split and cleaned into a relative path, then joined to the target folder. Output
 * goes to a part file beside the final path: opening creates and locks it, writes add to it,
 * commit closes it and renames it into place, and abandoning deletes it. The sweep for leftover
 * part files tries the same lock before it deletes one, so the lock and the part-name pattern are
 * shared between writer and sweep.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kestrel::fs {
namespace {

// Matches a whole component: the "C:" of "C:\a" counts, but "C:a" is three characters and stays an
// ordinary name.
bool IsDrivePrefix(std::string_view c) {
  return c.size() == 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

}  // namespace

std::string CleanNameCharacters(std::string_view name) {
  std::string out(name);
  std::erase(out, '\0');
  return out;
}

std::optional<std::string> SanitizeEntryName(std::string_view entryName, NameSeparators separators, DriveNames drives) {
  std::vector<std::string> parts;
  size_t start = 0;
  bool first = true;
  // Runs one step past the end so the last component is handled like the others. "C:\a\.\b" loses
  // the drive and the dot and gives "a/b".
  for (size_t i = 0; i <= entryName.size(); ++i) {
    if (i == entryName.size() || IsNameSeparator(entryName[i], separators)) {
      std::string_view raw = entryName.substr(start, i - start);
      start = i + 1;
      // A drive prefix is a DOS-born name's; in a POSIX name "c:" is a folder like any other, and
      // zip names keep it as unzip does on Linux.
      if (first && separators == NameSeparators::SlashAndBackslash && drives == DriveNames::Dropped &&
          IsDrivePrefix(raw)) {
        first = false;
        continue;
      }
      // Leading separators leave `first` set, so the drive in "/C:/a" is still found.
      if (!raw.empty()) first = false;
      // NULs go before the tests below: dot, NUL, dot becomes ".." here and is refused.
      std::string comp = CleanNameCharacters(raw);
      if (comp.empty() || comp == ".") continue;
      if (comp == "..") return std::nullopt;
      parts.push_back(std::move(comp));
    }
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Trailing slashes of the target are trimmed first, except for a lone "/". "/out//" with "a/b"
// gives "/out/a/b"; an empty target leaves the relative path as it is.
std::optional<std::string> EntryTargetPath(const std::string& targetFolder, std::string_view entryName,
                                           NameSeparators separators, DriveNames drives) {
  auto rel = SanitizeEntryName(entryName, separators, drives);
  if (!rel) return std::nullopt;
  std::string base = targetFolder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty()) return *rel;
  return base == "/" ? "/" + *rel : base + "/" + *rel;
}

// Builds the path level by level. On failure the levels already made stay on disk and in `made`,
// so the caller can undo them with RemoveMadeFolders.
bool CreateFolders(const std::string& path, std::vector<std::string>* made) {
  if (path.empty()) return true;
  // Most calls name a folder that is already there (every entry of a folder asks again).
  struct stat whole;
  if (::stat(path.c_str(), &whole) == 0 && S_ISDIR(whole.st_mode)) return true;
  std::string cur;
  size_t i = 0;
  if (path[0] == '/') {
    cur = "/";
    i = 1;
  }
  while (i <= path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    std::string comp = path.substr(i, next - i);
    i = next + 1;
    if (comp.empty()) continue;
    if (!cur.empty() && cur.back() != '/') cur += '/';
    cur += comp;
    // EEXIST is no failure yet, since another process may have made the level meanwhile; the stat
    // below decides. It follows links, so a link to a folder passes as a level.
    if (::mkdir(cur.c_str(), 0777) == 0) {
      if (made) made->push_back(cur);
    } else if (errno != EEXIST) {
      return false;
    }
    struct stat st;
    if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

void RemoveMadeFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

// Works on the text alone: "/a" gives "/", and "a/b/" gives "a/b" because only the part after the
// last slash is cut.
std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists: a link to a folder counts, a dangling link does not.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return uint64_t(st.st_size);
}

std::optional<int64_t> ModTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_mtim.tv_sec);
}

// Slot 0 is the access time, which UTIME_OMIT leaves unchanged whatever its seconds say; slot 1 is
// the write time in whole seconds.
static void FillTimes(struct timespec ts[2], int64_t unixSeconds) {
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = time_t(unixSeconds);
  ts[1].tv_nsec = 0;
}

bool SetModTime(const std::string& path, int64_t unixSeconds) {
  struct timespec ts[2];
  FillTimes(ts, unixSeconds);
  // A symbolic link gets the time itself, not the file it points to.
  return ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetModTime(int fd, int64_t unixSeconds) {
  struct timespec ts[2];
  FillTimes(ts, unixSeconds);
  return ::futimens(fd, ts) == 0;
}

// Links are refused because chmod would change their target. Clearing read-only gives back the
// owner's write bit alone: 0664 becomes 0444, then 0644.
bool SetReadOnly(const std::string& path, bool readOnly) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  if (readOnly)
    mode &= ~mode_t(0222);
  else
    mode |= 0200;
  return ::chmod(path.c_str(), mode) == 0;
}

// Climbs to the parent while the path does not exist, so a folder still to be created can be asked
// about. The climb ends at "/" or ".", which are their own parents here.
std::optional<uint64_t> FreeSpace(const std::string& path) {
  std::string p = path.empty() ? "." : path;
  for (;;) {
    struct statvfs sv;
    // f_bavail leaves out blocks reserved for root and counts in f_frsize units: 1000 blocks of
    // 4096 bytes give 4096000.
    if (::statvfs(p.c_str(), &sv) == 0) return uint64_t(sv.f_bavail) * uint64_t(sv.f_frsize);
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    std::string parent = ParentFolder(p);
    if (parent.empty()) parent = ".";
    if (parent == p) return std::nullopt;
    p = parent;
  }
}

std::optional<std::string> ReadFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread returns 0 at the end and on an error alike, so the flag must be read before fclose; a
  // partly read file yields nothing.
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return std::nullopt;
  return out;
}

bool WriteFileAtomic(const std::string& path, std::string_view content, int mode) {
  SafeOutputFile out;
  if (!out.Open(path)) return false;
  // The mode is set before any content is written, so the bytes never sit under wider permissions.
  // On an early return the destructor deletes the part file.
  if (mode >= 0 && !out.SetMode(mode)) return false;
  return out.Write(content) && out.Commit();
}

bool SafeOutputFile::SetMode(int mode) { return fd_ >= 0 && ::fchmod(fd_, mode_t(mode)) == 0; }

std::string FollowLinks(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  // With a null buffer realpath allocates the result, which must go back through free. It fails on
  // a dangling link or a loop.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out = real;
  std::free(real);
  return out;
}

// Reopening first discards an unfinished part file. mkostemp creates the file as 0600, so the mode
// is then widened to the usual one: umask 022 gives 0644.
bool SafeOutputFile::Open(const std::string& finalPath) {
  Abandon();
  final_ = finalPath;
  failed_ = false;
  written_ = 0;
  modTime_.reset();
  error_.clear();
  std::string folder = ParentFolder(finalPath);
  // The part file shares the final folder because rename cannot cross file systems.
  temp_ = (folder.empty() ? std::string(".") : folder) + "/.kestrel-part-XXXXXX";
  // mkostemp overwrites the X's in place, so temp_ then holds the real name. O_CLOEXEC keeps the
  // descriptor, and the lock tied to it, out of programs started meanwhile.
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    temp_.clear();
    return false;
  }
  // Held while the part file lives: the leftover clean-up of a later run knows it is in use.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  ::fchmod(fd_, 0666 & ~mode_t(ProcessUmask()));
  return true;
}

namespace {
// Prefix and suffix length must match the template in SafeOutputFile::Open, or the sweep no longer
// recognises the part files.
constexpr std::string_view kPartPrefix = ".kestrel-part-";
constexpr size_t kPartSuffixLength = 6;
// A part file younger than this may belong to a writer that has not locked it yet.
constexpr time_t kStaleSeconds = 10;
}  // namespace

bool IsPartFileName(std::string_view name) {
  if (name.size() != kPartPrefix.size() + kPartSuffixLength || !name.starts_with(kPartPrefix)) return false;
  for (char c : name.substr(kPartPrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void RemoveStalePartFiles(int folderFd) {
  // A fresh descriptor is opened because closedir closes the one it was given; the caller's
  // folderFd stays open.
  int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const time_t now = std::time(nullptr);
  while (struct dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (!IsPartFileName(name)) continue;
    struct stat st;
    // With the time at 1000, a file modified at 991 is left alone and one modified at 990 goes on
    // to the lock test.
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_mtime > now - kStaleSeconds)
      continue;
    // A writer holds a lock on its part file as long as it lives.
    int part = ::openat(fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (part < 0) continue;
    struct stat opened;
    // Getting the lock at once shows that no writer holds it. Equal inode and device tie the
    // opened file to the one whose type, owner and age were checked.
    if (::flock(part, LOCK_EX | LOCK_NB) == 0 && ::fstat(part, &opened) == 0 && opened.st_ino == st.st_ino &&
        opened.st_dev == st.st_dev)
      ::unlinkat(fd, name, 0);
    ::close(part);
  }
  ::closedir(dir);
}

unsigned ProcessUmask() {
  // The static is initialised once even when threads race here; a later umask change is not seen.
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return unsigned(mask);
}

// write may take fewer bytes than asked: if 4 of 10 go out, the loop continues with the remaining
// 6. EINTR means nothing was taken, so the same range is tried again.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

// A failure sticks: later writes and Commit refuse, so a file with a gap never reaches the final
// name. BytesWritten counts only calls that succeeded in full.
bool SafeOutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  if (!WriteAll(fd_, data, size)) {
    error_ = std::strerror(errno);
    failed_ = true;
    return false;
  }
  written_ += size;
  return true;
}

bool SafeOutputFile::Commit() {
  if (fd_ < 0 || failed_) {
    Abandon();
    return false;
  }
  // Set after the last write, which would move the time again. A failure here does not stop the
  // commit.
  if (modTime_) SetModTime(fd_, *modTime_);
  // close can report a delayed write error, so it is checked before the rename. The descriptor is
  // given up either way and must not be closed twice.
  bool ok = ::close(fd_) == 0;
  fd_ = -1;
  if (!ok) {
    error_ = std::strerror(errno);
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  // rename replaces a symlink planted at the final name instead of writing through it.
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    // The error text is taken before unlink can change errno.
    error_ = std::strerror(errno);
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  // An empty temp_ tells Abandon, and so the destructor, that there is nothing left to delete.
  temp_.clear();
  return true;
}

// Called by Open, by a refused Commit and by the destructor; a repeated call does nothing. error_
// is kept, so the reason can still be read afterwards.
void SafeOutputFile::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace kestrel::fs
