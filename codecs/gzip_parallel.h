// gzip on every core. The data is cut into blocks that are deflated side by side, each primed
// with the last 32 KiB of the block before as its dictionary and ended on a byte boundary (the
// last one ends the deflate data), so the pieces join into one ordinary gzip member that every
// reader takes. The output depends only on the data, the level and the block size, never on the
// number of workers or their timing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/stream.h"

namespace kestrel::codecs {

template <class Piece>
class OrderedJobs;

class ParallelGzipWriter {
 public:
  static constexpr size_t kDefaultBlock = 128 << 10;

  // Writes one gzip member (no name, no time) into `out` at zlib `level` (-1 to 9), blocks on
  // `threads` workers (0: on the writing thread); at most twice as many blocks as workers (at
  // least two) are held at once.
  ParallelGzipWriter(io::ByteSink& out, int level, unsigned threads, size_t blockSize = kDefaultBlock);
  ~ParallelGzipWriter();
  ParallelGzipWriter(const ParallelGzipWriter&) = delete;
  ParallelGzipWriter& operator=(const ParallelGzipWriter&) = delete;

  bool Write(const void* data, size_t size);
  // Deflates what is left and writes the trailer; no data still makes a whole member.
  bool Finish();
  // Why compressing failed (empty when `out` refused the bytes).
  std::string Error() const { return error_; }

 private:
  struct Block;
  bool Submit(bool last);
  bool Take(Block& b);

  io::ByteSink& out_;
  const int level_;
  const size_t blockSize_;
  // The dictionary (the end of the block before) and then the block being filled.
  std::vector<uint8_t> current_;
  size_t dictionary_ = 0;
  std::unique_ptr<OrderedJobs<Block>> blocks_;
  uint32_t crc_ = 0;
  uint64_t length_ = 0;
  bool headerWritten_ = false, finished_ = false, failed_ = false;
  std::string error_;
};

}  // namespace kestrel::codecs
