#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "common/archive_type.h"
#include "common/wintime.h"
#include "create/write_workers.h"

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

void RemoveLeftovers(const std::string& folder) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  static const char kPart[] = ".kestrel-part-";
  while (struct dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, kPart, sizeof kPart - 1) != 0) continue;
    // A live run holds a lock on its part file; a killed one left it unlocked.
    int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(::dirfd(d), e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace kestrel::create
