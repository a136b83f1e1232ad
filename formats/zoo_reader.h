// Zoo archives: the directory chain, the entries a version 2.1 reader may extract, and the
// decoding of one entry (stored, LZD or LZH), checked against the entry's CRC-16.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/archive_reader.h"

namespace kestrel::formats {

// Variable-width LZW (9 to 13 bits) of zoo's method 1, with bounded tables.
class CLzdDecoder {
 public:
  // Decodes until the end code; damaged on bad codes, input that ends first, or output that
  // would pass `maxOut`. `produced` and `crc` (CRC-16) are of the bytes written.
  io::Status Decode(io::ByteSource& input, io::ByteSink& output, uint64_t maxOut, uint64_t& produced, uint16_t& crc,
                    const io::ProgressFn& progress = {});
};

// The accepted entries in chain order (deleted ones included); an entry index is a position in
// this list. An archive without an accepted entry does not open.
class CZooReader : public ArchiveReader {
 public:
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override;
  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;
  size_t CountEntries() const { return members_.size(); }
  io::Status ExtractEntry(size_t index, io::ByteSink& sink, const io::ProgressFn& progress = {}) {
    return Extract(index, sink, progress);
  }

 private:
  struct Data {
    int method = 0;  // 0 stored, 1 LZD, 2 LZH
    uint64_t pos = 0;
    uint16_t crc = 0;
  };
  const io::RandomAccessInput* input_ = nullptr;
  std::vector<Member> members_;
  std::vector<Data> data_;
};

std::unique_ptr<ArchiveReader> MakeZooReader();

}  // namespace kestrel::formats
