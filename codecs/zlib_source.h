// Deflate data decoded as it is read, through zlib: raw deflate (zip, ALZ, 7z), a zlib stream, or
// gzip members (every member of a multi-member file, as gzip -d reads them).
#pragma once
#include <cstdint>
#include <memory>

#include "io/progress.h"
#include "io/stream.h"

namespace kestrel::codecs {

class InflateSource : public io::ByteSource {
 public:
  enum class Framing { kRaw, kZlib, kGzip };

  // `progress` is told the packed bytes taken from `packed`; false from it stops the read.
  InflateSource(io::ByteSource& packed, Framing framing, io::ProgressFn progress = {});
  ~InflateSource() override;
  InflateSource(const InflateSource&) = delete;
  InflateSource& operator=(const InflateSource&) = delete;

  // 0 once the stream (for gzip, the last member) has ended; bytes after it are left unread or
  // ignored. -1 when the data is damaged or cut short, the packed source fails, or progress stops.
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return failure_; }
  // Packed bytes taken from the source so far (a few may lie past the stream's end).
  uint64_t PackedRead() const { return packedRead_; }

 private:
  struct State;
  bool Refill(size_t keep);
  bool NextMemberFollows();
  int64_t Fail(io::Status status);

  io::ByteSource& packed_;
  Framing framing_;
  io::ProgressFn progress_;
  std::unique_ptr<State> state_;
  uint64_t packedRead_ = 0;
  bool inputEnded_ = false, ended_ = false;
  io::Status failure_;
};

}  // namespace kestrel::codecs
