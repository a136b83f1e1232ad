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

// Type texts are matched as parts of the text in this order. The two dialogs list them in
// their own orders: "Tgz" before "Jar" in the new-archive dialog, the other way in the options.
constexpr WriterFacts kWriters[] = {
    // type     text   option  password naming                 add    folders kest7z writer            add-pw image  mini   new options
    {kTypeZip, "Zip", "zip", true,  Naming::TypeExtension, true,  true,  false, MakeZipWriter,    true,  false, true,  0, 0},
    {kTypeCab, "Cab", "cab", false, Naming::TypeExtension, false, false, false, MakeCabWriter,    false, false, false, 2, 2},
    {kTypeTar, "Tar", "tar", false, Naming::TypeExtension, true,  true,  false, MakeTarWriter,    false, false, true,  3, 3},
    {kTypeLzh, "Lzh", "lzh", false, Naming::TypeExtension, true,  true,  false, MakeLzhWriter,    false, false, true,  8, 8},
    {kTypeTgz, "Tgz", "tgz", false, Naming::TypeExtension, true,  true,  false, MakeTgzWriter,    false, false, true,  5, 6},
    {kTypeBz2, "Bz2", "tbz", false, Naming::TarBz2,        true,  true,  false, MakeTarBz2Writer, false, false, true,  7, 7},
    {kType7z,  "7z",  "7z",  true,  Naming::TypeExtension, true,  false, true,  nullptr,          true,  false, true,  1, 1},
    // A jar is written without a password when files are added to it.
    {kTypeJar, "Jar", "jar", true,  Naming::TypeExtension, true,  true,  false, MakeZipWriter,    false, false, true,  6, 5},
    {kTypeIso, "Iso", "iso", false, Naming::TypeExtension, false, true,  false, MakeIsoWriter,    false, true,  true,  4, 4},
};

}  // namespace

const WriterFacts* WriterFactsFor(int type) {
  for (const WriterFacts& w : kWriters)
    if (w.type == type) return &w;
  return nullptr;
}

const WriterFacts* WriterFactsRows(size_t* count) {
  *count = std::size(kWriters);
  return kWriters;
}

std::vector<std::string> TypeTexts(TypeList list) {
  std::vector<std::string> out(std::size(kWriters));
  for (const WriterFacts& w : kWriters) out[size_t(list == TypeList::NewArchive ? w.newArchiveAt : w.optionsAt)] = w.typeText;
  return out;
}

std::unique_ptr<formats::ArchiveWriter> MakeWriter(int archiveType) {
  const WriterFacts* w = WriterFactsFor(archiveType);
  return w && w->make ? w->make() : nullptr;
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
