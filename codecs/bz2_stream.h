// bzip2 data decoded as it is read, through libbz2: every stream of a multi-stream file (pbzip2
// and joined files hold several).
#pragma once
#include <cstdint>
#include <memory>

#include "io/progress.h"
#include "io/stream.h"

namespace kestrel::codecs {

class Bzip2Source : public io::ByteSource {
 public:
  // `progress` is told the packed bytes taken from `packed`; false from it stops the read.
  explicit Bzip2Source(io::ByteSource& packed, io::ProgressFn progress = {});
  ~Bzip2Source() override;
  Bzip2Source(const Bzip2Source&) = delete;
  Bzip2Source& operator=(const Bzip2Source&) = delete;

  // 0 after the last stream (bytes after it that start no stream are ignored); -1 when the data
  // is not bzip2 (unsupported), is damaged or cut short, the packed source fails, or progress
  // stops.
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override { return failure_; }
  uint64_t PackedRead() const { return packedRead_; }

 private:
  struct State;
  bool Refill();
  bool StartStream();
  int64_t Fail(io::Status status);

  io::ByteSource& packed_;
  io::ProgressFn progress_;
  std::unique_ptr<State> state_;
  uint64_t packedRead_ = 0;
  bool inputEnded_ = false, ended_ = false, first_ = true;
  io::Status failure_;
};

}  // namespace kestrel::codecs
