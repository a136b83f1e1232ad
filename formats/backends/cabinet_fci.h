// Our cabinet compression layer over libgcab, in the shape of the cabinet library's compression
// interface: create a context for one cabinet, add files, flush. Every file goes into the one
// MSZIP folder of one cabinet (the library writes a single folder; the folder threshold is kept
// in the parameters but does not split). The library compresses only when the cabinet is flushed, so the flush
// is where the work, its status reports and its failures are; the cabinet is written to a
// temporary file beside the target and renamed over it only when it is complete.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrel::cab {

// Error codes of the compression interface (ERF::erfOper).
enum FciError {
  FCIERR_NONE = 0,
  FCIERR_OPEN_SRC,           // a source could not be opened or is not a regular file
  FCIERR_READ_SRC,           // a source could not be read whole (it shrank, or a read failed)
  FCIERR_ALLOC_FAIL,
  FCIERR_TEMP_FILE,
  FCIERR_BAD_COMPR_TYPE,
  FCIERR_CAB_FILE,           // the cabinet file could not be created or written
  FCIERR_USER_ABORT,         // the status callback asked to stop
  FCIERR_MCI_FAIL,           // the library refused the file or failed to compress
  FCIERR_CAB_FORMAT_LIMIT,   // a file of 2 GiB or more, a name over 255 bytes, a full cabinet
};
// ERF::erfType of FCIERR_CAB_FORMAT_LIMIT: which limit.
enum FciLimit { kLimitFileSize = 1, kLimitNameLength, kLimitCabinetSize };
// The wrapper's own codes.
inline constexpr int kFciNoLibrary = 1000;    // the library cannot be had
inline constexpr int kFciBadArgument = 1001;  // a second create, an empty folder or name, a small maximum

// The error record: the operation that failed, the system error (errno) when there is one, and
// whether it is set. `detail` says it in words.
struct ERF {
  int erfOper = FCIERR_NONE;
  int erfType = 0;
  bool fError = false;
  std::string detail;
};

// The cabinet's parameters.
struct CCAB {
  uint64_t cb = 0;              // most bytes the cabinet may take (the files' sizes, summed)
  uint64_t cbFolderThresh = 0;  // recorded only: the library writes one folder
  int iCab = 0;
  int iDisk = 0;
  bool fFailOnIncompressible = false;
  uint16_t setID = 0;
  std::string szDisk;
  std::string szCab;      // the cabinet's file name
  std::string szCabPath;  // its folder, ending in '/'
};

// Status reports during a flush; false stops it (FCIERR_USER_ABORT).
enum FciStatusType {
  statusFile = 0,     // cb1: index (in add order) of the file whose data is compressed next
  statusCabinet = 2,  // cb1: bytes of the cabinet written so far
};
using FciStatusFn = std::function<bool(FciStatusType type, uint64_t cb1)>;

// The largest file and name the format holds.
inline constexpr uint64_t kCabMaxFileSize = 0x7FFFFFFF;
inline constexpr size_t kCabMaxNameBytes = 255;
// The detail of a source whose size changed while the cabinet was written.
inline constexpr const char* kSourceChanged = "the file changed size while it was packed";

class CFciCompressor {
 public:
  CFciCompressor();
  ~CFciCompressor();  // Destroy
  CFciCompressor(const CFciCompressor&) = delete;
  CFciCompressor& operator=(const CFciCompressor&) = delete;

  // Splits `path` at its last '/' into folder and name; false (kFciBadArgument) when it has no
  // folder part or no name. Else Create.
  bool CreateFromPath(const std::string& path, uint64_t maximum, uint16_t setId);
  // Starts a cabinet `name` in `folder`: false with kFciBadArgument for a second create, an empty
  // folder or name or a maximum below 20,000; with FCIERR_CAB_FILE when no file can be created
  // in the folder. Nothing appears under the cabinet's own name before a flush succeeds.
  bool Create(const std::string& folder, const std::string& name, uint64_t maximum, uint16_t setId);
  // Adds a source under `nameInCabinet` ('/' or '\' between folders; stored with '\', as UTF-8
  // with the name attribute 0x80 when it is not ASCII). The source is opened to check it; its
  // size, local modification time and read-only state are taken now. False when it does not
  // open, is not a regular file, is 2 GiB or more, would make the cabinet larger than its
  // maximum, has a name over 255 bytes or one already in the cabinet.
  bool AddFile(const std::string& source, const std::string& nameInCabinet);
  // Writes the cabinet with every file added and renames it over the target. False on any
  // failure: then nothing is left at the target (an existing file there is untouched), and
  // FailedFile() names the source that broke the write when one did; RemoveFile takes it out so
  // the next flush can go on without it.
  bool FlushCabinet(const FciStatusFn& status = {});
  // Drops what was added and the temporary file; the context ends.
  void Destroy();

  const ERF& Error() const { return erf_; }
  const CCAB& Ccab() const { return ccab_; }
  size_t FileCount() const;
  // Index of the source that broke the last flush, or -1.
  long FailedFile() const { return failedFile_; }
  void RemoveFile(size_t index);
  // Sources added and not removed, in order: their paths.
  std::string SourcePath(size_t index) const;
  // Folders in the cabinet as it will be written: one, once a file was added.
  size_t FolderCount() const;

  struct Impl;

 private:
  bool Fail(int oper, int type, std::string detail);
  bool FillCcab(const std::string& folder, const std::string& name, uint64_t maximum, uint16_t setId);

  std::unique_ptr<Impl> impl_;
  ERF erf_;
  CCAB ccab_;
  bool pending_ = false;
  long failedFile_ = -1;
};

}  // namespace kestrel::cab
