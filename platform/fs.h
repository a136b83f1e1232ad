// File-system helpers: entry names to safe target paths, safe output files, folders, times, free space.
#pragma once
#include "io/stream.h"
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::fs {

// A Linux name holds every character but '/' and NUL: only NUL is taken out here (':', '?', '*',
// '|', '<', '>' and the rest stay as the archive has them).
std::string CleanNameCharacters(std::string_view name);

// Whether '\' parts folders in a format's names (DOS-born formats) or is a character of the name
// (POSIX formats: tar, cpio, rpm, Rock Ridge).
enum class NameSeparators { SlashAndBackslash, SlashOnly };
inline bool IsNameSeparator(char c, NameSeparators separators) {
  return c == '/' || (c == '\\' && separators == NameSeparators::SlashAndBackslash);
}

// Whether a leading "C:" names a drive, dropped, or is a folder of that name (zip names, as unzip
// takes them on Linux).
enum class DriveNames { Dropped, Kept };

// Turns a name stored in an archive into a relative path ("a/b/c.txt"): splits on '/' (and '\'),
// drops empty and "." components, a leading drive prefix ("C:", DOS-born names only, unless kept)
// and NUL characters. Returns nothing for a name that holds a ".." component or that is left empty:
// such an entry is skipped and reported.
std::optional<std::string> SanitizeEntryName(std::string_view entryName,
                                             NameSeparators separators = NameSeparators::SlashAndBackslash,
                                             DriveNames drives = DriveNames::Dropped);

// target + "/" + SanitizeEntryName(entryName); nothing when the entry is refused.
std::optional<std::string> EntryTargetPath(const std::string& targetFolder, std::string_view entryName,
                                           NameSeparators separators = NameSeparators::SlashAndBackslash,
                                           DriveNames drives = DriveNames::Dropped);

// Creates every missing level of a folder path. Fails when a level exists and is not a folder.
// `made`, when given, gets the levels this call created, outermost first.
bool CreateFolders(const std::string& path, std::vector<std::string>* made = nullptr);
// Takes away folders made for an output that then failed: innermost first, each only while empty.
void RemoveMadeFolders(const std::vector<std::string>& made);

// Parent folder of a path ("" for a bare name).
std::string ParentFolder(const std::string& path);
std::string FileName(const std::string& path);

bool Exists(const std::string& path);           // does not follow a final symlink
// Where a symbolic link at `path` leads, followed to the end (an absolute path); `path` itself
// when it is no link or leads nowhere. An add rewrites the archive the user named this way.
std::string FollowLinks(const std::string& path);
bool IsFolder(const std::string& path);
std::optional<uint64_t> FileSize(const std::string& path);
std::optional<int64_t> ModTime(const std::string& path);  // Unix seconds

// Sets the last-write time and keeps the access time.
bool SetModTime(const std::string& path, int64_t unixSeconds);
bool SetModTime(int fd, int64_t unixSeconds);
// Read-only clears the write bits.
bool SetReadOnly(const std::string& path, bool readOnly);

// Free bytes available to the caller on the file system of the path or its nearest existing parent.
std::optional<uint64_t> FreeSpace(const std::string& path);

std::optional<std::string> ReadFile(const std::string& path);
// Writes through SafeOutputFile, so an existing file is replaced whole or not at all.
// `mode` (e.g. 0600 for files that hold secrets) replaces the usual permissions when given.
bool WriteFileAtomic(const std::string& path, std::string_view content, int mode = -1);

// The process's umask, read once (reading it means setting it).
unsigned ProcessUmask();
// Writes every byte, again after an interruption; false with errno set.
bool WriteAll(int fd, const void* data, size_t size);

// The name of this program's part files: ".kestrel-part-" and six letters or digits.
bool IsPartFileName(std::string_view name);
// Removes the part files this user's runs left in the folder `folderFd` when they were killed:
// exact name, a regular file of this user, older than a few seconds (a writer locks its part
// file just after making it) and locked by no live writer. Creation and extraction both use it.
void RemoveStalePartFiles(int folderFd);

// Writes to a temporary file in the target's folder and renames it over the final name on
// Commit. Destruction without Commit deletes the temporary file: an existing file is untouched.
class SafeOutputFile : public io::ByteSink {
 public:
  SafeOutputFile() = default;
  explicit SafeOutputFile(const std::string& finalPath) { Open(finalPath); }
  ~SafeOutputFile() override { Abandon(); }
  SafeOutputFile(const SafeOutputFile&) = delete;
  SafeOutputFile& operator=(const SafeOutputFile&) = delete;

  bool Open(const std::string& finalPath);
  bool IsOpen() const { return fd_ >= 0; }
  bool Write(const void* data, size_t size) override;
  bool Write(std::string_view data) { return Write(data.data(), data.size()); }
  uint64_t BytesWritten() const { return written_; }
  // Optional last-write time applied before the rename.
  void SetModTimeOnCommit(int64_t unixSeconds) { modTime_ = unixSeconds; }
  // Permissions of the final file (the default follows the umask).
  bool SetMode(int mode);
  bool Commit();
  void Abandon();
  int Fd() const { return fd_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
  std::string final_, temp_, error_;
  uint64_t written_ = 0;
  std::optional<int64_t> modTime_;
};

}  // namespace kestrel::fs
