// bzip2 data decoded as it is read, through libbz2: every stream of a multi-stream file (pbzip2
// and joined files hold several).
#pragma once
#include <memory>

#include "codecs/decoding_source.h"

namespace kestrel::codecs {

class Bzip2Source : public DecodingSource {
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

 private:
  struct State;
  bool StartStream();

  std::unique_ptr<State> state_;
  bool ended_ = false, first_ = true;
};

}  // namespace kestrel::codecs
