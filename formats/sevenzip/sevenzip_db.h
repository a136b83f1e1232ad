// The database of an open 7z archive: folders (coder chains), packed streams and file items.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/wintime.h"

namespace kestrel::sevenzip {

// Method ids as the big-endian number of their id bytes.
enum : uint64_t {
  kMethodCopy = 0x0,
  kMethodLzma = 0x030101,
  kMethodLzma2 = 0x21,
  kMethodPpmd = 0x030401,
  kMethodBcj = 0x03030103,
  kMethodBcj2 = 0x0303011B,
  kMethodBzip2 = 0x040202,
  kMethodAes = 0x06F10701,
};

struct SevenZipCoderInfo {
  uint32_t NumInStreams = 1;
  uint32_t NumOutStreams = 1;
  uint64_t MethodId = 0;
  std::vector<uint8_t> Properties;
};

struct SevenZipBindPair {
  uint32_t InIndex = 0;   // in-stream that takes...
  uint32_t OutIndex = 0;  // ...this out-stream
};

struct SevenZipFolder {
  std::vector<SevenZipCoderInfo> Coders;
  std::vector<SevenZipBindPair> BindPairs;
  std::vector<uint32_t> PackStreams;  // in-stream fed by each packed stream
  std::vector<uint64_t> UnpackSizes;  // one per out-stream, in coder order
  bool UnpackCrcDefined = false;
  uint32_t UnpackCrc = 0;
  uint32_t NumUnpackStreams = 1;

  uint32_t GetNumInStreams() const;
  uint32_t GetNumOutStreams() const;
  int FindBindPairForInStream(uint32_t inIndex) const;
  int FindBindPairForOutStream(uint32_t outIndex) const;
  // The out-stream no bind pair consumes (searching from the highest), -1 when none.
  int MainOutStream() const;
  uint64_t GetUnpackSize() const;
};

struct SevenZipFileItem {
  FILETIME MTime = 0;  // UTC; 0 when the archive gives none
  uint64_t Size = 0;
  uint32_t Crc = 0;
  std::string Name;    // UTF-8, separators as stored
  bool CrcDefined = false;
  bool HasStream = true;
  bool IsDirectory = false;
  bool IsAnti = false;
  bool MTimeDefined = false;
  uint32_t Attributes = 0;  // Windows attributes; a Unix mode in the high half when 0x8000 is set
  bool AttributesDefined = false;
  // A Unix symbolic link: its data is the path it points to.
  bool IsUnixSymlink() const {
    return AttributesDefined && (Attributes & 0x8000) && ((Attributes >> 16) & 0170000) == 0120000;
  }
  FILETIME GetMTime() const { return MTime; }
};

struct SevenZipDatabase {
  std::vector<uint64_t> PackSizes;
  std::vector<uint8_t> PackCrcsDefined;
  std::vector<uint32_t> PackCrcs;
  std::vector<SevenZipFolder> Folders;
  std::vector<SevenZipFileItem> Files;
  uint64_t StartPositionAfterHeader = 32;
  uint64_t DataStartPosition = 0;  // archive offset of the first packed stream
  std::vector<uint32_t> FolderStartPackStreamIndex;
  std::vector<uint64_t> PackStreamStartPositions;  // from DataStartPosition
  std::vector<uint32_t> FolderStartFileIndex;
  std::vector<uint32_t> FileIndexToFolderIndexMap;  // kNoFolder for files without data

  static constexpr uint32_t kNoFolder = 0xFFFFFFFF;

  void Clear() { *this = SevenZipDatabase(); }
  // Archive offset of packed stream `index` of folder `folder`.
  uint64_t GetFolderStreamPos(uint32_t folder, uint32_t index) const;
  uint64_t GetFolderPackSize(uint32_t folder) const;
};

}  // namespace kestrel::sevenzip
