#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "common/archive_type.h"
#include "common/wintime.h"
#include "create/write_workers.h"
#include "platform/fs.h"

namespace kestrel::create {
namespace {

struct WriterRow {
  int type;
  formats::WriterFactory make;
};

// The types the new-archive and add commands can hand over; 7z goes to kest7z instead.
constexpr WriterRow kWriters[] = {
    {kTypeZip, MakeZipWriter}, {kTypeJar, MakeZipWriter}, {kTypeCab, MakeCabWriter}, {kTypeTar, MakeTarWriter},
    {kTypeLzh, MakeLzhWriter}, {kTypeTgz, MakeTgzWriter}, {kTypeBz2, MakeTarBz2Writer}, {kTypeIso, MakeIsoWriter},
};

}  // namespace

std::unique_ptr<formats::ArchiveWriter> MakeWriter(int archiveType) {
  for (const WriterRow& row : kWriters)
    if (row.type == archiveType) return row.make();
  return nullptr;
}

int DeflateLevel(formats::Level level) {
  switch (level) {
    case formats::Level::Maximum: return 9;
    case formats::Level::Normal: return -1;
    case formats::Level::Fast: return 3;
    case formats::Level::Fastest: return 1;
    case formats::Level::None: return 0;
  }
  return -1;
}

int Bzip2BlockSize(formats::Level level) {
  switch (level) {
    case formats::Level::Maximum:
    case formats::Level::Normal: return 9;
    case formats::Level::Fast: return 5;
    case formats::Level::Fastest:
    case formats::Level::None: return 1;
  }
  return 9;
}

uint32_t DosDateTimeFor(int64_t unixTime) {
  SYSTEMTIME st = wintime::UnixToLocalSystemTime(unixTime);
  if (st.wYear < 1980) st = {1980, 1, 0, 1, 0, 0, 0, 0};
  if (st.wYear > 2107) st = {2107, 12, 0, 31, 23, 59, 58, 0};
  return wintime::SystemTimeToDosDateTime(st);
}

namespace {

// "name." and six letters or digits: how the zip library names the file it writes an archive into.
bool ZipTemporaryName(const char* entry, const std::string& archiveName) {
  if (archiveName.empty() || std::strncmp(entry, archiveName.c_str(), archiveName.size()) != 0) return false;
  const char* rest = entry + archiveName.size();
  if (rest[0] != '.' || std::strlen(rest) != 7) return false;
  return std::all_of(rest + 1, rest + 7, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// A zip the library began and never finished: local headers, and no end record at its end (an
// archive copy the user keeps under such a name is whole, and stays).
bool UnfinishedZip(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (st.st_size == 0) return true;
  char head[4];
  if (::pread(fd, head, 4, 0) != 4 || std::memcmp(head, "PK\x03\x04", 4) != 0) return false;
  const off_t tail = std::min<off_t>(st.st_size, 65535 + 22);
  std::string end(size_t(tail), '\0');
  if (::pread(fd, end.data(), end.size(), st.st_size - tail) != tail) return false;
  return end.find("PK\x05\x06") == std::string::npos;
}

}  // namespace

void RemoveLeftovers(const std::string& folder, const std::string& archiveName) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    if (ZipTemporaryName(e->d_name, archiveName)) {
      // A write lease is granted only while no other process has the file open.
      int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) continue;
      if (UnfinishedZip(fd) && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::unlinkat(::dirfd(d), e->d_name, 0);
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
      }
      ::close(fd);
    }
  }
  fs::RemoveStalePartFiles(::dirfd(d));
  ::closedir(d);
}

}  // namespace kestrel::create
