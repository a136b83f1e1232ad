#include "formats/backends/cabinet_fdi.h"

#include <mspack.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <set>
#include <unordered_map>

#include "io/endian.h"

namespace kestrel::cab {
namespace {

// Folder indices of files that run across cabinets.
constexpr uint16_t kFromPrev = 0xFFFD, kToNext = 0xFFFE, kPrevAndNext = 0xFFFF;
// Names the library is given for the first cabinet and for the output of an extraction.
constexpr const char kMainName[] = "\x01main";
constexpr const char kSinkName[] = "\x01sink";
constexpr size_t kMaxCabinets = 1000;

// One file record of a cabinet's own table.
struct TableFile {
  CabinetFile file;
  uint32_t offset = 0;
  uint16_t folder = 0;
};

struct Table {
  uint16_t flags = 0;
  std::string nextName;
  std::vector<TableFile> files;
};

// Reads in order from a random-access input through a buffer.
class Cursor {
 public:
  Cursor(const io::RandomAccessInput& input, uint64_t pos) : input_(input), pos_(pos) {}
  bool Bytes(void* out, size_t n) {
    if (pos_ < start_ || pos_ + n > start_ + buf_.size()) {
      buf_.resize(std::max<size_t>(n, 64 * 1024));
      int64_t got = input_.ReadAt(pos_, buf_.data(), buf_.size());
      buf_.resize(got < 0 ? 0 : size_t(got));
      start_ = pos_;
      if (buf_.size() < n) return false;
    }
    std::memcpy(out, buf_.data() + (pos_ - start_), n);
    pos_ += n;
    return true;
  }
  bool Le16(uint16_t& v) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    v = io::GetLe16(b);
    return true;
  }
  bool Le32(uint32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = io::GetLe32(b);
    return true;
  }
  bool Str(std::string& s) {
    s.clear();
    for (char c; s.size() < 256;) {
      if (!Bytes(&c, 1)) return false;
      if (c == '\0') return true;
      s += c;
    }
    return false;
  }

 private:
  const io::RandomAccessInput& input_;
  uint64_t pos_, start_ = 0;
  std::string buf_;
};

// The header and file table of one cabinet; an error code.
int ReadTable(const io::RandomAccessInput& input, Table& t) {
  uint8_t h[36];
  if (!input.ReadExactAt(0, h, 4) || std::memcmp(h, "MSCF", 4) != 0) return FDIERROR_NOT_A_CABINET;
  if (!input.ReadExactAt(0, h, sizeof h)) return FDIERROR_CORRUPT_CABINET;  // cut inside its header
  if (h[25] != 1) return FDIERROR_UNKNOWN_CABINET_VERSION;
  uint32_t filesAt = io::GetLe32(h + 16);
  uint16_t count = io::GetLe16(h + 28);
  t.flags = io::GetLe16(h + 30);
  Cursor r(input, sizeof h);
  std::string skip;
  if (t.flags & 4) {
    uint8_t sizes[4];
    if (!r.Bytes(sizes, 4)) return FDIERROR_CORRUPT_CABINET;
    skip.resize(io::GetLe16(sizes));
    if (!skip.empty() && !r.Bytes(skip.data(), skip.size())) return FDIERROR_CORRUPT_CABINET;
  }
  if ((t.flags & 1) && (!r.Str(skip) || !r.Str(skip))) return FDIERROR_CORRUPT_CABINET;
  if ((t.flags & 2) && (!r.Str(t.nextName) || !r.Str(skip))) return FDIERROR_CORRUPT_CABINET;
  Cursor f(input, filesAt);
  for (uint16_t i = 0; i < count; ++i) {
    TableFile tf;
    uint32_t size;
    if (!f.Le32(size) || !f.Le32(tf.offset) || !f.Le16(tf.folder) || !f.Le16(tf.file.date) || !f.Le16(tf.file.time) ||
        !f.Le16(tf.file.attribs) || !f.Str(tf.file.name))
      return FDIERROR_CORRUPT_CABINET;
    tf.file.size = size;
    t.files.push_back(std::move(tf));
  }
  return FDIERROR_NONE;
}

std::string FileKey(const std::string& name, uint32_t offset, uint32_t size) {
  return std::to_string(offset) + ":" + std::to_string(size) + ":" + name;
}

}  // namespace

const char* ErrorText(int code) {
  switch (code) {
    case 0: return "No error";
    case 1: return "Cabinet file (or part of splitted CAB) not found";
    case 2: return "Not a cabinet";
    case 3: return "Unknown cabinet version";
    case 4: return "Corrupt cabinet";
    case 5: return "Memory allocation failed";
    case 6: return "Unknown compression type";
    case 7: return "Failure decompressing data";
    case 8: return "Failure writing to target file";
    case 9: return "Cabinets in set have different RESERVE sizes";
    case 10: return "Cabinet returned on fdintNEXT_CABINET is incorrect";
    case 11: return "User aborted";
    case 1000: return "Could not load Cabinet.dll";
    default: return "Unknown error";
  }
}

// The library's file access: the first cabinet from the input, the others of its set from
// files, and the output of an extraction into the sink.
struct CabinetSet::Impl {
  struct System {
    mspack_system base;  // first, so the library's pointer is ours
    Impl* set;
  } sys;
  struct File {
    Impl* set;
    const io::RandomAccessInput* input = nullptr;  // null: the sink
    std::unique_ptr<io::InputFile> owned;
    uint64_t pos = 0;
    io::ReadWindow window;  // the library reads headers and the file table a field at a time
  };

  mscab_decompressor* cabd = nullptr;
  mscabd_cabinet* cab = nullptr;
  std::list<std::string> names;  // the library keeps the names it opened and reopens by them
  const io::RandomAccessInput* main = nullptr;
  io::ByteSink* sink = nullptr;
  io::ProgressFn progress;
  bool stopped = false, sinkFailed = false;
  std::vector<mscabd_file*> handles;

  static Impl* Of(mspack_system* self) { return reinterpret_cast<System*>(self)->set; }
  static File* Of(mspack_file* file) { return reinterpret_cast<File*>(file); }

  static mspack_file* Open(mspack_system* self, const char* name, int mode) {
    Impl* set = Of(self);
    auto f = std::make_unique<File>();
    f->set = set;
    if (std::strcmp(name, kSinkName) == 0) {
      if (mode != MSPACK_SYS_OPEN_WRITE || !set->sink) return nullptr;
    } else if (mode != MSPACK_SYS_OPEN_READ) {
      return nullptr;
    } else if (std::strcmp(name, kMainName) == 0) {
      f->input = set->main;
    } else {
      f->owned = std::make_unique<io::InputFile>(name);
      if (!f->owned->IsOpen()) return nullptr;
      f->input = f->owned.get();
    }
    return reinterpret_cast<mspack_file*>(f.release());
  }
  static void Close(mspack_file* file) { delete Of(file); }
  static int Read(mspack_file* file, void* buffer, int bytes) {
    File* f = Of(file);
    if (!f->input || bytes < 0) return -1;
    int64_t n = f->window.ReadAt(*f->input, f->pos, buffer, size_t(bytes));
    if (n < 0) return -1;
    f->pos += uint64_t(n);
    if (n > 0 && !io::Report(f->set->progress, uint64_t(n))) {
      f->set->stopped = true;
      return -1;
    }
    return int(n);
  }
  static int Write(mspack_file* file, void* buffer, int bytes) {
    File* f = Of(file);
    if (f->input || bytes < 0) return -1;
    if (!f->set->sink->Write(buffer, size_t(bytes))) {
      f->set->sinkFailed = true;
      return -1;
    }
    return bytes;
  }
  static int Seek(mspack_file* file, off_t offset, int mode) {
    File* f = Of(file);
    if (!f->input) return -1;
    int64_t base = mode == MSPACK_SYS_SEEK_START ? 0
                   : mode == MSPACK_SYS_SEEK_CUR ? int64_t(f->pos)
                                                 : int64_t(f->input->Size());
    if (base + offset < 0) return -1;
    f->pos = uint64_t(base + offset);
    return 0;
  }
  static off_t Tell(mspack_file* file) { return off_t(Of(file)->pos); }
  static void Message(mspack_file*, const char*, ...) {}
  static void* Alloc(mspack_system*, size_t bytes) { return std::malloc(bytes ? bytes : 1); }
  static void Free(void* p) { std::free(p); }
  static void Copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

  Impl() {
    std::memset(&sys.base, 0, sizeof sys.base);
    sys.base.open = Open;
    sys.base.close = Close;
    sys.base.read = Read;
    sys.base.write = Write;
    sys.base.seek = Seek;
    sys.base.tell = Tell;
    sys.base.message = Message;
    sys.base.alloc = Alloc;
    sys.base.free = Free;
    sys.base.copy = Copy;
    sys.set = this;
    cabd = mspack_create_cab_decompressor(&sys.base);
    // Damaged data blocks fail the file instead of being passed over.
    if (cabd) cabd->set_param(cabd, MSCABD_PARAM_FIXMSZIP, 0);
  }
  ~Impl() {
    if (cab) cabd->close(cabd, cab);
    if (cabd) mspack_destroy_cab_decompressor(cabd);
  }
  mscabd_cabinet* OpenCabinet(const std::string& name) {
    names.push_back(name);
    return cabd->open(cabd, const_cast<char*>(names.back().c_str()));
  }
};

CabinetSet::CabinetSet() = default;
CabinetSet::~CabinetSet() = default;

io::Status CabinetSet::Open(const io::RandomAccessInput& input, const std::string& folder,
                            const io::ProgressFn& progress) {
  files_.clear();
  impl_ = std::make_unique<Impl>();
  Impl& s = *impl_;
  if (!s.cabd) return io::Unsupported(ErrorText(FDIERROR_ALLOC_FAIL));
  s.main = &input;
  s.progress = progress;
  struct Link {
    Table table;
    mscabd_cabinet* cab;
    int nextError = FDIERROR_CORRUPT_CABINET;  // why no cabinet follows it
  };
  std::vector<Link> chain(1);
  // Past the signature and a known version, what fails is a damaged cabinet, not another format:
  // the files its table names before the damage are listed (none of them can be extracted).
  auto damaged = [&](const Table& table) {
    for (const TableFile& tf : table.files) {
      files_.push_back(tf.file);
      s.handles.push_back(nullptr);
    }
    return io::Damaged(ErrorText(FDIERROR_CORRUPT_CABINET));
  };
  if (int err = ReadTable(input, chain[0].table))
    return err == FDIERROR_CORRUPT_CABINET ? damaged(chain[0].table) : io::Unsupported(ErrorText(err));
  s.cab = chain[0].cab = s.OpenCabinet(kMainName);
  if (!s.cab) return s.stopped ? io::Stopped() : damaged(chain[0].table);

  // The cabinets before it, so that folders begun there decode; then the ones after it.
  if (!folder.empty()) {
    mscabd_cabinet* first = s.cab;
    for (size_t n = 0; n < kMaxCabinets && (first->flags & MSCAB_HDR_PREVCAB); ++n) {
      mscabd_cabinet* prev = s.OpenCabinet(folder + first->prevname);
      if (!prev) break;
      if (s.cabd->prepend(s.cabd, first, prev) != MSPACK_ERR_OK) {
        s.cabd->close(s.cabd, prev);
        break;
      }
      first = prev;
    }
    std::set<std::string> seen;
    while (chain.size() < kMaxCabinets && (chain.back().table.flags & 2)) {
      Link& last = chain.back();
      std::string path = folder + last.table.nextName;
      last.nextError = FDIERROR_CABINET_NOT_FOUND;
      io::InputFile file(path);
      Link next;
      if (!file.IsOpen() || ReadTable(file, next.table) != FDIERROR_NONE) break;
      last.nextError = FDIERROR_WRONG_CABINET;
      if (!seen.insert(path).second) break;  // a set that names itself in a loop
      next.cab = s.OpenCabinet(path);
      if (!next.cab) break;
      if (s.cabd->append(s.cabd, last.cab, next.cab) != MSPACK_ERR_OK) {
        s.cabd->close(s.cabd, next.cab);
        break;
      }
      chain.push_back(std::move(next));
    }
  }

  // Every file that begins in one of the chain's cabinets, found in the joined set's list. Files
  // alike in name, size and place (in different folders) are told apart by their order.
  std::unordered_map<std::string, std::deque<mscabd_file*>> setFiles;
  for (mscabd_file* f = s.cab->files; f; f = f->next) setFiles[FileKey(f->filename, f->offset, f->length)].push_back(f);
  for (size_t k = 0; k < chain.size(); ++k) {
    for (const TableFile& tf : chain[k].table.files) {
      if (tf.folder == kFromPrev || tf.folder == kPrevAndNext) continue;
      // A file that runs into a cabinet that cannot be had: the files before it are listed.
      if (tf.folder == kToNext && k + 1 == chain.size()) {
        s.progress = {};
        // The set is cut there: the cabinet it goes on in is named.
        const int err = chain[k].nextError == FDIERROR_WRONG_CABINET ? FDIERROR_WRONG_CABINET : FDIERROR_CABINET_NOT_FOUND;
        const std::string detail = std::string(ErrorText(err)) + ": " + chain[k].table.nextName;
        return err == FDIERROR_WRONG_CABINET ? io::Damaged(detail) : io::Truncated(detail);
      }
      auto found = setFiles.find(FileKey(tf.file.name, tf.offset, tf.file.size));
      mscabd_file* handle = nullptr;
      if (found != setFiles.end() && !found->second.empty()) {
        handle = found->second.front();
        found->second.pop_front();
      }
      files_.push_back(tf.file);
      s.handles.push_back(handle);
    }
  }
  s.progress = {};
  return io::Ok();
}

io::Status CabinetSet::Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) {
  if (!impl_ || index >= impl_->handles.size() || !impl_->handles[index])
    return io::Damaged(ErrorText(FDIERROR_CORRUPT_CABINET));
  Impl& s = *impl_;
  s.sink = &sink;
  s.progress = progress;
  s.stopped = s.sinkFailed = false;
  int rc = s.cabd->extract(s.cabd, s.handles[index], const_cast<char*>(kSinkName));
  s.sink = nullptr;
  s.progress = {};
  if (rc == MSPACK_ERR_OK) return io::Ok();
  if (s.stopped) return io::Stopped();
  if (s.sinkFailed) return io::WriteFailed(ErrorText(FDIERROR_TARGET_FILE));
  return io::Damaged(
      ErrorText(rc == MSPACK_ERR_DECRUNCH || rc == MSPACK_ERR_CHECKSUM ? FDIERROR_MDI_FAIL : FDIERROR_CORRUPT_CABINET));
}

}  // namespace kestrel::cab
