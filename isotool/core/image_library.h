// Platter's image library on disk: the 548-byte ImageRecord and the pltcd.lst file (a u32
// count, then that many records), and the texts the image list shows for a record.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/wintime.h"

namespace kestrel::platter {

inline constexpr size_t kImageRecordSize = 548;
// Label and path fields: 260 bytes, NUL-terminated, so 259 bytes of text at most.
inline constexpr size_t kRecordTextField = 260;

struct ImageRecord {
  uint32_t mounted = 0;       // 1 while a mount request for the image stands
  uint32_t driveNumber = 0;   // virtual drive that holds or last held it; 0 = never mounted
  uint32_t letterIndex = 0;   // 0 = 'A'
  uint32_t size = 0;          // low 32 bits of the file's length, as the file layout keeps it
  FILETIME lastWrite = 0;     // UTC
  char driveLetter = 0;       // 'A' + letterIndex once mounted
  std::string label;          // UTF-8
  std::string path;           // UTF-8; empty: the slot is unused

  bool Used() const { return !path.empty(); }
  // A deleted or vanished image: the slot stays, unused, until the next load.
  void Clear() {
    mounted = driveNumber = 0;
    label.clear();
    path.clear();
  }
};

// True when the text fits a 260-byte field with its NUL.
inline bool FitsRecordField(std::string_view text) { return text.size() < kRecordTextField; }

std::string EncodeImageRecord(const ImageRecord& record);
// Reads one record; a string field without NUL ends at the field's last byte.
ImageRecord DecodeImageRecord(std::string_view bytes);

// The file: the used records, in slot order.
std::string EncodeLibrary(const std::vector<ImageRecord>& records);
// Only the records the file holds: a count larger than the bytes that follow gives what is there.
std::vector<ImageRecord> DecodeLibrary(std::string_view file);

// Puts loaded records into drive states the window can handle: a mounted record keeps a letter
// up to Z, a drive number up to 26 and a drive no earlier mounted record holds, with its letter
// character; any other becomes unmounted with no drive. True when a record changed.
bool RepairDriveStates(std::vector<ImageRecord>& records);

// Column texts of the image list: size in units of 1,024,000 bytes with two decimals, and the
// local date "2007-11-20  PM 1:7:9" (hours above 12 count from 1 PM, 0 to 12 are AM).
std::string ImageSizeText(uint64_t size);
std::string ImageDateText(const SYSTEMTIME& local);

}  // namespace kestrel::platter
