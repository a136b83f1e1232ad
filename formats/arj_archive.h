// ARJ archives: the header walk, and extraction of one member (stored copy or the LZH block
// decoder in its ARJ form), checked against the member's CRC-32.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/archive_reader.h"

namespace kestrel::formats {

// Members in header order, folders included. Methods above 3 and garbled members are listed
// but refused. An input without an ARJ main header, or without members, does not open.
class CArjArchive : public ArchiveReader {
 public:
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override;
  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;

 private:
  struct Data {
    int method = 0;  // 0 stored, 1-3 compressed, 4 fastest (not supported)
    int flags = 0;
    uint64_t pos = 0;
    uint32_t crc = 0;
  };
  // Reads the header at `pos`; sets `next` to the first byte after it and its extended headers.
  bool ReadHeader(uint64_t pos, std::vector<uint8_t>& basic, uint64_t& next) const;

  const io::RandomAccessInput* input_ = nullptr;
  std::vector<Member> members_;
  std::vector<Data> data_;
};

std::unique_ptr<ArchiveReader> MakeArjReader();

}  // namespace kestrel::formats
