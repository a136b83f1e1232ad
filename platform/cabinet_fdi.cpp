/*
 * Unpacks cabinets through libmspack while speaking to the caller in FDI notifications. FDICreate
 * builds a context whose file functions lead to the caller's callbacks, and FDICopy does the work:
 * it reads the cabinet's own file table, joins the neighbouring cabinets into one set, then goes
 * through the table, asks for a descriptor per file and extracts into it. The table decides what
 * is offered, while the joined set supplies the data. Descriptors reach the library disguised as
 * file names, which SysOpen recognises. Errors end up in the caller's ERF record through SetError.
 */
#include "platform/cabinet_fdi.h"

#include <fcntl.h>
#include <mspack.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <unordered_map>
#include <string>
#include <vector>

namespace {

// Marks an output name that is really a descriptor number. The leading control byte keeps it apart
// from ordinary paths, and the literal is split because `f` and `d` would otherwise be read as
// further digits of the hex escape.
constexpr const char kBorrowedPrefix[] = "\x01" "fd:";
// Folder numbers with a special meaning in a cabinet's file table: the file's data continues from
// the previous cabinet, into the next one, or both.
constexpr uint16_t kFromPrev = 0xFFFD, kToNext = 0xFFFE, kPrevAndNext = 0xFFFF;

struct Callbacks {
  PFNALLOC alloc;
  PFNFREE free;
  PFNOPEN open;
  PFNREAD read;
  PFNWRITE write;
  PFNCLOSE close;
  PFNSEEK seek;
};

// libmspack's file access routed through the caller's callbacks.
struct FdiSystem {
  mspack_system base;  // first, so the library's pointer is ours
  Callbacks* cb;
};

struct FdiFile {
  intptr_t hf;
  bool borrowed;  // a descriptor the caller gave for one file's output: not ours to close
  Callbacks* cb;
};

// Opens either a real path through the caller's callback or a borrowed descriptor: the name
// "\x01fd:7" yields hf 7 without opening anything. A negative result from the callback becomes
// null, which the library takes as a failed open.
mspack_file* SysOpen(mspack_system* self, const char* name, int mode) {
  Callbacks* cb = reinterpret_cast<FdiSystem*>(self)->cb;
  auto* f = new FdiFile{-1, false, cb};
  if (std::strncmp(name, kBorrowedPrefix, sizeof kBorrowedPrefix - 1) == 0) {
    f->hf = std::strtoll(name + sizeof kBorrowedPrefix - 1, nullptr, 10);
    f->borrowed = true;
    return reinterpret_cast<mspack_file*>(f);
  }
  int flags = mode == MSPACK_SYS_OPEN_READ     ? O_RDONLY
              : mode == MSPACK_SYS_OPEN_WRITE  ? (O_WRONLY | O_CREAT | O_TRUNC)
              : mode == MSPACK_SYS_OPEN_UPDATE ? O_RDWR
                                               : (O_WRONLY | O_APPEND | O_CREAT);
  f->hf = cb->open(name, flags, 0600);
  if (f->hf < 0) {
    delete f;
    return nullptr;
  }
  return reinterpret_cast<mspack_file*>(f);
}

void SysClose(mspack_file* file) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  if (!f) return;
  // A borrowed descriptor stays open, because FDICopy still hands it back with
  // fdintCLOSE_FILE_INFO or closes it itself after a failed extraction.
  if (!f->borrowed) f->cb->close(f->hf);
  delete f;
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  if (bytes <= 0) return 0;
  uint32_t n = f->cb->read(f->hf, buffer, uint32_t(bytes));
  // The callback counts in unsigned numbers and reports failure as 0xFFFFFFFF; the library expects
  // -1. A short count is passed on as it is.
  return n == uint32_t(-1) ? -1 : int(n);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  if (bytes <= 0) return 0;
  uint32_t n = f->cb->write(f->hf, buffer, uint32_t(bytes));
  return n == uint32_t(-1) ? -1 : int(n);
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  // The callback answers with the new position, the library wants 0 or -1.
  return f->cb->seek(f->hf, offset, whence) < 0 ? -1 : 0;
}

off_t SysTell(mspack_file* file) {
  auto* f = reinterpret_cast<FdiFile*>(file);
  return off_t(f->cb->seek(f->hf, 0, SEEK_CUR));
}

void SysMessage(mspack_file*, const char*, ...) {}
// A request for zero bytes still gets a real pointer, since null would look like a lack of memory.
void* SysAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void SysFree(void* p) { std::free(p); }
void SysCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

// One file of a cabinet's own file table.
struct CabFileRecord {
  std::string name;
  uint32_t size = 0, offset = 0;
  uint16_t folder = 0, date = 0, time = 0, attribs = 0;
};

struct CabHeader {
  uint32_t cbCabinet = 0, coffFiles = 0;
  uint16_t cFolders = 0, cFiles = 0, flags = 0, setID = 0, iCabinet = 0;
  std::string prevName, prevDisk, nextName, nextDisk;
  std::vector<CabFileRecord> files;
};

// Reads a cabinet's header and file table through the callbacks.
class HeaderReader {
 public:
  HeaderReader(Callbacks* cb, intptr_t hf) : cb_(cb), hf_(hf) {}
  bool Bytes(void* out, uint32_t n) { return cb_->read(hf_, out, n) == n; }
  bool U8(uint8_t& v) { return Bytes(&v, 1); }
  // Built byte by byte from little-endian data, whatever the host's order: 34 12 becomes 0x1234.
  bool U16(uint16_t& v) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    v = uint16_t(b[0] | b[1] << 8);
    return true;
  }
  bool U32(uint32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  // Reads up to and including the terminating zero, at most 256 bytes, so the longest accepted
  // text has 255 characters. A longer one fails.
  bool Str(std::string& s) {
    s.clear();
    for (int i = 0; i < 256; ++i) {
      char c;
      if (!Bytes(&c, 1)) return false;
      if (c == '\0') return true;
      s += c;
    }
    return false;
  }
  bool Seek(int64_t to) { return cb_->seek(hf_, to, SEEK_SET) == to; }

 private:
  Callbacks* cb_;
  intptr_t hf_;
};

// Reads from the start of the file and leaves the position wherever reading ended. A wrong
// signature is reported apart from a header that breaks off, so a caller can tell a foreign file
// from a damaged cabinet. On failure `h` may be partly filled.
int ReadHeader(Callbacks* cb, intptr_t hf, CabHeader& h, bool withFiles) {
  HeaderReader r(cb, hf);
  char sig[4];
  uint32_t reserved;
  uint8_t vMinor, vMajor;
  if (!r.Seek(0) || !r.Bytes(sig, 4) || std::memcmp(sig, "MSCF", 4) != 0) return FDIERROR_NOT_A_CABINET;
  if (!r.U32(reserved) || !r.U32(h.cbCabinet) || !r.U32(reserved) || !r.U32(h.coffFiles) || !r.U32(reserved) ||
      !r.U8(vMinor) || !r.U8(vMajor) || !r.U16(h.cFolders) || !r.U16(h.cFiles) || !r.U16(h.flags) ||
      !r.U16(h.setID) || !r.U16(h.iCabinet))
    return FDIERROR_CORRUPT_CABINET;
  if (vMajor != 1) return FDIERROR_UNKNOWN_CABINET_VERSION;
  // The optional parts follow the fixed header in this order: reserve sizes and header reserve,
  // previous cabinet's names, next cabinet's names. The reserve has to be read past even though
  // its content is not used, or the names would start at the wrong byte.
  if (h.flags & 4) {
    uint16_t cbHeader;
    uint8_t cbFolder, cbData;
    if (!r.U16(cbHeader) || !r.U8(cbFolder) || !r.U8(cbData)) return FDIERROR_CORRUPT_CABINET;
    std::vector<char> skip(cbHeader);
    if (cbHeader && !r.Bytes(skip.data(), cbHeader)) return FDIERROR_CORRUPT_CABINET;
  }
  if ((h.flags & 1) && (!r.Str(h.prevName) || !r.Str(h.prevDisk))) return FDIERROR_CORRUPT_CABINET;
  if ((h.flags & 2) && (!r.Str(h.nextName) || !r.Str(h.nextDisk))) return FDIERROR_CORRUPT_CABINET;
  if (!withFiles) return FDIERROR_NONE;
  // The offset counts from the start of the cabinet, so this jumps over the folder entries.
  if (!r.Seek(h.coffFiles)) return FDIERROR_CORRUPT_CABINET;
  for (uint16_t i = 0; i < h.cFiles; ++i) {
    CabFileRecord f;
    if (!r.U32(f.size) || !r.U32(f.offset) || !r.U16(f.folder) || !r.U16(f.date) || !r.U16(f.time) ||
        !r.U16(f.attribs) || !r.Str(f.name))
      return FDIERROR_CORRUPT_CABINET;
    h.files.push_back(std::move(f));
  }
  return FDIERROR_NONE;
}

// The name comes last because it may hold a colon itself; the numbers cannot, so different files
// do not run together. Offset 0, size 120 and a.txt give "0:120:a.txt".
std::string FileKey(const std::string& name, uint32_t offset, uint32_t size) {
  return std::to_string(offset) + ":" + std::to_string(size) + ":" + name;
}

}  // namespace

// The library holds a pointer to `sys`, and `sys` one to `cb`, so a context must not be copied or
// moved once FDICreate has set it up.
struct FdiContext {
  Callbacks cb;
  FdiSystem sys;
  mscab_decompressor* cabd = nullptr;
  ERF* erf = nullptr;
};

// The result is false in every case, so callers can return it or assign it to `ok` directly.
// Without an ERF record the code is dropped.
static bool SetError(HFDI h, int code, int type = 0) {
  if (h->erf) {
    h->erf->erfOper = code;
    h->erf->erfType = type;
    h->erf->fError = 1;
  }
  return false;
}

HFDI FDICreate(PFNALLOC alloc, PFNFREE free, PFNOPEN open, PFNREAD read, PFNWRITE write, PFNCLOSE close,
               PFNSEEK seek, int, ERF* erf) {
  auto* h = new FdiContext;
  h->cb = {alloc, free, open, read, write, close, seek};
  h->erf = erf;
  // Clears the members that are not assigned below.
  std::memset(&h->sys.base, 0, sizeof h->sys.base);
  h->sys.base.open = SysOpen;
  h->sys.base.close = SysClose;
  h->sys.base.read = SysRead;
  h->sys.base.write = SysWrite;
  h->sys.base.seek = SysSeek;
  h->sys.base.tell = SysTell;
  h->sys.base.message = SysMessage;
  h->sys.base.alloc = SysAlloc;
  h->sys.base.free = SysFree;
  h->sys.base.copy = SysCopy;
  h->sys.cb = &h->cb;
  h->cabd = mspack_create_cab_decompressor(&h->sys.base);
  if (!h->cabd) {
    if (erf) {
      erf->erfOper = FDIERROR_ALLOC_FAIL;
      erf->fError = 1;
    }
    delete h;
    return nullptr;
  }
  // Damaged data blocks fail the file instead of being passed over.
  h->cabd->set_param(h->cabd, MSCABD_PARAM_FIXMSZIP, 0);
  return h;
}

bool FDIDestroy(HFDI h) {
  if (!h) return false;
  // The decompressor goes first, as it still uses the file functions inside the context.
  mspack_destroy_cab_decompressor(h->cabd);
  delete h;
  return true;
}

// Leaves `hf` open but moves its position, and does not fill the ERF record when the test fails.
bool FDIIsCabinet(HFDI h, intptr_t hf, FDICABINETINFO* info) {
  if (!h) return false;
  CabHeader head;
  if (ReadHeader(&h->cb, hf, head, false) != FDIERROR_NONE) return false;
  if (info) {
    info->cbCabinet = head.cbCabinet;
    info->cFolders = head.cFolders;
    info->cFiles = head.cFiles;
    info->setID = head.setID;
    info->iCabinet = head.iCabinet;
    info->hasprev = head.flags & 1;
    info->hasnext = head.flags & 2;
  }
  return true;
}

bool FDICopy(HFDI h, const char* cabinetName, const char* cabinetFolder, int, PFNFDINOTIFY notify, void*,
             void* pvUser) {
  if (!h || !cabinetName || !notify) return false;
  std::string folder = cabinetFolder ? cabinetFolder : "";
  std::string path = folder + cabinetName;

  // The cabinet's own table says which files begin here.
  intptr_t hf = h->cb.open(path.c_str(), O_RDONLY, 0);
  if (hf < 0) return SetError(h, FDIERROR_CABINET_NOT_FOUND);
  CabHeader head;
  int err = ReadHeader(&h->cb, hf, head, true);
  // Closed before the result is looked at, so both outcomes release it; the library opens the
  // cabinet again for itself.
  h->cb.close(hf);
  if (err != FDIERROR_NONE) return SetError(h, err);

  // The library keeps the names it opened and reopens cabinets by them while extracting.
  std::list<std::string> names{path};
  // The names sit in a list because its elements stay put as more are added; the library's
  // pointers into them have to hold until the set is closed.
  mscabd_cabinet* cab = h->cabd->open(h->cabd, const_cast<char*>(names.back().c_str()));
  if (!cab) return SetError(h, FDIERROR_CORRUPT_CABINET, h->cabd->last_error(h->cabd));

  // Join the cabinets around it so every folder that starts or ends here is whole.
  for (mscabd_cabinet* first = cab; first->flags & MSCAB_HDR_PREVCAB;) {
    names.push_back(folder + first->prevname);
    mscabd_cabinet* p = h->cabd->open(h->cabd, const_cast<char*>(names.back().c_str()));
    if (!p) break;
    // A cabinet that could not be joined is not part of the set and is closed on its own. A
    // missing predecessor is no error here, since files that began there are only announced, not
    // extracted.
    if (h->cabd->prepend(h->cabd, first, p) != MSPACK_ERR_OK) {
      h->cabd->close(h->cabd, p);
      break;
    }
    first = p;
  }
  bool nextOk = true;
  int nextError = FDIERROR_NONE;
  for (mscabd_cabinet* last = cab; last->flags & MSCAB_HDR_NEXTCAB;) {
    names.push_back(folder + last->nextname);
    mscabd_cabinet* n = h->cabd->open(h->cabd, const_cast<char*>(names.back().c_str()));
    int joined = n ? h->cabd->append(h->cabd, last, n) : MSPACK_ERR_OPEN;
    if (!n || joined != MSPACK_ERR_OK) {
      if (n) h->cabd->close(h->cabd, n);
      // Only the direct successor counts for `nextOk`. If it opened but would not join it is the
      // wrong cabinet, otherwise it was not found. The error is kept until a file needs that
      // cabinet.
      if (last == cab) {
        nextOk = false;
        nextError = n ? FDIERROR_WRONG_CABINET : FDIERROR_CABINET_NOT_FOUND;
      }
      break;
    }
    last = n;
  }

  // The joined set's files by name, offset and size, looked up once per file of this cabinet.
  std::unordered_map<std::string, mscabd_file*> setFiles;
  // Joined cabinets share one file list, so `cab` reaches the files of the whole set. If two have
  // the same key, the first stays.
  for (mscabd_file* f = cab->files; f; f = f->next) setFiles.emplace(FileKey(f->filename, f->offset, f->length), f);

  FDINOTIFICATION note;
  note.pv = pvUser;
  note.psz1 = head.nextName.c_str();
  note.psz2 = head.nextDisk.c_str();
  note.psz3 = path.c_str();
  note.setID = head.setID;
  note.iCabinet = head.iCabinet;
  bool ok = true;
  // An abort does not return at once: the false `ok` skips the loop and the last notification, and
  // control still reaches the close at the end.
  if (notify(fdintCABINET_INFO, &note) == -1) ok = SetError(h, FDIERROR_USER_ABORT);
  for (size_t i = 0; ok && i < head.files.size(); ++i) {
    const CabFileRecord& rec = head.files[i];
    FDINOTIFICATION fn;
    fn.pv = pvUser;
    fn.psz1 = rec.name.c_str();
    fn.cb = rec.size;
    fn.date = rec.date;
    fn.time = rec.time;
    fn.attribs = rec.attribs;
    fn.iFolder = rec.folder;
    // The file's beginning lies in an earlier cabinet, so it is extracted when that one is copied.
    if (rec.folder == kFromPrev || rec.folder == kPrevAndNext) {
      if (notify(fdintPARTIAL_FILE, &fn) == -1) ok = SetError(h, FDIERROR_USER_ABORT);
      continue;
    }
    if (!nextOk && (rec.folder == kToNext)) {
      // This file runs into a cabinet that cannot be had: the files before it are already out.
      FDINOTIFICATION nn;
      nn.pv = pvUser;
      nn.psz1 = head.nextName.c_str();
      nn.psz2 = head.nextDisk.c_str();
      nn.psz3 = folder.c_str();
      nn.fdie = nextError;
      notify(fdintNEXT_CABINET, &nn);
      ok = SetError(h, nextError);
      break;
    }
    mscabd_file* match = nullptr;
    auto found = setFiles.find(FileKey(rec.name, rec.offset, rec.size));
    if (found != setFiles.end()) match = found->second;
    intptr_t out = notify(fdintCOPY_FILE, &fn);
    if (out == -1) {
      ok = SetError(h, FDIERROR_USER_ABORT);
      break;
    }
    if (out == 0) continue;
    // With descriptor 7 the output name is "\x01fd:7". The temporary text lives until extract
    // returns, and the library opens and closes its output within that call.
    int rc = match ? h->cabd->extract(h->cabd, match, const_cast<char*>((kBorrowedPrefix + std::to_string(out)).c_str()))
                   : MSPACK_ERR_DATAFORMAT;
    if (rc != MSPACK_ERR_OK) {
      // No fdintCLOSE_FILE_INFO follows a failed file, so the descriptor is closed here.
      h->cb.close(out);
      ok = SetError(h, rc == MSPACK_ERR_WRITE ? FDIERROR_TARGET_FILE
                       : rc == MSPACK_ERR_DECRUNCH || rc == MSPACK_ERR_CHECKSUM ? FDIERROR_MDI_FAIL
                                                                                 : FDIERROR_CORRUPT_CABINET,
                    rc);
      break;
    }
    fn.hf = out;
    // From here the descriptor belongs to the caller again. Any answer but 1 counts as an abort.
    if (notify(fdintCLOSE_FILE_INFO, &fn) != 1) ok = SetError(h, FDIERROR_USER_ABORT);
  }
  if (ok && nextOk && (head.flags & 2)) {
    FDINOTIFICATION nn;
    nn.pv = pvUser;
    nn.psz1 = head.nextName.c_str();
    nn.psz2 = head.nextDisk.c_str();
    nn.psz3 = folder.c_str();
    if (notify(fdintNEXT_CABINET, &nn) == -1) ok = SetError(h, FDIERROR_USER_ABORT);
  }
  // Closing one cabinet frees the whole joined set, so the pointers in `setFiles` end here.
  h->cabd->close(h->cabd, cab);
  return ok;
}
