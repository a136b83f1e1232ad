/*
 * Resolves the install folder and creates the per-user folders for scratch, hand-off and state
 * files. The per-user folders are accepted only through EnsurePrivateFolder, and a failure travels
 * outward as an empty string, so a caller must test for empty before building a path on the
 * result. The scratch classes claim a unique name inside the temp folder and remove it in their
 * destructors.
 */
#include "common/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/user_folders.h"

namespace kestrel {
namespace {

// Creates `path` (and its parents) and makes sure it is ours and private.
bool EnsurePrivateFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (!fs::CreateFolders(fs::ParentFolder(path))) return false;
  // An existing entry is accepted for now; the checks below decide whether it may be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow a symbolic link, so a link at this path fails the directory test even
  // when it points to a folder.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // A folder of ours that group or others can reach is narrowed: 0755 & 077 leaves 055, so it
  // becomes 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

std::string InstallLocation() { return InstallLocationBeside(proc::SelfFolder()); }

std::string InstallLocationBeside(const std::string& ownFolder) {
  auto value = reg::GetString(reg::Root::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrel",
                              "InstallLocation");
  std::string dir;
  // Only an absolute folder: a relative one would be found from whatever the working folder is.
  if (value && !value->empty() && (*value)[0] == '/' && fs::IsFolder(*value)) {
    dir = *value;
  } else {
    dir = fs::ParentFolder(ownFolder);
  }
  if (dir.empty()) dir = "/";
  // ProgramPath appends straight to this result, so the slash must be there, but a root of "/"
  // must not get a second one.
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string ProgramPath(const std::string& name) { return InstallLocation() + "Kestrel/" + name; }

std::string ProfileTempFolder() {
  std::string cache = XdgFolder("XDG_CACHE_HOME", "/.cache");
  if (cache.empty()) return "";
  std::string dir = cache + "/kestrel/tmp";
  return EnsurePrivateFolder(dir) ? dir : std::string();
}

std::string HandoffFolder() {
  std::string dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
    dir = std::string(run) + "/kestrel";
  else
    dir = "/tmp/kestrel-" + std::to_string(::getuid());
  return EnsurePrivateFolder(dir) ? dir : std::string();
}

std::string HandoffFile(const std::string& sub, const std::string& name) {
  std::string base = HandoffFolder();
  if (base.empty()) return "";
  std::string dir = base + "/" + sub;
  if (!EnsurePrivateFolder(dir)) return "";
  return dir + "/" + name;
}

std::string VcdListPath() { return HandoffFile("Platter", "vcd.lst"); }

std::string StateFolder(const std::string& sub) {
  std::string state = XdgFolder("XDG_STATE_HOME", "/.local/state");
  if (state.empty()) return "";
  std::string dir = state + "/kestrel/" + sub;
  // EnsurePrivateFolder checks only the last folder of a path, so the "kestrel" folder above gets
  // its own call first.
  return EnsurePrivateFolder(fs::ParentFolder(dir)) && EnsurePrivateFolder(dir) ? dir : std::string();
}

ScratchFile::ScratchFile(const std::string& hint) {
  std::string folder = ProfileTempFolder();
  if (folder.empty()) return;
  std::string tmpl = folder + "/" + hint + "-XXXXXX";
  // mkostemp replaces the X's in place, so tmpl is a real name only after success; otherwise path_
  // stays empty and ok() is false.
  fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd_ >= 0) path_ = tmpl;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

ScratchFolder::ScratchFolder(const std::string& hint) {
  std::string folder = ProfileTempFolder();
  if (folder.empty()) return;
  std::string tmpl = folder + "/" + hint + "-XXXXXX";
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) {
    // With an error code, a failed removal is dropped instead of being thrown out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

}  // namespace kestrel
