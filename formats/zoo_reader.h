// Zoo archives: the directory chain, the entries a version 2.1 reader may extract, and the
// decoding of one entry (stored, LZD or LZH).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/wintime.h"
#include "codecs/file_source.h"

namespace kestrel {

struct ZooEntry {
  std::string name;  // the 8.3 name field up to its NUL, ANSI code page
  uint64_t size = 0, packedSize = 0;
  int method = 0;    // 0 stored, 1 LZD, 2 LZH
  bool deleted = false;
  uint64_t dataPos = 0;
  SYSTEMTIME modifiedLocal;  // the DOS date and time as they stand
};

enum class ZooExtractStatus { Ok, UnsupportedMethod, DataError, Stopped, WriteError };

// Variable-width LZW (9 to 13 bits) of zoo's method 1, with bounded tables.
class CLzdDecoder {
 public:
  // Decodes until the end code; fails on damaged codes, input that ends first, or output
  // that would pass `maxOut`.
  ZooExtractStatus Decode(IByteSource& input, IByteSink& output, uint64_t maxOut, uint64_t& produced,
                          const io::ProgressFn& progress = {});
};

class CZooReader {
 public:
  // Walks the chain. False when the file cannot be opened or is too short for a header.
  bool Open(const std::string& path);
  // The accepted entries in chain order; an entry index is a position in this list.
  const std::vector<ZooEntry>& Entries() const { return entries_; }
  size_t CountEntries() const { return entries_.size(); }

  ZooExtractStatus ExtractEntry(size_t index, IByteSink& out, const io::ProgressFn& progress = {});

 private:
  io::InputFile file_;
  std::vector<ZooEntry> entries_;
};

}  // namespace kestrel
