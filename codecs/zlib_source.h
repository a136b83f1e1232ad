// Deflate data decoded as it is read, through zlib: raw deflate (zip, ALZ, 7z), a zlib stream, or
// gzip members (every member of a multi-member file, as gzip -d reads them).
#pragma once
#include <memory>

#include "codecs/decoding_source.h"

namespace kestrel::codecs {

class InflateSource : public DecodingSource {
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

 private:
  struct State;
  bool NextMemberFollows();

  Framing framing_;
  std::unique_ptr<State> state_;
  bool ended_ = false;
};

}  // namespace kestrel::codecs
