// The 7z header as this writer lays it out: 7z numbers, the plain header of a one-entry archive,
// the raw header of several entries, the encoded-header record and the signature header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/sevenzip/sevenzip_db.h"
#include "sevenzip/engine/sevenzip_entry.h"

namespace kestrel::sevenzip {

struct SevenZipWriteCoder {
  uint64_t MethodId = 0;  // id bytes read as a big-endian number
  std::vector<uint8_t> Properties;
};

// One folder: a packed stream through a chain of coders (packed stream -> coder 0 -> coder 1 ...).
struct SevenZipWriteFolder {
  uint64_t PackedSize = 0;  // with 7zAES first: the encrypted size
  uint64_t UnpackSize = 0;
  uint64_t CodedSize = 0;   // LZMA output; the packed size without 7zAES
  uint32_t FileCount = 0;
  std::vector<SevenZipWriteCoder> Coders;
  bool Encrypted() const { return !Coders.empty() && Coders[0].MethodId == kMethodAes; }
  uint64_t StoredPackSize() const { return Encrypted() ? PackedSize : CodedSize; }
};

void WriteNumber(std::vector<uint8_t>& out, uint64_t value);

// Header of an archive of exactly one entry in one folder.
std::vector<uint8_t> BuildPlainHeader(const SevenZipWriteFolder& folder, const SevenZipEntry& entry);
// Unpacked header of several entries; the folders own the entries in order, FileCount each.
std::vector<uint8_t> BuildRawHeader(const std::vector<SevenZipWriteFolder>& folders,
                                    const std::vector<SevenZipEntry>& entries);
// Record that points at the LZMA-packed raw header (packed position relative to offset 32,
// packed size, raw length and raw CRC). The header is packed with a 1 KiB dictionary.
std::vector<uint8_t> BuildEncodedHeaderRecord(uint64_t packPos, uint64_t packedSize, uint64_t rawSize,
                                              uint32_t rawCrc);
// The 32 bytes at offset 0. `version` is the two version bytes (00 02 for new archives).
std::vector<uint8_t> BuildSignatureHeader(const uint8_t version[2], uint64_t nextHeaderOffset,
                                          uint64_t nextHeaderSize, uint32_t nextHeaderCrc);

// LZMA coder properties of the writer: lc 3, lp 0, pb 2 and the dictionary size.
std::vector<uint8_t> LzmaProperties(uint32_t dictionarySize);

}  // namespace kestrel::sevenzip
