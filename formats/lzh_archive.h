// LZH archives: the header scan that finds the members, and the extraction of one member's
// bytes (stored copy or the LZH decoder).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/wintime.h"
#include "codecs/file_source.h"

namespace kestrel {

// '0'..'7' give 0..7, 'd' 8 (folder entry), 's' 9; anything else -1 (not a member header).
int GetLzhMethodIndex(char methodChar);

struct LzhMember {
  std::string name;          // folder path and file name in the archive's code page, as stored
  char method = 0;           // the method character of "-lh?-"
  int methodIndex = -1;
  int level = 0;
  uint64_t headerPos = 0;
  uint32_t headerSizeField = 0;  // level 0/1: the size byte S; level 2: the 16-bit total size
  uint64_t dataPos = 0;          // first byte after the base and extended headers
  uint64_t packedSize = 0;       // the header's packed size (level 1: extended headers included)
  uint64_t dataSize = 0;         // bytes of member data
  uint64_t size = 0;             // uncompressed size
  uint16_t crc = 0;              // CRC-16 of the data, when the header holds one
  bool hasCrc = false;
  SYSTEMTIME modifiedLocal;      // as listed
  int64_t modifiedUnix = 0;      // for the file's last-write time
};

enum class LzhExtractStatus {
  Ok,
  UnsupportedMethod,  // -lh1- to -lh3- (a different coding) and folder entries
  DataError,          // decoding failed, produced another size than the header's, or a wrong CRC
  Stopped,
  WriteError,
  Truncated,          // the member's data lies beyond the end of the file
};

class CLzhArchive {
 public:
  // Called with the scan's file position; returning false ends the scan early.
  using ScanProgressFn = std::function<bool(uint64_t position)>;

  // Opens the file and scans it for member headers. False when it cannot be opened.
  bool Open(const std::string& path, const ScanProgressFn& progress = {});
  uint64_t FileSize() const { return file_.Size(); }
  // Every header found in file order, folder and 's' entries included.
  const std::vector<LzhMember>& Members() const { return members_; }

  // Writes member `index`'s bytes to `out`. `progress` gets input bytes consumed and may stop.
  // A member whose data fails before anything was written is tried once more from right behind
  // its base header, where some writers' data starts.
  LzhExtractStatus Extract(size_t index, IByteSink& out, const io::ProgressFn& progress = {});

 private:
  bool ParseHeader(uint64_t pos, LzhMember& m) const;
  LzhExtractStatus ExtractUnchecked(size_t index, IByteSink& out, const io::ProgressFn& progress,
                                    const std::function<void()>& restart);
  LzhExtractStatus DecodeFrom(const LzhMember& m, uint64_t dataPos, uint64_t dataLen, IByteSink& out,
                              const io::ProgressFn& progress, uint64_t& written);

  io::InputFile file_;
  std::vector<LzhMember> members_;
};

}  // namespace kestrel
