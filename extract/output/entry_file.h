// Where extracted entries are written: folders below the target opened one level at a time
// without following links. A new file is made under its own name (never through a link) and
// removed again when it fails; a file that replaces another is written beside it and renamed in
// place when complete. Either way with the permission bits the archive records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/stream.h"

namespace kestrel::output {

// The target folder of a run. The target itself is taken as given (it may be a link the user
// chose); nothing below it is ever a link followed: a link met on the way refuses the entry.
class TargetFolder {
 public:
  TargetFolder() = default;
  explicit TargetFolder(std::string root) { Reset(std::move(root)); }
  ~TargetFolder() { Close(); }
  TargetFolder(const TargetFolder&) = delete;
  TargetFolder& operator=(const TargetFolder&) = delete;

  void Reset(std::string root);
  const std::string& Root() const { return root_; }
  // Opens the folder `path` (the root or below it), making the missing levels; `made` gets
  // the levels made, outermost first. The descriptor stays this object's; -1 on failure.
  int Open(const std::string& path, std::vector<std::string>* made = nullptr);
  const std::string& Error() const { return error_; }
  // Takes away folders made for an entry that then failed (innermost first, each while empty).
  void RemoveMade(const std::vector<std::string>& made);
  // Gives the folder `path` below the root the permission bits an archive records (-1: none;
  // never set-id or sticky, the umask masks the rest) and its time, once its files are in. No link
  // is followed.
  bool Stamp(const std::string& path, int mode, int64_t mtime);

  // The folder `path` for one entry file, opened as Open does and held until Release: whatever
  // else this object does meanwhile, it stays open until then. `*plainMode`: the umask alone masks
  // the mode of a file made there (no inherited access list).
  int Hold(const std::string& path, std::vector<std::string>* made, bool* plainMode);
  void Release();

 private:
  void Close();
  void Forget();  // the kept folder may be gone
  void CloseFolder(int fd);  // later, when it is held
  int OpenRoot();
  std::string root_, error_;
  int rootFd_ = -1;
  std::string lastPath_;  // the folder of the last entry, kept open for the next
  int lastFd_ = -1;
  int lastPlain_ = -1, rootPlain_ = -1;  // plainMode of the kept folder and of the root, once known
  int held_ = -1;
  bool heldClosed_ = false;  // closed while held: Release closes it
  std::vector<std::string> cleaned_;  // folders already rid of stale part files
  void CleanOnce(int fd, const std::string& path);
};

// One extracted file. Where its name is free it is written under that name (a file made by
// this object, removed again unless committed); where something has the name, it is written to a
// hidden part file in the folder until Commit renames it in place.
class EntryFile : public io::ByteSink {
 public:
  EntryFile() = default;
  ~EntryFile() override { Abandon(); }
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;

  // `path` lies below the target; its missing folders are made (listed in `made`). The target
  // lends its folder until Commit or Abandon, so it must outlive this object.
  bool Open(TargetFolder& target, const std::string& path, std::vector<std::string>* made = nullptr);
  bool Write(const void* data, size_t size) override;
  // The permission bits the archive records (-1: none, the default stays). Setuid, setgid and
  // sticky are never applied; the umask masks the rest. Set before Open, a new file is made with
  // them (no further call).
  void SetMode(int mode) { mode_ = mode; }
  void SetModTime(int64_t unixSeconds) { mtime_ = unixSeconds; hasTime_ = true; }
  // Completes the file: its mode and time, and the part file renamed over the final name; an
  // existing folder of that name stays.
  bool Commit();
  void Abandon();
  const std::string& Error() const { return error_; }
  // The file system had no room (or the quota was reached).
  bool DiskFull() const { return diskFull_; }

 private:
  bool Fail(int err);
  bool OpenPart();
  unsigned ModeBits() const;
  TargetFolder* target_ = nullptr;  // holds dirFd_ until the end
  int dirFd_ = -1;
  int fd_ = -1;
  std::string name_, temp_, error_;
  int mode_ = -1;
  int64_t mtime_ = 0;
  bool hasTime_ = false, failed_ = false, diskFull_ = false;
  bool direct_ = false;     // written under its own name, which this object made
  int madeBits_ = -1;       // the bits the file was made with, when the umask alone masked them
};

// Makes the folder entry `path` below the target (no link followed); true when it is there.
bool MakeFolder(TargetFolder& target, const std::string& path, std::vector<std::string>* made = nullptr);

// Makes the FIFO entry `path` below the target, in its folder opened as files are (no link
// followed), with the permission bits the archive records (as a file's) and its time. What stands
// at that name (a file, or a link, never written through) is replaced; a folder stays. False with
// `error` set on failure.
bool MakeFifo(TargetFolder& target, const std::string& path, int mode, int64_t unixSeconds, std::string* error);

}  // namespace kestrel::output
