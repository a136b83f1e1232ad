/*
 * Extracts files from cabinets by parsing headers directly and leaving decompression to libmspack,
 * with all file access going through the caller's callbacks. FDICopy drives the work: it reads the
 * header, asks the notification callback about each file, opens and links neighbouring cabinets
 * when a folder spans them, and extracts into the handle the callback answered. The Bridge
 * functions are libmspack's view of the file system; most receive no context, so they find it in
 * the thread-local t_context, which FDICopy sets first. A CabinetSet owns the opened cabinets for
 * one copy.
 */
#include "platform/fdi.h"

#include <fcntl.h>
#include <mspack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>

namespace kestrel::fdi {
namespace {

std::atomic<bool> g_cabinetMissing{false};

// These values stand in iFolder in place of a folder index when a file's data crosses a cabinet
// boundary, so test for them before using iFolder as an index.
constexpr uint16_t kContinuedFromPrev = 0xFFFD;
constexpr uint16_t kContinuedToNext = 0xFFFE;
constexpr uint16_t kContinuedPrevAndNext = 0xFFFF;
// BridgeOpen recognises this name as the extraction target instead of a path. The leading control
// byte keeps it apart from ordinary file names.
constexpr const char* kOutputToken = "\x01kestrel-fdi-output";

struct CabFile {
  std::string name;
  uint32_t size = 0, offset = 0;
  uint16_t iFolder = 0, date = 0, time = 0, attribs = 0;
  bool StartsEarlier() const { return iFolder == kContinuedFromPrev || iFolder == kContinuedPrevAndNext; }
};

struct CabHeader {
  FDICABINETINFO info;
  std::string prevName, prevDisk, nextName, nextDisk;
  std::vector<CabFile> files;
  // Derived from the file entries, not from the header flags: hasprev only says that an earlier
  // cabinet exists, while this says that folder data is shared with it.
  bool FirstFolderContinued() const {
    for (const auto& f : files)
      if (f.StartsEarlier()) return true;
    return false;
  }
  bool LastFolderContinues() const {
    for (const auto& f : files)
      if (f.iFolder == kContinuedToNext || f.iFolder == kContinuedPrevAndNext) return true;
    return false;
  }
  // True when some file began before this cabinet and ends after it, so this cabinet cannot be the
  // last one needed to finish that file.
  bool PassesThrough() const {
    for (const auto& f : files)
      if (f.iFolder == kContinuedPrevAndNext) return true;
    return false;
  }
};

// Reads exactly through the context's callbacks, in large pieces: headers are parsed a few
// bytes at a time.
class CallbackReader {
 public:
  // The callbacks are held by reference and must outlive the reader. Because of read-ahead, the
  // handle's own position is usually beyond the bytes handed out.
  CallbackReader(const FdiCallbacks& cb, intptr_t hf) : cb_(cb), hf_(hf) {}
  bool Read(void* buf, size_t n) {
    char* out = static_cast<char*>(buf);
    while (n > 0) {
      if (pos_ == buf_.size()) {
        buf_.resize(65536);
        int64_t got = cb_.read(hf_, buf_.data(), int64_t(buf_.size()));
        // A short read is fine, since the loop asks again when the buffer runs out. Zero bytes or
        // an error makes the whole Read fail, as a header field cannot be partly filled.
        buf_.resize(got > 0 ? size_t(got) : 0);
        pos_ = 0;
        if (buf_.empty()) return false;
      }
      size_t take = std::min(n, buf_.size() - pos_);
      std::memcpy(out, buf_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
    return true;
  }
  bool Seek(int64_t offset) {
    // Buffered bytes belong to the old position and would otherwise be served after the move.
    buf_.clear();
    pos_ = 0;
    return cb_.seek(hf_, offset, SEEK_SET) == offset;
  }
  bool U8(uint8_t* v) { return Read(v, 1); }
  bool U16(uint16_t* v) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    *v = uint16_t(b[0] | b[1] << 8);
    return true;
  }
  bool U32(uint32_t* v) {
    // Little-endian. The top byte is widened to unsigned before the shift, because a value of 0x80
    // or more would otherwise reach the sign bit of an int.
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    *v = uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    return true;
  }
  // A NUL-terminated string of at most `limit` bytes.
  bool String(std::string* s, size_t limit = 1024) {
    s->clear();
    for (;;) {
      char c;
      if (!Read(&c, 1)) return false;
      if (c == 0) return true;
      // The terminator is tested first, so a string of exactly `limit` bytes is accepted and one
      // byte more fails.
      if (s->size() >= limit) return false;
      s->push_back(c);
    }
  }

 private:
  const FdiCallbacks& cb_;
  intptr_t hf_;
  std::vector<char> buf_;
  size_t pos_ = 0;
};

// Fields are read strictly in file order, so the sequence of reads is the format. On an error *h
// may be partly filled, and files are appended to it, so callers pass a fresh CabHeader. The
// handle is left wherever the buffered reading stopped.
int ParseHeader(const FdiCallbacks& cb, intptr_t hf, CabHeader* h) {
  CallbackReader r(cb, hf);
  char sig[4];
  uint32_t reserved, cbCabinet, coffFiles;
  uint8_t minor, major;
  uint16_t flags;
  if (!r.Seek(0) || !r.Read(sig, 4) || std::memcmp(sig, "MSCF", 4) != 0) return FDIERROR_NOT_A_CABINET;
  if (!r.U32(&reserved) || !r.U32(&cbCabinet) || !r.U32(&reserved) || !r.U32(&coffFiles) || !r.U32(&reserved) ||
      !r.U8(&minor) || !r.U8(&major) || !r.U16(&h->info.cFolders) || !r.U16(&h->info.cFiles) || !r.U16(&flags) ||
      !r.U16(&h->info.setID) || !r.U16(&h->info.iCabinet))
    return FDIERROR_NOT_A_CABINET;
  // Only the major version decides; the minor one is read to move past it.
  if (major != 1) return FDIERROR_UNKNOWN_CABINET_VERSION;
  h->info.cbCabinet = cbCabinet;
  h->info.hasprev = flags & 1;
  h->info.hasnext = flags & 2;
  h->info.fReserve = flags & 4;
  if (h->info.fReserve) {
    uint16_t cbHeader;
    uint8_t cbFolder, cbData;
    if (!r.U16(&cbHeader) || !r.U8(&cbFolder) || !r.U8(&cbData)) return FDIERROR_CORRUPT_CABINET;
    // The header's reserved bytes lie before the cabinet names and must be consumed to reach them.
    // The per-folder and per-block sizes are not needed here, because folder entries are not
    // parsed.
    std::vector<char> skip(cbHeader);
    if (!r.Read(skip.data(), skip.size())) return FDIERROR_CORRUPT_CABINET;
  }
  if (h->info.hasprev && (!r.String(&h->prevName, 255) || !r.String(&h->prevDisk, 255))) return FDIERROR_CORRUPT_CABINET;
  if (h->info.hasnext && (!r.String(&h->nextName, 255) || !r.String(&h->nextDisk, 255))) return FDIERROR_CORRUPT_CABINET;
  // This absolute jump passes over the folder entries, which libmspack reads for itself.
  if (!r.Seek(coffFiles)) return FDIERROR_CORRUPT_CABINET;
  h->files.reserve(h->info.cFiles);
  for (unsigned i = 0; i < h->info.cFiles; ++i) {
    CabFile f;
    if (!r.U32(&f.size) || !r.U32(&f.offset) || !r.U16(&f.iFolder) || !r.U16(&f.date) || !r.U16(&f.time) ||
        !r.U16(&f.attribs) || !r.String(&f.name, 1024))
      return FDIERROR_CORRUPT_CABINET;
    // A plain index must be below cFolders: with two folders, 0 and 1 are valid and 2 means a
    // corrupt cabinet. The continuation markers are exempt.
    if (!f.StartsEarlier() && f.iFolder != kContinuedToNext && f.iFolder >= h->info.cFolders)
      return FDIERROR_CORRUPT_CABINET;
    h->info.cbFilesTotal += f.size;
    h->files.push_back(std::move(f));
  }
  return FDIERROR_NONE;
}

}  // namespace

// A file libmspack reads through the callbacks, with a read-ahead buffer: it asks for
// many small pieces (block headers), each of which would otherwise be a system call.
struct BridgeFile {
  intptr_t hf;
  bool output;
  std::vector<char> buf;
  size_t bufPos = 0;
  // The library's position is bufStart + bufPos, while the handle itself stands at bufStart +
  // buf.size(). Read, tell and seek all depend on both staying true.
  int64_t bufStart = 0;  // file offset of buf[0]
};

struct FdiContext {
  mspack_system sys;  // first member: libmspack hands it back to our callbacks
  FdiCallbacks cb;
  ERF* erf = nullptr;
  mscab_decompressor* decompressor = nullptr;
  intptr_t currentOutput = -1;
  bool outputFailed = false;

  // Returns false so that callers can write `return ctx->Fail(code)`. Without an error record the
  // code is dropped and only the false result remains.
  bool Fail(int code) {
    if (erf) {
      erf->erfOper = code;
      erf->erfType = 0;
      erf->fError = true;
    }
    return false;
  }
  // Uses a handle of its own and closes it before returning, whatever the parse gave; libmspack
  // later opens the same path separately.
  int ReadHeaderAt(const std::string& path, CabHeader* h) {
    intptr_t hf = cb.open(path, O_RDONLY, 0);
    if (hf == -1) return FDIERROR_CABINET_NOT_FOUND;
    int e = ParseHeader(cb, hf, h);
    cb.close(hf);
    return e;
  }
};

namespace {

FdiContext* Context(mspack_system* self) { return reinterpret_cast<FdiContext*>(self); }
BridgeFile* File(mspack_file* f) { return reinterpret_cast<BridgeFile*>(f); }

// libmspack's file access, routed through the context's callbacks. The output of an
// extraction goes to the handle the notification callback answered.
thread_local FdiContext* t_context = nullptr;

mspack_file* BridgeOpen(mspack_system* self, const char* name, int mode) {
  FdiContext* ctx = Context(self);
  // The output handle is only borrowed from the notification callback. The `output` flag makes
  // BridgeClose leave it open, because the callback closes it on CLOSE_FILE_INFO.
  if (std::strcmp(name, kOutputToken) == 0) return reinterpret_cast<mspack_file*>(new BridgeFile{ctx->currentOutput, true, {}, 0, 0});
  if (mode != MSPACK_SYS_OPEN_READ) return nullptr;
  intptr_t hf = ctx->cb.open(name, O_RDONLY, 0);
  if (hf == -1) return nullptr;
  t_context = ctx;
  return reinterpret_cast<mspack_file*>(new BridgeFile{hf, false, {}, 0, 0});
}

void BridgeClose(mspack_file* f) {
  BridgeFile* bf = File(f);
  if (!bf->output && t_context) t_context->cb.close(bf->hf);
  delete bf;
}

// Loops until the request is filled or the input ends. With 40 bytes buffered, a request for 100
// copies 40, refills, and copies 60. An error after some bytes were delivered returns that count
// instead of -1.
int BridgeRead(mspack_file* f, void* buf, int bytes) {
  if (!t_context || bytes < 0) return -1;
  BridgeFile* bf = File(f);
  char* out = static_cast<char*>(buf);
  int done = 0;
  while (done < bytes) {
    if (bf->bufPos == bf->buf.size()) {
      if (bytes - done >= 65536) {  // large reads go straight through
        int64_t n = t_context->cb.read(bf->hf, out + done, bytes - done);
        if (n < 0) return done ? done : -1;
        // The handle has passed the old buffer and the n new bytes, so bufStart moves by both and
        // the emptied buffer begins there.
        bf->bufStart += int64_t(bf->buf.size()) + n;
        bf->buf.clear();
        bf->bufPos = 0;
        return done + int(n);
      }
      bf->bufStart += int64_t(bf->buf.size());
      bf->buf.resize(65536);
      int64_t n = t_context->cb.read(bf->hf, bf->buf.data(), int64_t(bf->buf.size()));
      bf->buf.resize(n > 0 ? size_t(n) : 0);
      bf->bufPos = 0;
      if (n <= 0) return done ? done : int(n < 0 ? -1 : 0);
    }
    size_t take = std::min(bf->buf.size() - bf->bufPos, size_t(bytes - done));
    std::memcpy(out + done, bf->buf.data() + bf->bufPos, take);
    bf->bufPos += take;
    done += int(take);
  }
  return done;
}

int BridgeWrite(mspack_file* f, void* buf, int bytes) {
  if (!t_context || bytes < 0) return -1;
  int64_t n = t_context->cb.write(File(f)->hf, buf, bytes);
  // A short write is recorded separately so that FDICopy can report the target file as the cause,
  // whatever error the library derives from it.
  if (n != bytes) t_context->outputFailed = true;
  return n < 0 ? -1 : int(n);
}

off_t BridgeTell(mspack_file* f) {
  BridgeFile* bf = File(f);
  // Computed, because the handle is ahead by the unread part of the buffer: bufStart 65536 and
  // bufPos 100 give 65636. Output is unbuffered, so there the handle is asked.
  if (!bf->output) return off_t(bf->bufStart + int64_t(bf->bufPos));
  return t_context ? off_t(t_context->cb.seek(bf->hf, 0, SEEK_CUR)) : -1;
}

int BridgeSeek(mspack_file* f, off_t offset, int mode) {
  if (!t_context) return -1;
  BridgeFile* bf = File(f);
  int64_t target = offset;
  // A relative move is made absolute first, since the handle's position differs from the
  // library's. With bufStart 0 and bufPos 36, +100 means offset 136. A target equal to the
  // buffer's end also counts as inside; the next read then refills.
  if (mode == MSPACK_SYS_SEEK_CUR) target = BridgeTell(f) + offset;
  if (mode != MSPACK_SYS_SEEK_END && !bf->output && target >= bf->bufStart &&
      target <= bf->bufStart + int64_t(bf->buf.size())) {
    bf->bufPos = size_t(target - bf->bufStart);  // inside the buffer: no system call
    return 0;
  }
  int64_t pos = mode == MSPACK_SYS_SEEK_END ? t_context->cb.seek(bf->hf, offset, SEEK_END)
                                            : t_context->cb.seek(bf->hf, target, SEEK_SET);
  if (pos < 0) return -1;
  // The buffer no longer matches the handle, so it is dropped and restarted at the new position.
  bf->buf.clear();
  bf->bufPos = 0;
  bf->bufStart = pos;
  return 0;
}

void BridgeMessage(mspack_file*, const char*, ...) {}
void* BridgeAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void BridgeFree(void* p) { std::free(p); }
// libmspack passes the source first, memmove takes the destination first.
void BridgeCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

int MapMspackError(int e) {
  switch (e) {
    case MSPACK_ERR_OPEN: return FDIERROR_CABINET_NOT_FOUND;
    case MSPACK_ERR_WRITE: return FDIERROR_TARGET_FILE;
    case MSPACK_ERR_NOMEMORY: return FDIERROR_ALLOC_FAIL;
    case MSPACK_ERR_SIGNATURE: return FDIERROR_NOT_A_CABINET;
    case MSPACK_ERR_DATAFORMAT: return FDIERROR_CORRUPT_CABINET;
    // Read, seek, checksum and decompression errors all end up here as a general decoding failure.
    default: return FDIERROR_MDI_FAIL;
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder leaves the name relative to the working directory instead of turning it into
  // "/name".
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The cabinets of a set opened through libmspack for one FDICopy, closed with it.
class CabinetSet {
 public:
  explicit CabinetSet(FdiContext* ctx) : ctx_(ctx) {}
  // Closing one cabinet of a linked set closes the whole set; loose ones close alone.
  ~CabinetSet() {
    if (head) ctx_->decompressor->close(ctx_->decompressor, head);
    // What is left are cabinets that opened but were never joined to the set, such as one whose
    // append or prepend failed. Closing a linked one here as well would free it twice.
    for (auto* cab : opened_)
      if (cab != head && !linked_.count(cab)) ctx_->decompressor->close(ctx_->decompressor, cab);
  }
  void Linked(mscabd_cabinet* cab) { linked_.insert(cab); }
  // libmspack keeps the name it was given: the set keeps the string alive.
  mscabd_cabinet* Open(const std::string& path) {
    // Each string has its own allocation, so the pointer given to libmspack stays valid when the
    // vector grows and moves its elements.
    paths_.push_back(std::make_unique<std::string>(path));
    mscabd_cabinet* cab = ctx_->decompressor->open(ctx_->decompressor, paths_.back()->c_str());
    if (cab) opened_.push_back(cab);
    return cab;
  }
  mscabd_cabinet* head = nullptr;
  mscabd_cabinet* tail = nullptr;
  // Header of the cabinet at `tail`; its nextName tells which cabinet to append next.
  CabHeader tailHeader;
  // Each direction is loaded at most once per copy, however many files need it.
  bool prevLoaded = false;
  bool nextLoaded = false;
  // Where the search for the next file begins; null means from the start of the list.
  mscabd_file* cursor = nullptr;

 private:
  FdiContext* ctx_;
  std::vector<mscabd_cabinet*> opened_;
  std::set<mscabd_cabinet*> linked_;
  std::vector<std::unique_ptr<std::string>> paths_;
};

}  // namespace

// All five callbacks are required, and a missing one is reported like a failed allocation. The
// context keeps `perf` and writes later errors to it, so the record must outlive the context.
HFDI FDICreate(FdiCallbacks callbacks, int cpuType, ERF* perf) {
  auto* ctx = new FdiContext;
  ctx->sys = mspack_system{&BridgeOpen, &BridgeClose, &BridgeRead,   &BridgeWrite, &BridgeSeek, &BridgeTell,
                           &BridgeMessage, &BridgeAlloc, &BridgeFree, &BridgeCopy, nullptr};
  ctx->cb = std::move(callbacks);
  ctx->erf = perf;
  // The library keeps this pointer, so sys must be filled in beforehand and the context must stay
  // at its address.
  ctx->decompressor = mspack_create_cab_decompressor(&ctx->sys);
  if (!ctx->decompressor || !ctx->cb.open || !ctx->cb.read || !ctx->cb.write || !ctx->cb.close || !ctx->cb.seek) {
    if (ctx->decompressor) mspack_destroy_cab_decompressor(ctx->decompressor);
    if (perf) *perf = ERF{FDIERROR_ALLOC_FAIL, 0, true};
    delete ctx;
    return nullptr;
  }
  return ctx;
}

bool FDIDestroy(HFDI hfdi) {
  if (!hfdi) return false;
  // The decompressor goes first, because it still uses the context's sys to release its memory.
  mspack_destroy_cab_decompressor(hfdi->decompressor);
  delete hfdi;
  return true;
}

// *info is written only on success, and a failure is not entered in the error record. Parsing
// starts at offset 0 and moves hf, so a caller that goes on reading must seek.
bool FDIIsCabinet(HFDI hfdi, intptr_t hf, FDICABINETINFO* info) {
  if (!hfdi) return false;
  CabHeader h;
  if (ParseHeader(hfdi->cb, hf, &h) != FDIERROR_NONE) return false;
  if (info) *info = h.info;
  return true;
}

bool FDICopy(HFDI ctx, const std::string& cabinetName, const std::string& cabinetPath, int flags,
             const PFNFDINOTIFY& notify, void* decrypt, void* user) {
  if (!ctx) return false;
  t_context = ctx;
  std::string folder = cabinetPath;
  std::string full = JoinPath(folder, cabinetName);
  CabHeader header;
  if (int e = ctx->ReadHeaderAt(full, &header)) return ctx->Fail(e);

  FDINOTIFICATION info;
  info.pv = user;
  info.psz1 = header.nextName;
  info.psz2 = header.nextDisk;
  info.psz3 = folder;
  info.setID = header.info.setID;
  info.iCabinet = header.info.iCabinet;
  if (notify(fdintCABINET_INFO, info) == -1) return ctx->Fail(FDIERROR_USER_ABORT);

  CabinetSet set(ctx);
  bool nextAnnounced = false;
  // Names the next cabinet to the callback and opens it; false ends the copy.
  auto announceNext = [&](const CabHeader& current, int* error) -> std::optional<std::pair<std::string, CabHeader>> {
    FDINOTIFICATION n;
    n.pv = user;
    n.psz1 = current.nextName;
    n.psz2 = current.nextDisk;
    n.psz3 = folder;
    n.setID = current.info.setID;
    n.iCabinet = uint16_t(current.info.iCabinet + 1);
    CabHeader next;
    // The header is read before the callback is asked, so fdie already tells it whether this
    // cabinet can be used. A usable one has the same set ID and the very next index: cabinet 0
    // accepts only cabinet 1.
    n.fdie = ctx->ReadHeaderAt(JoinPath(folder, current.nextName), &next);
    if (n.fdie == FDIERROR_NONE &&
        (next.info.setID != current.info.setID || next.info.iCabinet != current.info.iCabinet + 1))
      n.fdie = FDIERROR_WRONG_CABINET;
    nextAnnounced = true;
    intptr_t answer = notify(fdintNEXT_CABINET, n);
    if (answer == -1) {
      *error = n.fdie ? n.fdie : FDIERROR_USER_ABORT;
      return std::nullopt;
    }
    if (n.psz3 != folder) {  // the callback named another folder
      // `folder` belongs to the whole copy, so later cabinets are looked for in the new place too.
      // `next` is reset because parsing appends to its file list.
      folder = n.psz3;
      next = CabHeader();
      n.fdie = ctx->ReadHeaderAt(JoinPath(folder, n.psz1), &next);
    }
    // If the callback agrees to go on but names no other folder, the earlier error still stands
    // and ends the copy.
    if (n.fdie) {
      *error = n.fdie;
      return std::nullopt;
    }
    return std::make_pair(JoinPath(folder, n.psz1), std::move(next));
  };

  for (const CabFile& f : header.files) {
    FDINOTIFICATION n;
    n.pv = user;
    n.psz1 = f.name;
    n.date = f.date;
    n.time = f.time;
    n.attribs = f.attribs;
    n.iFolder = f.iFolder;
    n.setID = header.info.setID;
    n.iCabinet = header.info.iCabinet;
    // Such a file belongs to the cabinet it begins in, so here it is only announced, with the
    // previous cabinet and disk names, and not extracted.
    if (f.StartsEarlier()) {
      n.psz2 = header.prevName;
      n.psz3 = header.prevDisk;
      if (notify(fdintPARTIAL_FILE, n) == -1) return ctx->Fail(FDIERROR_USER_ABORT);
      continue;
    }
    n.cb = f.size;
    intptr_t hf = notify(fdintCOPY_FILE, n);
    if (hf == -1) return ctx->Fail(FDIERROR_USER_ABORT);
    if (hf == 0) continue;

    // The cabinet is opened in libmspack only when the first file is wanted; a copy that skips
    // everything needs just the header.
    if (!set.head) {
      set.head = set.tail = set.Open(full);
      set.tailHeader = header;
      if (!set.head) return ctx->Fail(MapMspackError(ctx->decompressor->last_error(ctx->decompressor)));
    }
    // A file in a folder begun in an earlier cabinet needs those cabinets' data first.
    bool inFirstFolder = f.iFolder == 0 || (f.iFolder == kContinuedToNext && header.info.cFolders == 1);
    if (inFirstFolder && header.FirstFolderContinued() && !set.prevLoaded) {
      set.prevLoaded = true;
      CabHeader cur = header;
      while (cur.info.hasprev) {
        CabHeader prev;
        std::string path = JoinPath(folder, cur.prevName);
        if (ctx->ReadHeaderAt(path, &prev) != FDIERROR_NONE) return ctx->Fail(FDIERROR_CABINET_NOT_FOUND);
        mscabd_cabinet* cab = set.Open(path);
        if (!cab || ctx->decompressor->prepend(ctx->decompressor, set.head, cab) != MSPACK_ERR_OK)
          return ctx->Fail(FDIERROR_WRONG_CABINET);
        // The old head is marked as linked before it is replaced, so the destructor does not close
        // it separately.
        set.Linked(set.head);
        set.head = cab;
        // The file list now begins at another cabinet, so the next search must start from the new
        // head.
        set.cursor = nullptr;
        // The walk back ends at a cabinet with no file continued from before it, since the needed
        // folder data begins there.
        if (!prev.FirstFolderContinued()) break;
        cur = std::move(prev);
      }
    }
    // A file that goes on into the next cabinets: open them, each named to the callback.
    // So does a file in a folder that goes on into the next cabinet: its last data block is
    // split between the two.
    bool inLastFolder = f.iFolder == kContinuedToNext || (header.LastFolderContinues() && f.iFolder + 1 == header.info.cFolders);
    if (inLastFolder && header.LastFolderContinues() && !set.nextLoaded) {
      set.nextLoaded = true;
      // Appends at least one cabinet and goes on while the newest one only carries a middle piece.
      // For a file running from cabinet 0 to 2, cabinet 1 passes through, so 2 is appended as
      // well.
      do {
        int error = 0;
        auto next = announceNext(set.tailHeader, &error);
        if (!next) return ctx->Fail(error);
        mscabd_cabinet* cab = set.Open(next->first);
        if (!cab || ctx->decompressor->append(ctx->decompressor, set.tail, cab) != MSPACK_ERR_OK)
          return ctx->Fail(FDIERROR_WRONG_CABINET);
        set.Linked(cab);
        set.tail = cab;
        set.tailHeader = std::move(next->second);
      } while (set.tailHeader.PassesThrough() && set.tailHeader.info.hasnext);
    }
    // Files come in the library's order: look on from the last match, then from the start.
    mscabd_file* match = nullptr;
    // Offset and size are compared along with the name, because a name alone may occur more than
    // once in a set.
    auto same = [&](mscabd_file* m) { return m->offset == f.offset && m->length == f.size && f.name == m->filename; };
    for (mscabd_file* m = set.cursor; m && !match; m = m->next)
      if (same(m)) match = m;
    // Stops at the cursor, where the first loop began, so the two loops together cover the list
    // once.
    for (mscabd_file* m = set.head->files; m && m != set.cursor && !match; m = m->next)
      if (same(m)) match = m;
    if (match) set.cursor = match->next;
    if (!match) return ctx->Fail(FDIERROR_CORRUPT_CABINET);
    // Must be set before extract, because BridgeOpen picks up the handle when the library opens
    // the output token.
    ctx->currentOutput = hf;
    ctx->outputFailed = false;
    int e = ctx->decompressor->extract(ctx->decompressor, match, kOutputToken);
    ctx->currentOutput = -1;
    // A failed write takes precedence over the library's code. No CLOSE_FILE_INFO is sent on this
    // path, so the handle remains with the caller.
    if (e != MSPACK_ERR_OK || ctx->outputFailed)
      return ctx->Fail(ctx->outputFailed ? FDIERROR_TARGET_FILE : MapMspackError(e));
    FDINOTIFICATION close = n;
    close.hf = hf;
    close.cb = 0;
    // Unlike the other notifications, this one must be answered with exactly 1; 0 also ends the
    // copy as a target file error.
    if (notify(fdintCLOSE_FILE_INFO, close) != 1) return ctx->Fail(FDIERROR_TARGET_FILE);
  }
  // The caller walks a set cabinet by cabinet: name the next one even when no file needed it.
  if (header.info.hasnext && !nextAnnounced) {
    int error = 0;
    // An unusable next cabinet makes the result false even though this cabinet's files have been
    // written.
    if (!announceNext(header, &error)) return ctx->Fail(error);
  }
  return true;
}

FdiCallbacks PosixCallbacks() {
  FdiCallbacks cb;
  cb.open = [](const std::string& path, int oflag, int pmode) -> intptr_t {
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    int fd = ::open(path.c_str(), oflag | O_CLOEXEC, pmode);
    return fd < 0 ? -1 : fd;
  };
  cb.read = [](intptr_t hf, void* buf, int64_t n) -> int64_t {
    int64_t done = 0;
    // Repeats short and interrupted reads, so a count below n means the end of the file. An error
    // gives -1 even when some bytes had arrived.
    while (done < n) {
      ssize_t r = ::read(int(hf), static_cast<char*>(buf) + done, size_t(n - done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      done += r;
    }
    return done;
  };
  cb.write = [](intptr_t hf, const void* buf, int64_t n) -> int64_t {
    ssize_t r = ::write(int(hf), buf, size_t(n));
    return r;
  };
  cb.close = [](intptr_t hf) { return ::close(int(hf)); };
  cb.seek = [](intptr_t hf, int64_t offset, int origin) -> int64_t { return ::lseek(int(hf), offset, origin); };
  return cb;
}

const CabinetLibrary* LoadCabinetLibrary() {
  static const CabinetLibrary library{&FDICreate, &FDIIsCabinet, &FDICopy, &FDIDestroy};
  // The environment is read on each call, so the answer can change while the program runs. Only
  // the exact value "1" counts. The returned table is static and is not to be freed.
  const char* env = std::getenv("KESTREL_CABINET_MISSING");
  if (g_cabinetMissing || (env && std::strcmp(env, "1") == 0)) return nullptr;
  return &library;
}

void SetCabinetMissingForTest(bool missing) { g_cabinetMissing = missing; }

}  // namespace kestrel::fdi
