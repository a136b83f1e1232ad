// Our RAR library layer in the shape the RAR reader expects of the RAR DLL, read through
// libarchive from a random-access input. Names and paths are UTF-8 strings of any length.
// libarchive cannot decrypt: an encrypted archive of one volume is read through our decrypted
// view of it (formats/backends/unrar_view.h); older ciphers and encrypted volume sets are reported, never
// extracted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/progress.h"
#include "io/stream.h"

namespace kestrel::unrar {

struct RarArchive;
using RarHandle = RarArchive*;

// Results: 0 is success; everything else is a failure of its kind.
enum RarResult : int {
  kRarOk = 0,
  kRarEndArchive = 1,        // no further header
  kRarBadArchive = 2,        // not a RAR archive, or damaged headers
  kRarBadData = 3,           // damaged entry data
  kRarOpenFailed = 4,        // the archive cannot be read
  kRarWriteFailed = 6,       // the sink refused the data
  kRarEncrypted = 7,         // encrypted with a cipher the layer cannot undo
  kRarRefused = 8,           // a link, which is never created
  kRarAborted = 9,           // the progress callback asked to stop
  kRarBadCall = 10,          // no header read, or a bad handle
  kRarMissingPassword = 11,  // encrypted names or data, and no password
  kRarBadPassword = 12,      // the password does not fit
};

enum RarOpenMode : unsigned { kRarOmList = 0, kRarOmExtract = 1 };
enum RarOperation : int { kRarSkip = 0, kRarTest = 1 };

// Header flags as the DLL gives them.
enum : unsigned { kRarFlagEncrypted = 0x04, kRarFlagSolid = 0x10, kRarFlagDirectory = 0xE0 };

struct RAROpenArchiveDataEx {
  std::string ArcName;                           // first volume; its later volumes are found beside it
  const io::RandomAccessInput* Input = nullptr;  // the first volume's bytes (ArcName is read when null)
  unsigned OpenMode = kRarOmList;
  unsigned OpenResult = 0;
};

// The header record of the plain read.
struct RARHeaderData {
  std::string FileName;  // UTF-8, separators as the library gives them
  unsigned Flags = 0;
  uint32_t PackSize = 0;
  uint32_t UnpSize = 0;
  uint32_t FileTime = 0;  // DOS date (high 16 bits) and time (low 16 bits), local
  uint32_t FileAttr = 0;
};

// The extended header record: 64-bit sizes in two halves.
struct RARHeaderDataEx {
  std::string FileName;
  unsigned Flags = 0;
  uint32_t PackSize = 0, PackSizeHigh = 0;
  uint32_t UnpSize = 0, UnpSizeHigh = 0;
  uint32_t FileTime = 0;
  uint32_t FileAttr = 0;  // 0x10 folder, 0x20 file, 0x01 read-only
  int Mode = -1;          // Unix permission bits
  int64_t ModTime = 0;    // Unix seconds, for setting file times
  bool IsDirectory = false;
  bool IsLink = false;         // symbolic or hard link: listed, never created
  bool CannotDecrypt = false;  // encrypted with a cipher the layer cannot undo
  std::string LinkTarget;      // its target path: the data a test of the entry gives
  std::string CopyOf;          // RAR 5 file copy: the earlier member whose data it holds (it has
                               // none of its own)
};

RarHandle RAROpenArchiveEx(RAROpenArchiveDataEx* data);
int RARReadHeader(RarHandle handle, RARHeaderData* header);
int RARReadHeaderEx(RarHandle handle, RARHeaderDataEx* header);
// kRarSkip passes over the current entry; kRarTest decodes it and checks it, writing its data
// into `sink` when one is given. `progress` hears of the archive bytes read and may stop.
int RARProcessFile(RarHandle handle, int operation, io::ByteSink* sink, const io::ProgressFn& progress = {});
// The password of the archive's encrypted names and data: given before the first header is read
// (encrypted names need it then); a later one serves the data not yet read.
void RARSetPassword(RarHandle handle, const std::string& password);
// Our addition: checks the password against the archive's check value where it has one (RAR 5),
// before any data is read. kRarOk also when the archive cannot tell.
int RARCheckPassword(RarHandle handle);
int RARCloseArchive(RarHandle handle);

// The library as callers bind it: null when it is not available.
struct UnrarLibrary {
  decltype(&RAROpenArchiveEx) OpenArchiveEx;
  decltype(&RARReadHeader) ReadHeader;
  decltype(&RARReadHeaderEx) ReadHeaderEx;
  decltype(&RARProcessFile) ProcessFile;
  decltype(&RARSetPassword) SetPassword;
  decltype(&RARCheckPassword) CheckPassword;
  decltype(&RARCloseArchive) CloseArchive;
};
const UnrarLibrary* LoadUnrarLibrary();
// Test seam: makes LoadUnrarLibrary answer "missing" (as does KESTREL_UNRAR_MISSING=1).
void SetUnrarMissingForTest(bool missing);

// The volumes of a multi-volume set, starting from the given one ("x.part1.rar",
// "x.part01.rar" ... or "x.rar", "x.r00", "x.r01" ...); just the path for a single archive.
std::vector<std::string> FindRarVolumes(const std::string& firstVolume);

}  // namespace kestrel::unrar
