/*
 * Finds the running program's file, tells the kind of archive inside it from a few leading bytes,
 * and works out target paths and prompt times for the extraction.
 */
#include "sfx/sfx_payload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/unique_name.h"
#include "common/wintime.h"
#include "io/stream.h"
#include "platform/fs.h"

namespace kestrel::sfx {

SfxPayloadKind DetectPayloadKind(const std::string& ownPath, uint64_t offset) {
  io::InputFile file(ownPath);
  if (!file.IsOpen() || file.Size() <= offset) return kPayloadNone;
  char head[6] = {};
  int64_t got = file.ReadAt(offset, head, sizeof head);
  if (got <= 0) return kPayloadNone;
  // The view takes only the bytes read, as a short payload may give fewer than six.
  return PayloadKindOfBytes(std::string_view(head, size_t(got)));
}

std::string OwnProgramPath() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without an error, so a completely filled buffer is treated as a
  // failure and gives an empty path.
  if (n <= 0 || size_t(n) >= path.size()) return {};
  path.resize(size_t(n));
  return path;
}

std::string DefaultTargetFolder(const std::string& ownPath) { return fs::ParentFolder(ownPath); }

namespace {

// stat follows symbolic links, so device and inode also match a link to the same file under
// another name. If either file cannot be examined, they count as different.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::optional<std::string> SfxTargetPath(const std::string& targetFolder, std::string_view entryName,
                                         const std::string& ownPath) {
  std::optional<std::string> target = fs::EntryTargetPath(targetFolder, entryName);
  // Without the new name, an entry could replace the program file its own archive is being read
  // from.
  if (target && !ownPath.empty() && SameFile(*target, ownPath)) target = MakeUniqueName(*target);
  return target;
}

std::string PromptTimeText(int64_t unixSeconds) {
  SYSTEMTIME t = wintime::UnixToLocalSystemTime(unixSeconds);
  // Hour 0 becomes 12 and hour 13 becomes 1; minutes and seconds are not padded, so 13:05:09 reads
  // "PM 1:5:9".
  int hour = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%d %s %d:%d:%d", t.wMonth, t.wDay, t.wYear, t.wHour >= 12 ? "PM" : "AM",
                hour, t.wMinute, t.wSecond);
  return text;
}

}  // namespace kestrel::sfx
