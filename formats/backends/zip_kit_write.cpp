// The write side of the ZIP kit over libzip. libzip writes every entry inside zip_close, so the
// files are handed over as sources of our own that read in fixed chunks, report each chunk and
// can stop the write; zip_close then leaves the archive untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "common/string_store.h"
#include "formats/backends/zip_kit.h"
#include "formats/backends/zip_library.h"
#include "io/crc32.h"
#include "io/endian.h"
#include "io/stream.h"
#include "platform/codepage.h"
#include "platform/fs.h"

using kestrel::zipkit::SourceArgs;
using kestrel::zipkit::Zip;

namespace {

using kestrel::io::GetLe16;
using kestrel::io::GetLe32;
using kestrel::io::GetLe64;

// The queued file libzip is reading: made when it opens the file, gone when it closes it.
struct OpenFile {
  int fd = -1;
  std::vector<char> chunk;
  size_t chunkPos = 0, chunkLen = 0;
  uint64_t served = 0;
  bool endSeen = false;  // a read at the size found nothing more
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// One queued file as libzip reads it, kept small: a run queues a hundred thousand of them. Its
// path lies in the writer's string store, or with the caller (asked for when it is opened); what
// few entries need besides (a name stored under a placeholder, held entries it replaces, a name
// libzip cannot look up) is in the writer's extras, and the state of an open file in its map.
struct FileSource {
  static constexpr uint32_t kNoExtra = ~0u;
  CZipWriter::Impl* owner = nullptr;
  const char* path = nullptr;  // ends in a NUL; null: the callbacks give it
  uint64_t size = 0;
  int64_t mtime = 0;
  uint32_t index = 0;  // the entry in the archive
  uint32_t file = 0;   // the queue number
  uint32_t extra = kNoExtra;
  uint16_t mode = 0;
  bool removed = false;

  zip_int64_t Open();
  zip_int64_t Read(void* data, zip_uint64_t len);
  zip_int64_t Fail(int systemError, const std::string& detail);
  zip_int64_t Stop();
};

zip_int64_t FileSourceCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd);

}  // namespace

struct CZipWriter::Impl {
  zip_t* archive = nullptr;
  std::string path;
  int codePage = 949;
  std::string password;

  // An entry the archive held when opened: its index and stored name bytes.
  struct Held {
    zip_uint64_t index = 0;
    std::string bytes;
  };
  // The held entries by name as the listing reads it (UTF-8, whatever bytes and flag stored
  // it, '\' and '/' alike between folders): a name is the same entry in any encoding.
  std::unordered_multimap<std::string, Held> held;
  std::unique_ptr<kestrel::cp::NameDecoder> names;

  // What an entry needs beyond its file record: its stored bytes when libzip holds another name
  // for it or cannot look them up (not ASCII), the held entries it replaces. Folders have one only
  // when added under a placeholder.
  struct Extra {
    zip_uint64_t index = 0;
    std::string storedName;   // the bytes the entry must carry
    bool utf8 = false;        // general-purpose bit 11
    std::string unicodePath;  // the UTF-8 name beside code-page bytes, in the Unicode path field
    std::string placeholder;  // the name it was added under when storedName was taken
    std::vector<Held> replaces;  // the entries of the same name the archive held
    bool removed = false;
  };
  // The queued files in queue order; a deque, so that libzip's pointers to them stay valid.
  std::deque<FileSource> files;
  kestrel::StringStore paths;
  std::vector<Extra> extras;
  // Name bytes in use that libzip cannot answer for: names that are not ASCII (it holds them
  // converted) and the real names of entries added under placeholders, with how many hold each.
  // ASCII names are looked up in libzip's own index, so a plain name costs nothing here.
  std::unordered_map<std::string, size_t> taken;
  zip_error_t sourceError{};  // the last failure of a queued file, as libzip asks for it (as zip_error_init leaves it)
  std::unordered_map<const FileSource*, std::unique_ptr<OpenFile>> opened;

  const CZipWriteCallbacks* callbacks = nullptr;
  bool stopped = false;
  std::optional<size_t> failedFile;
  int failedErrno = 0;
  std::string failedDetail;

  ~Impl() {
    if (archive) Zip().zip_discard(archive);  // (before the files its sources point to go)
    if (kestrel::zipkit::LoadLibZip()) Zip().zip_error_fini(&sourceError);
  }
  // Name bytes free in the archive and in the queue.
  bool NameTaken(const std::string& bytes) const;
  // Counts a name in `taken` when libzip cannot answer for it, or always (`own`).
  void Take(const std::string& bytes, bool own = false);
  void Release(const std::string& bytes, bool own = false);
  void Clear();
  std::string MakePlaceholder(const std::string& bytes, const std::string& suffix = {});
  std::unordered_map<size_t, uint64_t> placeholderFrom;  // by length and kind: where the search goes on
  static std::string HeldKey(const std::string& utf8);
  // The key of a name being added (its bytes when the name on disk is not UTF-8).
  std::string KeyOfNew(const std::string& name, const std::string& bytes);
  // The held entries of that key, not yet deleted.
  std::vector<Held> HeldNamed(const std::string& key);
  // Puts back the held entries a queued file was to replace.
  void Unreplace(const Extra& q);
  bool PatchPlaceholders(std::string* error) const;
};

namespace {

zip_int64_t FileSource::Fail(int systemError, const std::string& detail) {
  owner->failedFile = file;
  owner->failedErrno = systemError;
  owner->failedDetail = detail;
  Zip().zip_error_set(&owner->sourceError, ZIP_ER_READ, systemError);
  return -1;
}

zip_int64_t FileSource::Stop() {
  owner->stopped = true;
  Zip().zip_error_set(&owner->sourceError, ZIP_ER_CANCELLED, 0);
  return -1;
}

zip_int64_t FileSource::Open() {
  const CZipWriteCallbacks* cb = owner->callbacks;
  if (cb && cb->beginFile && !cb->beginFile(file)) return Stop();
  std::unique_ptr<OpenFile>& o = owner->opened[this];
  o = std::make_unique<OpenFile>();
  if (path) {
    o->fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } else {
    const std::string given = cb && cb->sourcePath ? cb->sourcePath(file) : std::string();
    o->fd = ::open(given.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (o->fd < 0) return Fail(errno, std::strerror(errno));
  struct stat st;
  if (::fstat(o->fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(EINVAL, "not a regular file");
  // Room for one byte past the size in the last chunk: a file that grew shows there.
  o->chunk.resize(size_t(std::min<uint64_t>(CZipWriter::kChunkSize, size)) + 1);
  return 0;
}

zip_int64_t FileSource::Read(void* data, zip_uint64_t len) {
  auto it = owner->opened.find(this);
  if (it == owner->opened.end()) return Fail(EBADF, "not open");
  OpenFile& o = *it->second;
  if (o.chunkPos == o.chunkLen) {
    if (o.served == size) {
      if (!o.endSeen && kestrel::io::GrewPast(o.fd, size)) return Fail(0, CZipWriter::kSourceChanged);
      o.endSeen = true;
      return 0;
    }
    size_t want = size_t(std::min<uint64_t>(CZipWriter::kChunkSize, size - o.served));
    // The entry holds the size the file had when it was queued: more bytes now are no longer it.
    // The last chunk asks for one byte more, so a file that grew tells without a read of its own.
    const size_t ask = o.served + want == size ? want + 1 : want;
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::read(o.fd, o.chunk.data() + got, ask - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(errno, std::strerror(errno));
      if (n == 0) return Fail(0, CZipWriter::kSourceChanged);
      got += size_t(n);
    }
    if (got > want) return Fail(0, CZipWriter::kSourceChanged);
    // (each read asked for one byte more than it gave: the end of the file)
    o.endSeen = ask > want;
    o.chunkPos = 0;
    o.chunkLen = got;
    o.served += got;
    const CZipWriteCallbacks* cb = owner->callbacks;
    if (cb && !kestrel::io::Report(cb->progress, got)) return Stop();
  }
  size_t n = size_t(std::min<uint64_t>(len, o.chunkLen - o.chunkPos));
  std::memcpy(data, o.chunk.data() + o.chunkPos, n);
  o.chunkPos += n;
  return zip_int64_t(n);
}

zip_int64_t FileSourceCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSource*>(state);
  zip_error_t* error = &s->owner->sourceError;
  switch (cmd) {
    case ZIP_SOURCE_OPEN: return s->Open();
    case ZIP_SOURCE_READ: return s->Read(data, len);
    case ZIP_SOURCE_CLOSE: s->owner->opened.erase(s); return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = SourceArgs<zip_stat_t>(data, len, error);
      if (!st) return -1;
      Zip().zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      st->size = s->size;
      st->mtime = s->mtime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* attr = SourceArgs<zip_file_attributes_t>(data, len, error);
      if (!attr) return -1;
      Zip().zip_file_attributes_init(attr);
      attr->valid = ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
      attr->host_system = ZIP_OPSYS_UNIX;
      // Unix mode in the high half; the DOS read-only bit for peers that read only the low half.
      attr->external_file_attributes = (s->mode & 0xFFFFu) << 16 | ((s->mode & 0222) ? 0u : 0x01u);
      return sizeof(*attr);
    }
    case ZIP_SOURCE_ERROR: return Zip().zip_error_to_data(error, data, len);
    // The record belongs to the writer; only an open file goes with the source.
    case ZIP_SOURCE_FREE: s->owner->opened.erase(s); return 0;
    case ZIP_SOURCE_SUPPORTS:
      return Zip().zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default: Zip().zip_error_set(error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// The archive as libzip opens and writes it: read from the file at the path, written into this
// program's part file beside it, which takes the path's place only at the commit. A run killed
// while it writes leaves a part file, which later runs clear by the rule for every part file,
// never a temporary under a name of the library's own.
struct ArchiveFile {
  std::string path;
  int in = -1;  // the archive as it is; -1 when there is none (or a new one replaces it)
  uint64_t size = 0, pos = 0;
  time_t mtime = 0;
  mode_t mode = 0;
  kestrel::fs::SafeOutputFile out;
  zip_error_t error;
  // libzip writes an entry's local header, its data, then seeks back and writes the header again
  // with the sizes and the CRC, and asks where it is in between: for a small file that was a dozen
  // system calls. The writes gather here and reach the file in large blocks; seeks and tells within
  // them cost nothing.
  static constexpr size_t kGather = 1 << 20;
  std::vector<char> gathered;  // the bytes from `gatheredAt` on, not yet in the file
  uint64_t gatheredAt = 0;
  uint64_t at = 0;    // where the next write goes
  uint64_t end = 0;   // the size written so far
  uint64_t fdAt = 0;  // the file descriptor's own offset

  ArchiveFile() { Zip().zip_error_init(&error); }
  bool Flush();
  bool Put(const void* data, size_t len);
  ~ArchiveFile() {
    if (in >= 0) ::close(in);
    Zip().zip_error_fini(&error);
  }
  zip_int64_t Fail(int zipError, int systemError = 0) {
    Zip().zip_error_set(&error, zipError, systemError);
    return -1;
  }
  zip_int64_t Call(void* data, zip_uint64_t len, zip_source_cmd_t cmd);
  static zip_int64_t Callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveFile*>(self)->Call(data, len, cmd);
  }
};

bool ArchiveFile::Flush() {
  if (gathered.empty()) return true;
  if (fdAt != gatheredAt && ::lseek(out.Fd(), off_t(gatheredAt), SEEK_SET) < 0) return false;
  if (!out.Write(gathered.data(), gathered.size())) return false;
  fdAt = gatheredAt + gathered.size();
  gathered.clear();
  return true;
}

bool ArchiveFile::Put(const void* data, size_t len) {
  if (!gathered.empty() && (at < gatheredAt || at > gatheredAt + gathered.size() || at + len > gatheredAt + kGather) &&
      !Flush())
    return false;
  if (gathered.empty()) gatheredAt = at;
  if (len >= kGather) {
    if (fdAt != at && ::lseek(out.Fd(), off_t(at), SEEK_SET) < 0) return false;
    if (!out.Write(data, len)) return false;
    fdAt = at + len;
  } else {
    const size_t offset = size_t(at - gatheredAt);
    if (offset + len > gathered.size()) gathered.resize(offset + len);
    std::memcpy(gathered.data() + offset, data, len);
  }
  at += len;
  end = std::max(end, at);
  return true;
}

zip_int64_t ArchiveFile::Call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN: pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      if (pos >= size) return 0;
      for (;;) {
        ssize_t n = ::pread(in, data, size_t(std::min<uint64_t>(len, size - pos)), off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(ZIP_ER_READ, errno);
        pos += uint64_t(n);
        return n;
      }
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = SourceArgs<zip_stat_t>(data, len, &error);
      if (!st) return -1;
      if (in < 0) return Fail(ZIP_ER_READ, ENOENT);  // how the library learns there is no archive yet
      Zip().zip_stat_init(st);
      st->size = size;
      st->mtime = mtime;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK: {
      zip_int64_t to = Zip().zip_source_seek_compute_offset(pos, size, data, len, &error);
      if (to < 0) return -1;
      pos = uint64_t(to);
      return 0;
    }
    case ZIP_SOURCE_TELL: return zip_int64_t(pos);
    case ZIP_SOURCE_BEGIN_WRITE:
      gathered.clear();
      gathered.reserve(kGather);
      gatheredAt = at = end = fdAt = 0;
      if (!out.Open(path)) return Fail(ZIP_ER_TMPOPEN, errno);
      if (in >= 0) out.SetMode(int(mode & 0777));  // an add keeps the archive's permissions
      return 0;
    case ZIP_SOURCE_WRITE:
      if (!Put(data, size_t(len))) return Fail(ZIP_ER_WRITE, errno);
      return zip_int64_t(len);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = SourceArgs<zip_source_args_seek_t>(data, len, &error);
      if (!args) return -1;
      const int64_t from = args->whence == SEEK_SET ? 0 : args->whence == SEEK_CUR ? int64_t(at)
                           : args->whence == SEEK_END ? int64_t(end) : -1;
      if (from < 0 || int64_t(args->offset) < -from) return Fail(ZIP_ER_SEEK, EINVAL);
      at = uint64_t(from + int64_t(args->offset));
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return zip_int64_t(at);
    case ZIP_SOURCE_COMMIT_WRITE:
      if (!Flush()) return Fail(ZIP_ER_WRITE, errno);
      if (!out.Commit()) return Fail(ZIP_ER_RENAME, errno);
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      gathered.clear();
      out.Abandon();
      return 0;
    case ZIP_SOURCE_REMOVE:
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(ZIP_ER_REMOVE, errno);
      return 0;
    case ZIP_SOURCE_ERROR: return Zip().zip_error_to_data(&error, data, len);
    case ZIP_SOURCE_FREE: delete this; return 0;
    case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default: return Fail(ZIP_ER_OPNOTSUPP);
  }
}

int CancelCallback(zip_t*, void* state) {
  auto* impl = static_cast<CZipWriter::Impl*>(state);
  const CZipWriteCallbacks* cb = impl->callbacks;
  return (cb && cb->stopRequested && cb->stopRequested()) ? 1 : 0;
}

// libzip polls the cancel callback only while a progress callback is registered.
void IgnoreProgress(zip_t*, double, void*) {}

// How a name is stored: the code page's bytes where it holds the name exactly, as Korean tools
// write and read them, with the UTF-8 name in the Unicode path field for readers that take it;
// else UTF-8 with the flag.
struct StoredName {
  std::string bytes;
  bool utf8 = false;
  std::string unicodePath;
};
StoredName EncodeName(const std::string& utf8, int codePage) {
  namespace cp = kestrel::cp;
  if (cp::IsAscii(utf8)) return {utf8, false, {}};
  // A disk name that is not UTF-8 is already in some legacy code page: kept as it is.
  if (!cp::IsValidUtf8(utf8)) return {utf8, false, {}};
  std::string bytes = cp::FromUtf8(utf8, codePage);
  if (codePage != cp::kUtf8 && cp::ToUtf8(bytes, codePage) == utf8) return {bytes, false, utf8};
  return {utf8, true, {}};
}

// The Unicode path field (0x7075): version 1, the CRC-32 of the stored name, the UTF-8 name.
// libzip keeps that id to itself, so the field goes in under an id of ours that nothing reads and
// is given its own once the archive is written, with the placeholder names.
constexpr zip_uint16_t kUnicodePathField = 0x7075, kPendingUnicodePath = 0x6B6E;
bool SetUnicodePath(zip_t* archive, zip_uint64_t index, const std::string& stored, const std::string& utf8) {
  if (utf8.empty()) return true;
  if (utf8.size() > 0xFFFF - 5) return false;
  std::string data(5, '\0');
  data[0] = 1;
  kestrel::io::PutLe32(reinterpret_cast<uint8_t*>(&data[1]), kestrel::io::Crc32Of(stored.data(), stored.size()));
  data += utf8;
  return Zip().zip_file_extra_field_set(archive, index, kPendingUnicodePath, ZIP_EXTRA_FIELD_NEW,
                                        reinterpret_cast<const zip_uint8_t*>(data.data()), zip_uint16_t(data.size()),
                                        ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

// libzip takes unflagged names only where they cannot be mistaken for UTF-8.
bool LibraryTakesName(const std::string& bytes, bool utf8) {
  return utf8 || kestrel::cp::IsAscii(bytes) || !kestrel::cp::IsValidUtf8(bytes);
}

// DOS times hold 1980 to 2107 (local); a time outside is held to the nearest end, not wrapped.
time_t InDosRange(time_t when) {
  static const time_t kDosFirst = [] {
    struct tm t = {};
    t.tm_year = 80, t.tm_mday = 1, t.tm_isdst = -1;
    return ::mktime(&t);
  }();
  static const time_t kDosLast = [] {
    struct tm t = {};
    t.tm_year = 207, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58, t.tm_isdst = -1;
    return ::mktime(&t);
  }();
  return std::clamp(when, kDosFirst, kDosLast);
}

}  // namespace

bool CZipWriter::Impl::NameTaken(const std::string& bytes) const {
  if (taken.count(bytes) != 0) return true;
  if (!kestrel::cp::IsAscii(bytes)) return false;
  const bool held = Zip().zip_name_locate(archive, bytes.c_str(), 0) >= 0;
  Zip().zip_error_clear(archive);
  return held;
}

void CZipWriter::Impl::Take(const std::string& bytes, bool own) {
  if (own || !kestrel::cp::IsAscii(bytes)) ++taken[bytes];
}

void CZipWriter::Impl::Release(const std::string& bytes, bool own) {
  if (!own && kestrel::cp::IsAscii(bytes)) return;
  auto it = taken.find(bytes);
  if (it != taken.end() && --it->second == 0) taken.erase(it);
}

void CZipWriter::Impl::Clear() {
  placeholderFrom.clear();
  opened.clear();
  files.clear();
  paths.Clear();
  extras.clear();
  taken.clear();
  held.clear();
}

std::string CZipWriter::Impl::HeldKey(const std::string& utf8) {
  std::string key = utf8;
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

std::string CZipWriter::Impl::KeyOfNew(const std::string& name, const std::string& bytes) {
  return HeldKey(kestrel::cp::IsValidUtf8(name) ? name : names->Legacy(bytes));
}

std::vector<CZipWriter::Impl::Held> CZipWriter::Impl::HeldNamed(const std::string& key) {
  std::vector<Held> live;
  auto [from, to] = held.equal_range(key);
  for (auto it = from; it != to; ++it)
    if (Zip().zip_get_name(archive, it->second.index, ZIP_FL_ENC_RAW)) live.push_back(it->second);
  Zip().zip_error_clear(archive);  // (a deleted entry has no name)
  return live;
}

void CZipWriter::Impl::Unreplace(const Extra& q) {
  for (const Held& h : q.replaces) {
    Zip().zip_unchange(archive, h.index);
    Take(h.bytes);
  }
}

// A free name of the same length (with `suffix` after it, a folder's '/'), so the real name can
// be written over it once the archive is complete (libzip refuses two entries of one name). The
// search goes on from where the last one of that length ended: a run of a thousand names of one
// length in a code page asks a thousand times, not half a million.
std::string CZipWriter::Impl::MakePlaceholder(const std::string& bytes, const std::string& suffix) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  uint64_t& from = placeholderFrom[bytes.size() * 2 + (suffix.empty() ? 0 : 1)];
  for (uint64_t n = from; n < from + 1000000; ++n) {
    std::string candidate(bytes.size(), '_');
    uint64_t v = n;
    size_t i = candidate.size();
    do {
      if (i == 0) return {};  // every name of this length is taken
      candidate[--i] = kDigits[v % 62];
      v /= 62;
    } while (v > 0);
    if (!NameTaken(candidate + suffix)) {
      from = n + 1;
      return candidate;
    }
  }
  return {};
}

// Writes each placeholder's real name (and flag) into its local and central headers.
bool CZipWriter::Impl::PatchPlaceholders(std::string* error) const {
  // By placeholder: the directory is read once, each name looked up (many code-page names stay linear).
  std::unordered_map<std::string_view, const Extra*> todo;
  for (const Extra& q : extras)
    if (!q.removed && !q.placeholder.empty()) todo.emplace(q.placeholder, &q);
  if (todo.empty()) return true;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto readAt = [&](uint64_t off, void* buf, size_t n) { return ::pread(fd, buf, n, off_t(off)) == ssize_t(n); };
  auto writeAt = [&](uint64_t off, const void* buf, size_t n) {
    return ::pwrite(fd, buf, n, off_t(off)) == ssize_t(n);
  };
  auto fail = [&](const char* what) {
    *error = what;
    return false;
  };

  struct stat st;
  if (::fstat(fd, &st) != 0) return fail("cannot examine the archive");
  uint64_t fileSize = uint64_t(st.st_size);
  // The end record: libzip writes no archive comment, but look back as far as one could reach.
  size_t tailLen = size_t(std::min<uint64_t>(fileSize, 22 + 65535));
  std::vector<uint8_t> tail(tailLen);
  if (!readAt(fileSize - tailLen, tail.data(), tailLen)) return fail("cannot read the archive's end");
  std::optional<size_t> eocd;
  for (size_t i = tailLen >= 22 ? tailLen - 22 + 1 : 0; i-- > 0;)
    if (GetLe32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  if (!eocd) return fail("no end record");
  uint64_t eocdPos = fileSize - tailLen + *eocd;
  uint64_t count = GetLe16(&tail[*eocd + 10]);
  uint64_t cdOffset = GetLe32(&tail[*eocd + 16]);
  if (count == 0xFFFF || cdOffset == 0xFFFFFFFF) {
    uint8_t loc[20], rec[56];
    if (eocdPos < 20 || !readAt(eocdPos - 20, loc, 20) || GetLe32(loc) != 0x07064b50) return fail("no zip64 locator");
    if (!readAt(GetLe64(loc + 8), rec, 56) || GetLe32(rec) != 0x06064b50) return fail("no zip64 end record");
    count = GetLe64(rec + 32);
    cdOffset = GetLe64(rec + 48);
  }

  size_t patched = 0;
  uint64_t pos = cdOffset;
  for (uint64_t e = 0; e < count && patched < todo.size(); ++e) {
    uint8_t h[46];
    if (!readAt(pos, h, 46) || GetLe32(h) != 0x02014b50) return fail("bad central directory");
    uint16_t nameLen = GetLe16(h + 28), extraLen = GetLe16(h + 30), commentLen = GetLe16(h + 32);
    std::string name(nameLen, '\0');
    std::vector<uint8_t> extra(extraLen);
    if (!readAt(pos + 46, name.data(), nameLen) || !readAt(pos + 46 + nameLen, extra.data(), extraLen))
      return fail("bad central directory");
    if (auto found = todo.find(name); found != todo.end()) {
      const Extra* q = found->second;
      uint64_t local = GetLe32(h + 42);
      if (local == 0xFFFFFFFF) {
        // The zip64 field holds the sizes first, when they too overflowed.
        size_t skip = (GetLe32(h + 24) == 0xFFFFFFFF ? 8 : 0) + (GetLe32(h + 20) == 0xFFFFFFFF ? 8 : 0);
        bool found = false;
        for (size_t x = 0; x + 4 <= extra.size();) {
          uint16_t id = GetLe16(&extra[x]), len = GetLe16(&extra[x + 2]);
          if (id == 0x0001 && skip + 8 <= len && x + 4 + len <= extra.size()) {
            local = GetLe64(&extra[x + 4 + skip]);
            found = true;
            break;
          }
          x += 4 + size_t(len);
        }
        if (!found) return fail("no zip64 offset");
      }
      uint8_t lh[30];
      if (!readAt(local, lh, 30) || GetLe32(lh) != 0x04034b50 || GetLe16(lh + 26) != nameLen)
        return fail("bad local header");
      auto withFlag = [&](uint16_t flags) { return uint16_t(q->utf8 ? flags | 0x0800 : flags & ~0x0800); };
      uint8_t centralFlags[2], localFlags[2];
      kestrel::io::PutLe16(centralFlags, withFlag(GetLe16(h + 8)));
      kestrel::io::PutLe16(localFlags, withFlag(GetLe16(lh + 6)));
      if (!writeAt(pos + 46, q->storedName.data(), nameLen) || !writeAt(pos + 8, centralFlags, 2) ||
          !writeAt(local + 30, q->storedName.data(), nameLen) || !writeAt(local + 6, localFlags, 2))
        return fail(std::strerror(errno));
      if (!q->unicodePath.empty()) {
        // The Unicode path field gets its own id, in the directory and in the local header.
        std::vector<uint8_t> localExtra(GetLe16(lh + 28));
        if (!readAt(local + 30 + nameLen, localExtra.data(), localExtra.size())) return fail("bad local header");
        auto giveId = [&](uint64_t at, const std::vector<uint8_t>& fields) {
          for (size_t x = 0; x + 4 <= fields.size(); x += 4 + size_t(GetLe16(&fields[x + 2]))) {
            if (GetLe16(&fields[x]) != kPendingUnicodePath) continue;
            uint8_t id[2];
            kestrel::io::PutLe16(id, kUnicodePathField);
            return writeAt(at + x, id, 2);
          }
          return false;
        };
        if (!giveId(pos + 46 + nameLen, extra) || !giveId(local + 30 + nameLen, localExtra))
          return fail("no Unicode path field");
      }
      ++patched;
    }
    pos += 46 + uint64_t(nameLen) + extraLen + commentLen;
  }
  if (patched != todo.size()) return fail("entries missing from the central directory");
  if (::fsync(fd) != 0) return fail(std::strerror(errno));
  return true;
}

CZipWriter::CZipWriter() : m_pImpl(std::make_unique<Impl>()) {}
CZipWriter::~CZipWriter() = default;

void CZipWriter::Open(const std::string& path, Mode mode, int codePage) {
  Discard();
  if (!kestrel::zipkit::LoadLibZip()) throw CZipException(CZipException::generic, "the zip library cannot be loaded");
  auto* file = new ArchiveFile;  // owned by the source from here on
  file->path = path;
  if (mode != create) {
    file->in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file->in < 0 || ::fstat(file->in, &st) != 0) {
      std::string what = std::strerror(errno);
      delete file;
      throw CZipException(CZipException::fileNotFound, what);
    }
    file->size = uint64_t(st.st_size);
    file->mtime = st.st_mtime;
    file->mode = st.st_mode;
  }
  zip_error_t ze;
  Zip().zip_error_init(&ze);
  zip_source_t* src = Zip().zip_source_function_create(&ArchiveFile::Callback, file, &ze);
  zip_t* za = nullptr;
  if (!src) {
    delete file;
  } else {
    // The library's strict check is not asked for: it refuses what zip and bsdtar write (sizes in
    // a local header beside a data descriptor, zip64 local headers). The caller checks an archive
    // before an update (formats::CheckZipForRewrite).
    za = Zip().zip_open_from_source(src, mode == create ? (ZIP_CREATE | ZIP_TRUNCATE) : 0, &ze);
    if (!za) Zip().zip_source_free(src);  // frees the file too
  }
  if (!za) {
    std::string what = Zip().zip_error_strerror(&ze);
    Zip().zip_error_fini(&ze);
    throw CZipException(CZipException::badZipFile, what);
  }
  Zip().zip_error_fini(&ze);
  m_pImpl->archive = za;
  m_pImpl->path = path;
  m_pImpl->codePage = codePage;
  m_pImpl->names = std::make_unique<kestrel::cp::NameDecoder>(codePage);
  // The held names as the listing reads them: flagged UTF-8, the Unicode path field where its
  // CRC matches, else decided together for the archive.
  struct Name {
    zip_uint64_t index;
    std::string bytes;
    std::optional<std::string> utf8;
  };
  std::vector<Name> held;
  zip_int64_t entries = Zip().zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* raw = Zip().zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!raw) continue;
    Name n{zip_uint64_t(i), raw, {}};
    const char* strict = Zip().zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_STRICT);
    zip_uint16_t len = 0;
    const zip_uint8_t* up = Zip().zip_file_extra_field_get_by_id(za, zip_uint64_t(i), 0x7075, 0, &len, ZIP_FL_CENTRAL);
    if (!kestrel::cp::IsAscii(n.bytes) && strict && n.bytes == strict) {
      n.utf8 = n.bytes;
    } else if (up && len >= 5 && up[0] == 1 &&
               GetLe32(up + 1) == kestrel::io::Crc32Of(n.bytes.data(), n.bytes.size())) {
      std::string name(reinterpret_cast<const char*>(up + 5), len - 5u);
      if (kestrel::cp::IsValidUtf8(name)) n.utf8 = std::move(name);
    }
    if (!n.utf8) m_pImpl->names->Consider(n.bytes);
    held.push_back(std::move(n));
  }
  Zip().zip_error_clear(za);
  for (const Name& n : held) {
    m_pImpl->Take(n.bytes);
    m_pImpl->held.emplace(Impl::HeldKey(n.utf8 ? *n.utf8 : m_pImpl->names->Legacy(n.bytes)), Impl::Held{n.index, n.bytes});
  }
}

bool CZipWriter::IsOpen() const { return m_pImpl->archive != nullptr; }

void CZipWriter::SetPassword(const std::string& password) { m_pImpl->password = password; }

size_t CZipWriter::AddNewFile(const std::string& sourcePath, const std::string& name, int level) {
  Impl& im = *m_pImpl;
  if (!im.archive) throw CZipException(CZipException::generic, "archive not open");
  struct stat st;
  if (::stat(sourcePath.c_str(), &st) != 0) throw CZipException(CZipException::fileNotFound, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw CZipException(CZipException::fileNotFound, "not a regular file");
  return AddNewFile(sourcePath, name, level, uint64_t(st.st_size), int64_t(st.st_mtime), uint32_t(st.st_mode & 07777));
}

size_t CZipWriter::AddNewFile(const std::string& sourcePath, const std::string& name, int level, uint64_t size,
                              int64_t mtime, uint32_t permissions) {
  Impl& im = *m_pImpl;
  if (!im.archive) throw CZipException(CZipException::generic, "archive not open");
  Impl::Extra q;
  StoredName stored = EncodeName(name, im.codePage);
  q.storedName = std::move(stored.bytes);
  q.utf8 = stored.utf8;
  q.unicodePath = std::move(stored.unicodePath);
  FileSource& fs = im.files.emplace_back();
  fs.owner = &im;
  fs.file = uint32_t(im.files.size() - 1);
  if (!sourcePath.empty()) fs.path = im.paths.Add(std::string_view(sourcePath.c_str(), sourcePath.size() + 1)).data();
  fs.size = size;
  fs.mtime = InDosRange(time_t(mtime));
  fs.mode = uint16_t(S_IFREG | (permissions & 07777));
  zip_source_t* src = Zip().zip_source_function(im.archive, FileSourceCallback, &fs);
  if (!src) {
    im.files.pop_back();
    throw CZipException(CZipException::generic, Zip().zip_strerror(im.archive));
  }
  // From here a failure keeps the record, marked removed: libzip may still hold its source.
  auto refuse = [&](const std::string& what) {
    fs.removed = true;
    im.Unreplace(q);
    throw CZipException(CZipException::generic, what);
  };
  // A name the archive held when it was opened is replaced, as zip tools do: its entries go and
  // the new one is added. A name repeated within this run is kept twice.
  if (!im.held.empty()) {
    for (const Impl::Held& h : im.HeldNamed(im.KeyOfNew(name, q.storedName)))
      if (Zip().zip_delete(im.archive, h.index) == 0) {
        q.replaces.push_back(h);
        im.Release(h.bytes);
      }
  }
  // A code-page name that reads as UTF-8 too goes in under a placeholder, its bytes written after.
  // A name already queued is refused by libzip itself.
  bool taken = im.taken.count(q.storedName) != 0 || !LibraryTakesName(q.storedName, q.utf8) || !q.unicodePath.empty();
  zip_int64_t index = -1;
  if (!taken) {
    index = Zip().zip_file_add(im.archive, q.storedName.c_str(), src, q.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437);
    taken = index < 0 && Zip().zip_error_code_zip(Zip().zip_get_error(im.archive)) == ZIP_ER_EXISTS;
  }
  if (taken) {
    // Added under a free name of the same length and renamed once the archive is written.
    q.placeholder = im.MakePlaceholder(q.storedName);
    if (!q.placeholder.empty()) index = Zip().zip_file_add(im.archive, q.placeholder.c_str(), src, ZIP_FL_ENC_CP437);
  }
  if (index < 0) {
    std::string what = taken && q.placeholder.empty() ? "no free name for a repeated entry" : Zip().zip_strerror(im.archive);
    Zip().zip_error_clear(im.archive);
    Zip().zip_source_free(src);
    refuse(what);
  }
  if (zip_uint64_t(index) > UINT32_MAX) {
    Zip().zip_delete(im.archive, zip_uint64_t(index));
    refuse("too many entries");
  }
  fs.index = uint32_t(index);
  q.index = zip_uint64_t(index);
  bool ok = level == 0 ? Zip().zip_set_file_compression(im.archive, fs.index, ZIP_CM_STORE, 0) == 0
                       : Zip().zip_set_file_compression(im.archive, fs.index, ZIP_CM_DEFLATE,
                                                  zip_uint32_t(level < 0 || level > 9 ? 6 : level)) == 0;
  if (ok) ok = SetUnicodePath(im.archive, fs.index, q.storedName, q.unicodePath);
  if (ok && !im.password.empty())
    ok = Zip().zip_file_set_encryption(im.archive, fs.index, ZIP_EM_TRAD_PKWARE, im.password.c_str()) == 0;
  if (!ok) {
    std::string what = Zip().zip_strerror(im.archive);
    Zip().zip_delete(im.archive, fs.index);
    refuse(what);
  }
  const bool placed = !q.placeholder.empty();
  im.Take(q.storedName, placed);
  // A plain ASCII name is all in libzip; anything else keeps what removing or renaming it needs.
  if (placed || !q.replaces.empty() || !kestrel::cp::IsAscii(q.storedName)) {
    fs.extra = uint32_t(im.extras.size());
    im.extras.push_back(std::move(q));
  }
  return fs.file;
}

bool CZipWriter::AddFolder(const std::string& name, int64_t mtime, uint32_t mode) {
  Impl& im = *m_pImpl;
  if (!im.archive) throw CZipException(CZipException::generic, "archive not open");
  StoredName stored = EncodeName(name + "/", im.codePage);
  const std::string& bytes = stored.bytes;
  if (im.NameTaken(bytes) || !im.HeldNamed(im.KeyOfNew(name + "/", bytes)).empty()) return false;
  // A code-page name libzip would take for UTF-8 goes in under a placeholder, as files do.
  Impl::Extra q;
  if (!LibraryTakesName(bytes, stored.utf8) || !stored.unicodePath.empty()) {
    // (with the '/' the library keeps at its end)
    const std::string stem = im.MakePlaceholder(bytes.substr(0, bytes.size() - 1), "/");
    if (stem.empty()) throw CZipException(CZipException::generic, "no free name for a folder");
    q.placeholder = stem + "/";
  }
  zip_int64_t index = Zip().zip_dir_add(im.archive, q.placeholder.empty() ? bytes.c_str() : q.placeholder.c_str(),
                                        stored.utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437);
  // As zip -r writes a folder: its Unix mode and the DOS folder bit, which readers that look at
  // the low half only need to tell it from an empty file.
  const zip_uint32_t attributes = (S_IFDIR | (mode & 07777)) << 16 | 0x10;
  bool ok = index >= 0 &&
            Zip().zip_file_set_external_attributes(im.archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, attributes) == 0 &&
            Zip().zip_file_set_mtime(im.archive, zip_uint64_t(index), InDosRange(time_t(mtime)), 0) == 0 &&
            SetUnicodePath(im.archive, zip_uint64_t(index), bytes, stored.unicodePath);
  if (!ok) {
    std::string what = Zip().zip_strerror(im.archive);
    if (index >= 0) Zip().zip_delete(im.archive, zip_uint64_t(index));
    Zip().zip_error_clear(im.archive);
    throw CZipException(CZipException::generic, what);
  }
  im.Take(bytes, !q.placeholder.empty());
  if (!q.placeholder.empty()) {
    q.index = zip_uint64_t(index);
    q.storedName = bytes;
    q.utf8 = stored.utf8;
    q.unicodePath = stored.unicodePath;
    im.extras.push_back(std::move(q));
  }
  return true;
}

void CZipWriter::RemoveQueuedFile(size_t file) {
  Impl& im = *m_pImpl;
  if (!im.archive || file >= im.files.size() || im.files[file].removed) return;
  FileSource& fs = im.files[file];
  Zip().zip_delete(im.archive, fs.index);
  fs.removed = true;
  if (fs.extra == FileSource::kNoExtra) return;
  Impl::Extra& q = im.extras[fs.extra];
  // The entry it was to replace stays.
  im.Unreplace(q);
  q.removed = true;
  im.Release(q.storedName, !q.placeholder.empty());
}

size_t CZipWriter::QueuedCount() const {
  size_t n = 0;
  for (const FileSource& f : m_pImpl->files) n += f.removed ? 0 : 1;
  return n;
}

CZipWriteResult CZipWriter::Close(const CZipWriteCallbacks& callbacks) {
  Impl& im = *m_pImpl;
  CZipWriteResult r;
  if (!im.archive) {
    r.code = CZipWriteResult::kWriteFailed;
    r.detail = "archive not open";
    return r;
  }
  im.callbacks = &callbacks;
  im.stopped = false;
  im.failedFile.reset();
  im.failedErrno = 0;
  im.failedDetail.clear();
  Zip().zip_register_progress_callback_with_state(im.archive, 0.001, IgnoreProgress, nullptr, nullptr);
  Zip().zip_register_cancel_callback_with_state(im.archive, CancelCallback, nullptr, &im);
  if (Zip().zip_close(im.archive) == 0) {
    im.archive = nullptr;
    im.callbacks = nullptr;
    if (!im.PatchPlaceholders(&r.detail)) r.code = CZipWriteResult::kWriteFailed;
    im.Clear();
    return r;
  }
  Zip().zip_register_cancel_callback_with_state(im.archive, nullptr, nullptr, nullptr);
  im.callbacks = nullptr;
  zip_error_t* ze = Zip().zip_get_error(im.archive);
  if (im.stopped || Zip().zip_error_code_zip(ze) == ZIP_ER_CANCELLED) {
    r.code = CZipWriteResult::kStopped;
  } else if (im.failedFile) {
    r.code = CZipWriteResult::kFileFailed;
    r.file = *im.failedFile;
    r.systemError = im.failedErrno;
    r.detail = im.failedDetail;
  } else {
    r.code = CZipWriteResult::kWriteFailed;
    r.systemError = Zip().zip_error_system_type(ze) == ZIP_ET_SYS ? Zip().zip_error_code_system(ze) : 0;
    r.detail = Zip().zip_error_strerror(ze);
  }
  Zip().zip_error_clear(im.archive);
  return r;
}

void CZipWriter::Discard() {
  Impl& im = *m_pImpl;
  if (im.archive) Zip().zip_discard(im.archive);
  im.archive = nullptr;
  im.Clear();
  im.password.clear();
}
