// Where the suite's programs, scratch files and hand-off files live.
#pragma once
#include <string>

namespace kestrel {

// The install folder, ending with '/': the store's InstallLocation value when it names an
// absolute folder, else the folder above the running program's own folder. Programs lie in its "Kestrel/".
std::string InstallLocation();
// The same for code that is not the running program (a loaded library): `ownFolder` is the folder
// of its own file, and the fallback is the folder above it.
std::string InstallLocationBeside(const std::string& ownFolder);
// InstallLocation() + "Kestrel/" + name.
std::string ProgramPath(const std::string& name);

// Private scratch folder ($XDG_CACHE_HOME/kestrel/tmp, mode 0700), created on demand. Empty when it
// cannot be made private to this user (or there is no home folder).
std::string ProfileTempFolder();

// Private hand-off folder ($XDG_RUNTIME_DIR/kestrel, else /tmp/kestrel-<uid>), mode 0700,
// refused when another user owns it. Empty on failure.
std::string HandoffFolder();
// HandoffFolder() + "/" + sub + "/" + name, with the sub-folder created; empty on failure.
// Both sides of a hand-off use this: HandoffFile("Kestrel", "kest7z.cfg"), HandoffFile("Platter", "vcd.lst").
std::string HandoffFile(const std::string& sub, const std::string& name);

// The browser's hand-off of a disc image to Platter: HandoffFile("Platter", "vcd.lst").
std::string VcdListPath();

// Private folder for files that must outlive a reboot ($XDG_STATE_HOME/kestrel/<sub>, default
// ~/.local/state), mode 0700, refused when another user owns it. Empty on failure.
std::string StateFolder(const std::string& sub);

// A uniquely named file in the scratch folder, deleted when the object goes away.
class ScratchFile {
 public:
  // `hint` becomes part of the name only for readability; it is never the whole name.
  explicit ScratchFile(const std::string& hint = "tmp");
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Open descriptor (read-write), owned by the object.
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// A uniquely named folder in the scratch folder, removed with its contents when the object goes away.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& hint = "dir");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kestrel
