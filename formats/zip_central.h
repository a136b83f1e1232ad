// A zip's central directory read by us: the listing walks it without the zip library, which
// keeps several hundred bytes an entry for a whole archive in memory, and the reader checks in
// it what the library does not (entries whose data overlap).
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "io/progress.h"
#include "io/status.h"
#include "io/stream.h"

namespace kestrel::formats {

// Where the directory lies.
struct ZipDirectory {
  uint64_t entries = 0;
  uint64_t start = 0;   // file offset of the first record
  uint64_t size = 0;
  uint64_t prefix = 0;  // bytes in front of the zip data that its offsets leave out
};

// One directory record, its zip64 and WinZip AES fields applied. The views last for the call.
struct ZipCentralEntry {
  std::string_view name;  // the Unicode path field's name when it matches the stored one
  std::string_view storedName;  // the name bytes of the record
  bool nameIsUtf8 = false;  // flagged (bit 11) or from that field
  uint8_t opsys = 0;        // high byte of "version made by"
  uint16_t flags = 0;
  uint16_t method = 0;      // the real method for AES entries
  bool encrypted = false;
  bool strongEncryption = false;  // bit 6: a cipher nobody here reads
  uint8_t aesStrength = 0;        // 1..3, 0 when not WinZip AES
  uint32_t crc = 0;
  uint16_t dosDate = 0, dosTime = 0;
  uint64_t packedSize = 0, size = 0;
  uint64_t localOffset = 0;  // as stored: add the prefix for a file offset
  uint32_t externalAttr = 0;
  // The extended timestamp field: `unixTimeField` when there is one of at least 5 bytes, and
  // `unixTime` when it holds the modification time.
  bool unixTimeField = false, hasUnixTime = false;
  int64_t unixTime = 0;
};

// Finds the end records. Unsupported when there are none or they contradict the file.
io::Status FindZipDirectory(const io::RandomAccessInput& input, ZipDirectory* directory);

// Tells each record in order; false from `visit` stops the walk (Ok). `progress` counts the
// directory bytes read; false from it stops with Stopped. A record that is not one or does not
// fit the directory: Unsupported.
using ZipEntryVisitor = std::function<bool(const ZipCentralEntry& entry)>;
io::Status ForEachZipEntry(const io::RandomAccessInput& input, const ZipDirectory& directory,
                           const ZipEntryVisitor& visit, const io::ProgressFn& progress = {});

// Whether an extended timestamp's time counts, as unzip takes it: read unsigned, a value with the
// top bit set (past 2038) counts only when the DOS date says 2038-01-18 or later; else the DOS time holds.
bool ExtendedTimeCounts(uint32_t value, uint16_t dosDate);

// The modification time the extended timestamp field of a local header holds, when it does
// (a writer may put it there only) and counts beside the entry's DOS date.
bool LocalUnixTime(const io::RandomAccessInput& input, uint64_t localHeaderAt, uint16_t dosDate, int64_t* unixTime);

// Damaged when two entries' local headers and data overlap (many entries pointing at one member
// make a small archive write without end); the walk's own failure otherwise.
io::Status CheckZipEntriesApart(const io::RandomAccessInput& input, const ZipDirectory& directory,
                                const io::ProgressFn& progress = {});

// Whether the zip library can write the archive anew with nothing lost or copied wrong: every
// entry's local header lies where its record says, apart from the others and before the
// directory, with the same name and method, and nothing lies in front of the zip data (the
// library would leave it out: a self-extracting program would lose its program). Unsupported
// when not; checked before an add, in place of the library's own check, which refuses what zip
// and bsdtar write (data descriptors with sizes in the local header, zip64 local headers).
io::Status CheckZipForRewrite(const io::RandomAccessInput& input);

}  // namespace kestrel::formats
