// Our cabinet decompression layer in the shape of the FDI interface the cabinet code expects:
// a context made from file callbacks, a cabinet test, and a copy that announces every file
// through a notification callback. Headers are read here; data is decoded by libmspack.
// Callbacks are std::function so their state lives in the caller's object; paths and names
// are strings of any length. The compression half (FCI) is meant to sit beside it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::fdi {

// Error codes of the error record (erfOper).
enum FDIERROR : int {
  FDIERROR_NONE = 0,
  FDIERROR_CABINET_NOT_FOUND = 1,
  FDIERROR_NOT_A_CABINET = 2,
  FDIERROR_UNKNOWN_CABINET_VERSION = 3,
  FDIERROR_CORRUPT_CABINET = 4,
  FDIERROR_ALLOC_FAIL = 5,
  FDIERROR_BAD_COMPR_TYPE = 6,
  FDIERROR_MDI_FAIL = 7,
  FDIERROR_TARGET_FILE = 8,
  FDIERROR_RESERVE_MISMATCH = 9,
  FDIERROR_WRONG_CABINET = 10,
  FDIERROR_USER_ABORT = 11,
};

struct ERF {
  int erfOper = 0;
  int erfType = 0;
  bool fError = false;
};

enum FDINOTIFICATIONTYPE : int {
  fdintCABINET_INFO = 0,
  fdintPARTIAL_FILE = 1,
  fdintCOPY_FILE = 2,
  fdintCLOSE_FILE_INFO = 3,
  fdintNEXT_CABINET = 4,
  fdintENUMERATE = 5,
};

struct FDINOTIFICATION {
  int64_t cb = 0;          // COPY_FILE: uncompressed size
  std::string psz1;        // file name as stored / next cabinet name
  std::string psz2;        // next disk name / first cabinet of a partial file
  std::string psz3;        // cabinet folder (NEXT_CABINET: may be changed by the callback)
  void* pv = nullptr;      // the caller's user data
  intptr_t hf = 0;         // CLOSE_FILE_INFO: the handle COPY_FILE returned
  uint16_t date = 0, time = 0, attribs = 0;
  uint16_t setID = 0, iCabinet = 0, iFolder = 0;
  int fdie = FDIERROR_NONE;  // NEXT_CABINET: why the next cabinet cannot be used
};

// File callbacks of a context. `open` returns -1 on failure; `seek` returns the new offset or -1.
struct FdiCallbacks {
  std::function<intptr_t(const std::string& path, int oflag, int pmode)> open;
  std::function<int64_t(intptr_t hf, void* buffer, int64_t size)> read;
  std::function<int64_t(intptr_t hf, const void* buffer, int64_t size)> write;
  std::function<int(intptr_t hf)> close;
  std::function<int64_t(intptr_t hf, int64_t offset, int origin)> seek;
};

// COPY_FILE answers a handle to write to (0 skips the file, -1 ends the copy);
// CLOSE_FILE_INFO answers 1; the others 0, or -1 to end the copy.
using PFNFDINOTIFY = std::function<intptr_t(FDINOTIFICATIONTYPE type, FDINOTIFICATION& notification)>;

struct FDICABINETINFO {
  int64_t cbCabinet = 0;
  uint16_t cFolders = 0;
  uint16_t cFiles = 0;
  uint16_t setID = 0;
  uint16_t iCabinet = 0;
  bool fReserve = false;
  bool hasprev = false;
  bool hasnext = false;
  uint64_t cbFilesTotal = 0;  // sum of the files' uncompressed sizes
};

struct FdiContext;
using HFDI = FdiContext*;

// The processor type is kept for the shape; it has no effect.
HFDI FDICreate(FdiCallbacks callbacks, int cpuType, ERF* perf);
bool FDIIsCabinet(HFDI hfdi, intptr_t hf, FDICABINETINFO* info);
// Announces every file that begins in the cabinet cabinetPath + cabinetName; files that
// continue into later cabinets are finished from them, each announced with NEXT_CABINET.
bool FDICopy(HFDI hfdi, const std::string& cabinetName, const std::string& cabinetPath, int flags,
             const PFNFDINOTIFY& notify, void* decrypt, void* user);
bool FDIDestroy(HFDI hfdi);

// Plain file callbacks over POSIX descriptors (read side); callers wrap or replace them.
FdiCallbacks PosixCallbacks();

// The library as callers bind it: null when it is not available.
struct CabinetLibrary {
  decltype(&FDICreate) Create;
  decltype(&FDIIsCabinet) IsCabinet;
  decltype(&FDICopy) Copy;
  decltype(&FDIDestroy) Destroy;
};
const CabinetLibrary* LoadCabinetLibrary();
// Test seam: makes LoadCabinetLibrary answer "missing" (as does KESTREL_CABINET_MISSING=1).
void SetCabinetMissingForTest(bool missing);

}  // namespace kestrel::fdi
