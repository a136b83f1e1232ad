// The compression layer over libgcab. What is added is only recorded; the flush builds the
// library's cabinet from it, so a flush that failed on one source can run again without it.
#include "formats/backends/cabinet_fci.h"
#include "io/endian.h"
#include "platform/codepage.h"

#include <fcntl.h>
#include <libgcab.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "platform/fs.h"
#include "platform/shared_library.h"

namespace kestrel::cab {
namespace {

// libgcab with the glib and gio calls the layer makes, loaded when the first cabinet is made:
// the libraries it pulls in cost every program's start otherwise.
#define GCAB_ENTRY_POINTS(X) X(g_date_time_new_local) X(g_date_time_unref) X(g_object_unref) X(g_object_new) \
  X(g_object_set_data) X(g_object_get_data) X(g_set_error_literal) X(g_io_error_quark) X(g_io_error_from_errno) \
  X(g_cancellable_new) X(g_cancellable_cancel) X(g_clear_error) X(g_file_new_for_path) X(g_output_stream_get_type) \
  X(g_seekable_get_type) X(g_type_register_static_simple) X(g_type_add_interface_static) X(gcab_cabinet_new) \
  X(gcab_folder_new) X(gcab_cabinet_add_folder) X(gcab_file_new_with_file) X(gcab_folder_add_file) \
  X(gcab_file_set_date_time) X(gcab_file_set_attributes) X(gcab_cabinet_write)

// The code below reaches each glib, gio and gcab function as a member of LibGcab, so a newly used
// one must join the list above first.
KESTREL_SHARED_LIBRARY(LibGcab, LoadLibGcab, "libgcab-1.0.so.0", GCAB_ENTRY_POINTS)

// Only once Create has loaded the library.
const LibGcab& Gcab() { return *LoadLibGcab(); }

// FillCcab refuses a maximum below this: 19999 fails, 20000 passes.
constexpr uint64_t kMinimumCabinet = 20000;
// The format's offsets and sizes are 32-bit.
constexpr uint64_t kFormatLimit = 0xFFFFFFFFull;

// An empty string counts as ASCII. The loop variable is unsigned because a signed char would hold
// byte 0xC3 as a negative number, which is never >= 0x80.
bool IsAsciiText(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The library marks every non-ASCII name UTF-8. A name from disk that is not UTF-8 is in some code
// page and stored as its bytes: its file record loses the mark.
bool ClearUtf8MarkOfCodePageNames(int fd) {
  // Positional, so the descriptor's own offset stays put; a short read counts as a failure.
  auto readAt = [&](uint64_t at, void* buf, size_t n) { return ::pread(fd, buf, n, off_t(at)) == ssize_t(n); };
  uint8_t h[36];
  if (!readAt(0, h, sizeof h)) return false;
  // In the cabinet header the offset of the first file record is at byte 16 and the number of
  // files at byte 28, both little-endian.
  uint64_t pos = kestrel::io::GetLe32(h + 16);
  const size_t files = kestrel::io::GetLe16(h + 28);
  for (size_t i = 0; i < files; ++i) {
    // A record is 16 fixed bytes and a name of up to 255 bytes with its closing zero. The read may
    // run into the next record or come back short at the end of the file, so what counts is that
    // the closing zero was read.
    uint8_t f[16 + 256];
    const ssize_t got = ::pread(fd, f, sizeof f, off_t(pos));
    if (got < 17) return false;
    const char* name = reinterpret_cast<const char*>(f + 16);
    const size_t len = strnlen(name, size_t(got) - 16);
    // strnlen gives back its limit when it finds no zero: with 20 bytes read and none in the last
    // 4, len is 4 and 16 + 4 reaches 20, so the record is refused.
    if (16 + len >= size_t(got)) return false;
    const uint16_t attribs = kestrel::io::GetLe16(f + 14);
    // Only the mark's bit goes and the other attributes stay: 0xA0 becomes 0x20.
    if ((attribs & 0x80) && !kestrel::cp::IsValidUtf8(std::string_view(name, len))) {
      uint8_t cleared[2];
      kestrel::io::PutLe16(cleared, uint16_t(attribs & ~0x80));
      if (::pwrite(fd, cleared, 2, off_t(pos + 14)) != 2) return false;
    }
    // Records follow each other without padding: a 5-byte name makes a record of 16 + 5 + 1 = 22
    // bytes.
    pos += 16 + len + 1;
  }
  return true;
}

// A modification time as the local date and time the format stores, inside what DOS dates hold.
GDateTime* LocalDosTime(int64_t unixSeconds) {
  // The caller owns the result and must unref it. DOS dates count 7 bits of years from 1980, so
  // 1980 + 127 = 2107 is the last, and seconds go in steps of two, hence 58. A time that cannot be
  // converted becomes the start of 1980.
  time_t t = time_t(unixSeconds);
  struct tm tm = {};
  if (!::localtime_r(&t, &tm) || tm.tm_year + 1900 < 1980) return Gcab().g_date_time_new_local(1980, 1, 1, 0, 0, 0);
  if (tm.tm_year + 1900 > 2107) return Gcab().g_date_time_new_local(2107, 12, 31, 23, 59, 58);
  return Gcab().g_date_time_new_local(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Deleter that drops one reference, so the early returns in FlushCabinet release what they hold.
template <typename T>
struct GUnref {
  void operator()(T* p) const {
    if (p) Gcab().g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

}  // namespace

// --- the cabinet file as the library sees it: a seekable stream over our temporary file ---

struct WriteState {
  // Borrowed from the SafeOutputFile, which goes on using it after the library is done.
  int fd = -1;
  // The next write lands at pos, while end is the furthest byte written so far; they differ once
  // the library seeks back.
  goffset pos = 0, end = 0;
  int error = 0;         // errno of a failed write
  bool aborted = false;  // the status callback said stop
  // Points at the caller's callback, which may itself be empty, so both the pointer and the
  // function are tested before a call.
  const FciStatusFn* status = nullptr;
};

extern "C" {

// The parent must stay the first field, as GObject treats a pointer to the instance as a pointer
// to its parent. The state is borrowed from FlushCabinet's stack.
struct KestCabOut {
  GOutputStream parent_instance;
  WriteState* state;
};
struct KestCabOutClass {
  GOutputStreamClass parent_class;
};


// Writes the whole buffer or fails; a partial count is never returned.
static gssize kest_cab_out_write(GOutputStream* stream, const void* buffer, gsize count, GCancellable* cancellable,
                                 GError** error) {
  WriteState* s = reinterpret_cast<KestCabOut*>(stream)->state;
  const char* p = static_cast<const char*>(buffer);
  gsize left = count;
  while (left > 0) {
    ssize_t n = ::pwrite(s->fd, p, left, s->pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it is taken as a full disk; otherwise the loop
      // would not end.
      s->error = n < 0 ? errno : ENOSPC;
      Gcab().g_set_error_literal(error, Gcab().g_io_error_quark(), Gcab().g_io_error_from_errno(s->error), std::strerror(s->error));
      return -1;
    }
    p += n, left -= size_t(n), s->pos += n;
  }
  // Rewriting earlier bytes does not grow the file: with end at 5000, a write that stops at 100
  // leaves it at 5000.
  if (s->pos > s->end) s->end = s->pos;
  // The callback gets the cabinet's length so far, not the bytes of this call. On a stop, aborted
  // is what later lets FlushCabinet tell it from a real failure.
  if (s->status && *s->status && !(*s->status)(statusCabinet, uint64_t(s->end))) {
    s->aborted = true;
    Gcab().g_cancellable_cancel(cancellable);
    Gcab().g_set_error_literal(error, Gcab().g_io_error_quark(), G_IO_ERROR_CANCELLED, "stopped");
    return -1;
  }
  return gssize(count);
}

// The descriptor stays open on purpose: the file records are still read back and patched through
// it before the commit.
static gboolean kest_cab_out_close(GOutputStream*, GCancellable*, GError**) { return TRUE; }

static goffset kest_cab_out_tell(GSeekable* seekable) {
  return reinterpret_cast<KestCabOut*>(seekable)->state->pos;
}
static gboolean kest_cab_out_can_seek(GSeekable*) { return TRUE; }
static gboolean kest_cab_out_seek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*,
                                  GError** error) {
  WriteState* s = reinterpret_cast<KestCabOut*>(seekable)->state;
  // A seek past the end is accepted and leaves end alone until something is written there.
  goffset base = type == G_SEEK_SET ? 0 : type == G_SEEK_CUR ? s->pos : s->end;
  if (base + offset < 0) {
    Gcab().g_set_error_literal(error, Gcab().g_io_error_quark(), G_IO_ERROR_INVALID_ARGUMENT, "seek before the start");
    return FALSE;
  }
  s->pos = base + offset;
  return TRUE;
}
static gboolean kest_cab_out_can_truncate(GSeekable*) { return FALSE; }
// The library gets no truncation from the stream; FlushCabinet empties the file itself before the
// write.
static gboolean kest_cab_out_truncate(GSeekable*, goffset, GCancellable*, GError** error) {
  Gcab().g_set_error_literal(error, Gcab().g_io_error_quark(), G_IO_ERROR_NOT_SUPPORTED, "cannot truncate");
  return FALSE;
}

static void kest_cab_out_seekable_init(gpointer table, gpointer) {
  auto* iface = static_cast<GSeekableIface*>(table);
  iface->tell = kest_cab_out_tell;
  iface->can_seek = kest_cab_out_can_seek;
  iface->seek = kest_cab_out_seek;
  iface->can_truncate = kest_cab_out_can_truncate;
  iface->truncate_fn = kest_cab_out_truncate;
}

static void kest_cab_out_class_init(gpointer klass, gpointer) {
  auto* out = static_cast<GOutputStreamClass*>(klass);
  out->write_fn = kest_cab_out_write;
  out->close_fn = kest_cab_out_close;
}

// The state stays null until FlushCabinet attaches one, which must happen before the library
// writes.
static void kest_cab_out_init(GTypeInstance* self, gpointer) { reinterpret_cast<KestCabOut*>(self)->state = nullptr; }

}  // extern "C"

namespace {

// The stream's type, registered once: an output stream that can also seek.
GType KestCabOutType() {
  // A static local runs its initializer once even with several threads, and GObject takes a type
  // name only once per process.
  static const GType type = [] {
    const LibGcab& g = Gcab();
    GType t = g.g_type_register_static_simple(
        g.g_output_stream_get_type(), "KestCabOut", sizeof(KestCabOutClass),
        kest_cab_out_class_init, sizeof(KestCabOut), kest_cab_out_init, GTypeFlags(0));
    static const GInterfaceInfo seekable = {kest_cab_out_seekable_init, nullptr, nullptr};
    g.g_type_add_interface_static(t, g.g_seekable_get_type(), &seekable);
    return t;
  }();
  return type;
}

}  // namespace

// --- the compressor ---

struct CFciCompressor::Impl {
  // What AddFile saw at the time; FlushCabinet compares the size with the disk again before and
  // after the write.
  struct Entry {
    std::string source, name;  // name with '\' between folders
    uint64_t size = 0;
    int64_t mtime = 0;
    bool readOnly = false;
  };
  std::vector<Entry> files;
  // Holds the converted names, so "a/b" and "a\b" count as the same one.
  std::unordered_set<std::string> names;
  // Sum of the uncompressed sizes in files; AddFile and RemoveFile keep the two in step.
  uint64_t total = 0;
  fs::SafeOutputFile out;
  // True from Create until a flush commits or Destroy runs. A failed flush leaves it set, which is
  // what allows another try.
  bool created = false;
};

CFciCompressor::CFciCompressor() : impl_(std::make_unique<Impl>()) {}

CFciCompressor::~CFciCompressor() { Destroy(); }

// Returns false so that a caller can record the error and leave in one statement.
bool CFciCompressor::Fail(int oper, int type, std::string detail) {
  erf_.erfOper = oper;
  erf_.erfType = type;
  erf_.fError = true;
  erf_.detail = std::move(detail);
  return false;
}

// The folder keeps its slash: "/x.cab" splits into "/" and "x.cab". A path that ends in a slash
// gives an empty name, which Create refuses.
bool CFciCompressor::CreateFromPath(const std::string& path, uint64_t maximum, uint16_t setId) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Fail(kFciBadArgument, 0, "the path has no folder");
  return Create(path.substr(0, slash + 1), path.substr(slash + 1), maximum, setId);
}

// The folder must not be empty, since its last character is read; Create checks that first.
bool CFciCompressor::FillCcab(const std::string& folder, const std::string& name, uint64_t maximum, uint16_t setId) {
  if (maximum < kMinimumCabinet) return Fail(kFciBadArgument, 0, "the cabinet's maximum size is too small");
  ccab_ = {};
  // Keeps the low 31 bits. AddFile uses the result as the ceiling for the total of the sources.
  ccab_.cb = maximum & 0x7FFFFFFF;
  ccab_.cbFolderThresh = 900000;
  ccab_.iCab = 1;
  ccab_.iDisk = 1;
  ccab_.setID = setId;
  ccab_.szCabPath = folder.back() == '/' ? folder : folder + "/";
  ccab_.szCab = name;
  // The label takes the number before it is raised: it reads "Disk 1" and iDisk is then 2.
  ccab_.szDisk = "Disk " + std::to_string(ccab_.iDisk++);
  return true;
}

bool CFciCompressor::Create(const std::string& folder, const std::string& name, uint64_t maximum, uint16_t setId) {
  if (impl_->created) return Fail(kFciBadArgument, 0, "a cabinet is already being made");
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
    return Fail(kFciBadArgument, 0, "empty folder or name");
  erf_ = {};
  if (!LoadLibGcab()) return Fail(kFciNoLibrary, 0, "the cabinet library cannot be loaded");
  if (!FillCcab(folder, name, maximum, setId)) return false;
  // The folder must take a file now, not after everything has been compressed.
  if (!impl_->out.Open(ccab_.szCabPath + ccab_.szCab)) return Fail(FCIERR_CAB_FILE, errno, impl_->out.Error());
  // Set after the last check, so a Create that failed can be called again.
  impl_->created = true;
  pending_ = true;
  return true;
}

// Checks and records the source without reading its contents; compression waits for FlushCabinet.
bool CFciCompressor::AddFile(const std::string& source, const std::string& nameInCabinet) {
  if (!impl_->created) return Fail(kFciBadArgument, 0, "no cabinet");
  pending_ = true;
  std::string name = nameInCabinet;
  for (char& c : name)
    if (c == '/') c = '\\';
  if (name.empty()) return Fail(kFciBadArgument, 0, "empty name");
  if (name.size() > kCabMaxNameBytes) return Fail(FCIERR_CAB_FORMAT_LIMIT, kLimitNameLength, "the name is longer than 255 bytes");
  // Names are compared byte for byte, so "A.txt" and "a.txt" can both go in.
  if (impl_->names.count(name)) return Fail(FCIERR_MCI_FAIL, 0, "the name is already in the cabinet");
  // Opening the file shows now that it can be read, and fstat on the descriptor describes that
  // same file even if the path changes meanwhile.
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(FCIERR_OPEN_SRC, errno, std::strerror(errno));
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  // Saved first because close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (!ok) return Fail(FCIERR_OPEN_SRC, err, std::strerror(err));
  if (!S_ISREG(st.st_mode)) return Fail(FCIERR_OPEN_SRC, 0, "not a regular file");
  uint64_t size = uint64_t(st.st_size);
  if (size > kCabMaxFileSize) return Fail(FCIERR_CAB_FORMAT_LIMIT, kLimitFileSize, "the file is 2 GiB or larger");
  // Counts uncompressed bytes: with a ceiling of 1000000 and 900000 taken, a file of 100000 still
  // fits and one of 100001 does not.
  if (impl_->total + size > ccab_.cb) return Fail(FCIERR_CAB_FORMAT_LIMIT, kLimitCabinetSize, "the cabinet is full");
  impl_->files.push_back({source, name, size, int64_t(st.st_mtime), (st.st_mode & S_IWUSR) == 0});
  impl_->names.insert(name);
  impl_->total += size;
  return true;
}

size_t CFciCompressor::FileCount() const { return impl_->files.size(); }

// An index out of range throws here, while RemoveFile ignores it.
std::string CFciCompressor::SourcePath(size_t index) const { return impl_->files.at(index).source; }

// Undoes all that AddFile recorded, so the name can be added again. Later entries move down by
// one: after removing 2, the old 3 is 2, and indexes kept from before no longer fit.
void CFciCompressor::RemoveFile(size_t index) {
  if (index >= impl_->files.size()) return;
  impl_->names.erase(impl_->files[index].name);
  impl_->total -= impl_->files[index].size;
  impl_->files.erase(impl_->files.begin() + long(index));
}

size_t CFciCompressor::FolderCount() const { return impl_->files.empty() ? 0 : 1; }

bool CFciCompressor::FlushCabinet(const FciStatusFn& status) {
  if (!impl_->created) return Fail(kFciBadArgument, 0, "no cabinet");
  pending_ = false;
  // -1 means that no single source is to blame.
  failedFile_ = -1;
  erf_ = {};
  Impl& m = *impl_;
  const std::string target = ccab_.szCabPath + ccab_.szCab;
  // A failed flush has abandoned the temporary file, so a repeated one opens it anew.
  if (!m.out.IsOpen() && !m.out.Open(target)) return Fail(FCIERR_CAB_FILE, errno, m.out.Error());

  // The library writes one folder per cabinet.
  GPtr<GCabCabinet> cabinet(Gcab().gcab_cabinet_new());
  GPtr<GCabFolder> folder(Gcab().gcab_folder_new(GCAB_COMPRESSION_MSZIP));
  if (!Gcab().gcab_cabinet_add_folder(cabinet.get(), folder.get(), nullptr))
    return m.out.Abandon(), Fail(FCIERR_MCI_FAIL, 0, "the library refused the folder");
  for (size_t i = 0; i < m.files.size(); ++i) {
    const Impl::Entry& e = m.files[i];
    GPtr<GFile> path(Gcab().g_file_new_for_path(e.source.c_str()));
    GPtr<GCabFile> file(Gcab().gcab_file_new_with_file(e.name.c_str(), path.get()));
    // The file's place in the list travels with the library's object, so onFile can find the entry
    // again.
    Gcab().g_object_set_data(reinterpret_cast<GObject*>(file.get()), "kestrel-index", GSIZE_TO_POINTER(i));
    GError* error = nullptr;
    if (!Gcab().gcab_folder_add_file(folder.get(), file.get(), FALSE, nullptr, &error)) {
      failedFile_ = long(i);
      std::string detail = error ? error->message : "the library refused the file";
      Gcab().g_clear_error(&error);
      m.out.Abandon();
      return Fail(FCIERR_MCI_FAIL, 0, detail);
    }
    // After the add, which fills in the file's own values: the local time and our attributes.
    GDateTime* when = LocalDosTime(e.mtime);
    Gcab().gcab_file_set_date_time(file.get(), when);
    Gcab().g_date_time_unref(when);
    // The UTF-8 mark only on a name that is UTF-8 (see ClearUtf8MarkOfCodePageNames).
    const bool utf8 = !IsAsciiText(e.name) && kestrel::cp::IsValidUtf8(e.name);
    Gcab().gcab_file_set_attributes(file.get(), GCAB_FILE_ATTRIBUTE_ARCH | (e.readOnly ? GCAB_FILE_ATTRIBUTE_RDONLY : 0) |
                                             (utf8 ? GCAB_FILE_ATTRIBUTE_NAME_IS_UTF : 0));
  }

  WriteState state;
  state.fd = m.out.Fd();
  state.status = &status;
  // Writing starts at position 0, and older bytes beyond the end of a shorter cabinet would
  // otherwise stay.
  if (::ftruncate(state.fd, 0) != 0) {
    int err = errno;
    m.out.Abandon();
    return Fail(FCIERR_CAB_FILE, err, std::strerror(err));
  }
  GPtr<KestCabOut> stream(static_cast<KestCabOut*>(Gcab().g_object_new(KestCabOutType(), nullptr)));
  stream->state = &state;
  GPtr<GCancellable> cancel(Gcab().g_cancellable_new());

  // The callback is a plain C function pointer and can capture nothing, so what it needs goes
  // through the data pointer.
  struct Walk {
    CFciCompressor* self;
    const FciStatusFn* status;
    WriteState* state;
    GCancellable* cancel;
    // Stays -1 until the library reaches the first file.
    long current = -1;
    bool changed = false;
  } walk{this, &status, &state, cancel.get()};
  GCabFileCallback onFile = [](GCabFile* file, gpointer data) -> gboolean {
    Walk* w = static_cast<Walk*>(data);
    w->current = long(GPOINTER_TO_SIZE(Gcab().g_object_get_data(reinterpret_cast<GObject*>(file), "kestrel-index")));
    const Impl::Entry& e = w->self->impl_->files[size_t(w->current)];
    // The library writes the size it took at the add; a source that lost bytes since would
    // leave a broken cabinet, one that gained some would be stored cut.
    struct stat st;
    if (::stat(e.source.c_str(), &st) != 0 || uint64_t(st.st_size) != e.size) {
      w->changed = true;
      Gcab().g_cancellable_cancel(w->cancel);
    } else if (*w->status && !(*w->status)(statusFile, uint64_t(w->current))) {
      w->state->aborted = true;
      Gcab().g_cancellable_cancel(w->cancel);
    }
    // TRUE even on a stop: it is the cancellable that ends the write.
    return TRUE;
  };
  GError* error = nullptr;
  gboolean written = Gcab().gcab_cabinet_write(cabinet.get(), reinterpret_cast<GOutputStream*>(stream.get()), onFile, nullptr, &walk,
                                        cancel.get(), &error);
  // Copied before the error that owns the text is freed.
  std::string detail = error ? error->message : "";
  Gcab().g_clear_error(&error);
  // Detached so that the stream, when released, holds no pointer to the local state.
  stream->state = nullptr;

  if (!written) {
    m.out.Abandon();
    // The order of these tests matters. A failed write or a stop also happens while some file is
    // current, so those causes come before the last resort of blaming the current source.
    if (state.error) return Fail(FCIERR_CAB_FILE, state.error, std::strerror(state.error));
    if (walk.changed) return failedFile_ = walk.current, Fail(FCIERR_READ_SRC, 0, kSourceChanged);
    if (state.aborted) return Fail(FCIERR_USER_ABORT, 0, "stopped");
    if (walk.current >= 0) return failedFile_ = walk.current, Fail(FCIERR_READ_SRC, 0, detail);
    return Fail(FCIERR_MCI_FAIL, 0, detail);
  }
  // A source that shrank while it was read was written short, one that grew was cut: either
  // way the cabinet does not hold the file.
  for (size_t i = 0; i < m.files.size(); ++i) {
    struct stat st;
    if (::stat(m.files[i].source.c_str(), &st) != 0 || uint64_t(st.st_size) != m.files[i].size) {
      m.out.Abandon();
      return failedFile_ = long(i), Fail(FCIERR_READ_SRC, 0, kSourceChanged);
    }
  }
  if (uint64_t(state.end) > kFormatLimit) {
    m.out.Abandon();
    return Fail(FCIERR_CAB_FORMAT_LIMIT, kLimitCabinetSize, "the cabinet is larger than the format holds");
  }
  // Must come before the commit, while the descriptor is open and the target is not yet replaced.
  if (!ClearUtf8MarkOfCodePageNames(state.fd)) {
    int err = errno;
    m.out.Abandon();
    return Fail(FCIERR_CAB_FILE, err, "the cabinet's file records cannot be read back");
  }
  if (!m.out.Commit()) return Fail(FCIERR_CAB_FILE, errno, m.out.Error());
  // From here AddFile and another flush are refused until Create is called again.
  m.created = false;
  return true;
}

// Leaves the last error and failedFile_ alone, so both can still be read afterwards.
void CFciCompressor::Destroy() {
  impl_->out.Abandon();
  impl_->files.clear();
  impl_->names.clear();
  impl_->total = 0;
  impl_->created = false;
  pending_ = false;
}

}  // namespace kestrel::cab
