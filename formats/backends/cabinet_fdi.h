// Our cabinet decompression layer over libmspack: a cabinet opened once with the set it belongs
// to, its files listed in the order of the cabinets' own tables and read one at a time into a
// sink. The first cabinet is read from a random-access input; the others of a set are files
// beside it, found by the names the headers give.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/progress.h"
#include "io/status.h"
#include "io/stream.h"

namespace kestrel::cab {

// Error codes of the cabinet library, with the texts ErrorText gives for them.
enum FdiError {
  FDIERROR_NONE = 0,
  FDIERROR_CABINET_NOT_FOUND,
  FDIERROR_NOT_A_CABINET,
  FDIERROR_UNKNOWN_CABINET_VERSION,
  FDIERROR_CORRUPT_CABINET,
  FDIERROR_ALLOC_FAIL,
  FDIERROR_BAD_COMPR_TYPE,
  FDIERROR_MDI_FAIL,
  FDIERROR_TARGET_FILE,
  FDIERROR_RESERVE_MISMATCH,
  FDIERROR_WRONG_CABINET,
  FDIERROR_USER_ABORT,
};

// The text of an error code (0 to 11, and 1000 when the library cannot be had).
const char* ErrorText(int code);

// One file of the set as its cabinet's table holds it.
struct CabinetFile {
  std::string name;  // as stored ("\" separated; ANSI, or UTF-8 with attribute 0x80)
  uint32_t size = 0;
  uint16_t date = 0, time = 0, attribs = 0;
};

class CabinetSet {
 public:
  CabinetSet();
  ~CabinetSet();
  CabinetSet(const CabinetSet&) = delete;
  CabinetSet& operator=(const CabinetSet&) = delete;

  // Opens the cabinet in `input` (which outlives the set) and joins the cabinets of its set found
  // in `folder` (ending in "/"; empty: none). Lists every file that begins in it or in a later
  // cabinet of the set, each once. A failure (unsupported, with the library's error text) leaves
  // the files listed before it in Files(). `progress` hears the bytes read while opening.
  io::Status Open(const io::RandomAccessInput& input, const std::string& folder, const io::ProgressFn& progress);
  const std::vector<CabinetFile>& Files() const { return files_; }
  // Writes file `index` into `sink`; `progress` hears the cabinet bytes read. Files of one
  // folder read in order decode once.
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::vector<CabinetFile> files_;
};

}  // namespace kestrel::cab
