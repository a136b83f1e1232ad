// Our cabinet decompression layer in the shape of the FDI interface the suite's cabinet code
// calls (context, cabinet test, copy with notifications), over libmspack. File access goes
// through the caller's callbacks on plain descriptors.
#pragma once
#include <cstdint>

using HFDI = struct FdiContext*;

struct ERF {
  int erfOper = 0;   // error code (FDIERROR_*)
  int erfType = 0;   // library's own error detail
  int fError = 0;    // set when an error happened
};

enum FDIERROR {
  FDIERROR_NONE = 0, FDIERROR_CABINET_NOT_FOUND, FDIERROR_NOT_A_CABINET, FDIERROR_UNKNOWN_CABINET_VERSION,
  FDIERROR_CORRUPT_CABINET, FDIERROR_ALLOC_FAIL, FDIERROR_BAD_COMPR_TYPE, FDIERROR_MDI_FAIL,
  FDIERROR_TARGET_FILE, FDIERROR_RESERVE_MISMATCH, FDIERROR_WRONG_CABINET, FDIERROR_USER_ABORT,
};

struct FDICABINETINFO {
  int64_t cbCabinet = 0;
  int cFolders = 0;
  int cFiles = 0;
  int setID = 0;
  int iCabinet = 0;
  bool hasprev = false, hasnext = false;
};

enum FDINOTIFICATIONTYPE {
  fdintCABINET_INFO, fdintPARTIAL_FILE, fdintCOPY_FILE, fdintCLOSE_FILE_INFO, fdintNEXT_CABINET, fdintENUMERATE,
};

struct FDINOTIFICATION {
  int64_t cb = 0;            // file size
  const char* psz1 = nullptr;  // file name in the cabinet / next cabinet's name
  const char* psz2 = nullptr;  // next disk's name
  const char* psz3 = nullptr;  // cabinet path
  void* pv = nullptr;          // the caller's value given to FDICopy
  intptr_t hf = 0;             // descriptor of the file being written
  uint16_t date = 0, time = 0, attribs = 0;
  uint16_t setID = 0, iCabinet = 0, iFolder = 0;
  int fdie = 0;              // error of a next-cabinet notification
};

using PFNALLOC = void* (*)(uint32_t cb);
using PFNFREE = void (*)(void* pv);
using PFNOPEN = intptr_t (*)(const char* path, int oflag, int pmode);
using PFNREAD = uint32_t (*)(intptr_t hf, void* pv, uint32_t cb);
using PFNWRITE = uint32_t (*)(intptr_t hf, const void* pv, uint32_t cb);
using PFNCLOSE = int (*)(intptr_t hf);
using PFNSEEK = int64_t (*)(intptr_t hf, int64_t dist, int seektype);
using PFNFDINOTIFY = intptr_t (*)(FDINOTIFICATIONTYPE type, FDINOTIFICATION* notification);

HFDI FDICreate(PFNALLOC alloc, PFNFREE free, PFNOPEN open, PFNREAD read, PFNWRITE write, PFNCLOSE close,
               PFNSEEK seek, int cpuType, ERF* erf);
// True when the open descriptor is a cabinet; fills the information.
bool FDIIsCabinet(HFDI hfdi, intptr_t hf, FDICABINETINFO* info);
// Offers every file that begins in the cabinet `folder + name`: fdintCOPY_FILE asks for a
// descriptor (0 skips the file, -1 aborts), fdintCLOSE_FILE_INFO hands it back when written.
// A set continues with fdintNEXT_CABINET. False with the error record filled on failure.
bool FDICopy(HFDI hfdi, const char* cabinetName, const char* cabinetFolder, int flags, PFNFDINOTIFY notify,
             void* decrypt, void* pvUser);
bool FDIDestroy(HFDI hfdi);
