// ARJ archives: the header walk, and extraction of one member (stored copy or the ARJ decoder).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/wintime.h"
#include "codecs/file_source.h"
#include "codecs/lzh_decoder.h"

namespace kestrel {

// ARJ methods 1 to 3: the LZH block format with complete codes and a 5-bit position count.
class CArjDecoder {
 public:
  CArjDecoder() : decoder_(ArjStreamFormat()) {}
  DecodeResult Decode(IByteSource& input, uint64_t packedSize, IByteSink& output, uint64_t outSize,
                      const io::ProgressFn& progress = {}) {
    return decoder_.Decode(input, packedSize, output, outSize, progress);
  }

 private:
  CLzhDecoder decoder_;
};

struct ArjMember {
  std::string name;  // bytes as stored (ANSI code page), up to the first NUL
  int method = 0;    // 0 stored, 1-3 compressed, 4 fastest (not supported)
  int fileType = 0;  // 0 binary, 1 text, 3 folder
  int flags = 0;
  int hostOs = 0;
  uint64_t headerPos = 0, dataPos = 0;
  uint64_t packedSize = 0, size = 0;
  uint32_t crc = 0;
  SYSTEMTIME modifiedLocal;
  int64_t modifiedUnix = 0;
  bool IsFolder() const { return fileType == 3; }
};

enum class ArjExtractStatus { Ok, UnsupportedMethod, Encrypted, DataError, CrcMismatch, Stopped, WriteError };

class CArjArchive {
 public:
  // False when the file cannot be opened or does not start with an ARJ main header.
  bool Open(const std::string& path);
  const std::vector<ArjMember>& Members() const { return members_; }

  ArjExtractStatus Extract(size_t index, IByteSink& out, const io::ProgressFn& progress = {});

 private:
  // Reads the header at `pos`; sets `next` to the first byte after it and its extended headers.
  bool ReadHeader(uint64_t pos, std::vector<uint8_t>& basic, uint64_t& next) const;

  io::InputFile file_;
  std::vector<ArjMember> members_;
};

}  // namespace kestrel
