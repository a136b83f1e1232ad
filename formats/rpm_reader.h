// An RPM package (or a bare cpio file): its cpio payload is found past the lead and headers and
// walked as it is decompressed, once to list it and again as members are extracted; nothing is
// staged on disk and nothing is held whole in memory.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "codecs/zlib_source.h"
#include "formats/archive_reader.h"
#include "formats/cpio_reader.h"

namespace kestrel::formats {

class RpmReader : public ArchiveReader {
 public:
  // Refuses a package whose lead or headers are wrong, or whose payload is compressed with a
  // method not read here. A payload that is damaged or cut short fails the open with the members
  // before the damage listed.
  io::Status Open(const io::RandomAccessInput& input, const OpenOptions& options) override;
  const std::vector<Member>& Members() const override { return members_; }
  std::vector<Member> TakeMembers() override { return std::move(members_); }
  // Extracting in increasing order walks the payload once; going back starts it again. A hard
  // link's name whose data comes with another name of the file gets that data.
  io::Status Extract(size_t index, io::ByteSink& sink, const io::ProgressFn& progress) override;

 private:
  // One pass over the payload, from its start.
  struct Walk {
    std::unique_ptr<io::RangeSource> packed;
    std::unique_ptr<codecs::InflateSource> inflated;
    std::unique_ptr<CCpioReader> cpio;
    size_t headersRead = SIZE_MAX;  // SIZE_MAX: spent, started again when next used
  };
  io::Status FindPayload(const io::RandomAccessInput& input);
  void Restart(Walk& walk) const;
  io::Status ExtractFrom(Walk& walk, size_t index, io::ByteSink& sink, const io::ProgressFn& progress) const;

  const io::RandomAccessInput* input_ = nullptr;
  uint64_t payloadStart_ = 0;
  bool gzip_ = false;
  Walk walk_;
  Walk linkWalk_;                   // for names whose data lies elsewhere, so walk_ keeps its place
  std::vector<size_t> dataFrom_;    // per member: the member whose data it extracts
  std::vector<Member> members_;
};

std::unique_ptr<ArchiveReader> MakeRpmReader();

// The member's name in UTF-8 (system ANSI code page, UTF-8 first), without a leading "./".
std::string CpioDisplayName(const CpioEntry& entry);

}  // namespace kestrel::formats
