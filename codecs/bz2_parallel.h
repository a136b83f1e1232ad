// bzip2 on every core. Its blocks are independent, so the writer compresses chunks side by side
// and writes them one after another as whole streams (every reader takes joined streams), and the
// source finds the block boundaries by their 48-bit magic and decodes the blocks side by side.
// A boundary found inside data, damage or anything unexpected sends the source back to the one
// decoder that reads in order, from the start of the stream in doubt, so what it delivers and how
// it fails are exactly that decoder's.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "io/progress.h"
#include "io/stream.h"

namespace kestrel::codecs {

class JobPool;
template <class Piece>
class OrderedJobs;

class ParallelBzip2Source : public io::ByteSource {
 public:
  struct Options {
    unsigned threads;  // workers; 0 decodes in order on the reading thread
    // Bit positions (from `offset`) taken for a block's magic although none is there, as a
    // match inside data is; for tests.
    std::vector<uint64_t> falseMagicAt;
  };
  // The bzip2 data in `input` from `offset` on; `progress` is told the packed bytes read and
  // stops the read when it returns false.
  ParallelBzip2Source(const io::RandomAccessInput& input, uint64_t offset, io::ProgressFn progress = {});
  ParallelBzip2Source(const io::RandomAccessInput& input, uint64_t offset, io::ProgressFn progress, Options options);
  ~ParallelBzip2Source() override;
  ParallelBzip2Source(const ParallelBzip2Source&) = delete;
  ParallelBzip2Source& operator=(const ParallelBzip2Source&) = delete;

  // As Bzip2Source::Read: 0 after the last stream, -1 on a failure.
  int64_t Read(void* buffer, size_t size) override;
  io::Status Failure() const override;

 private:
  struct Job;
  struct Entry;
  bool Pump();
  bool ScanStep();
  bool Fetch();
  bool FindMagic(uint64_t& from, uint64_t* at, bool* end);
  uint64_t BitsAt(uint64_t bit, int count) const;
  void PostBlock(uint64_t from, uint64_t to);
  void FallBack();
  int64_t ReadInOrder(void* buffer, size_t size);

  const io::RandomAccessInput& input_;
  const uint64_t base_;
  io::ProgressFn progress_;
  Options options_;
  std::unique_ptr<JobPool> pool_;

  // The scan: input bytes from bufferAt_ (an offset from base_) on, the stream in hand.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferSize_ = 0;
  uint64_t bufferAt_ = 0, readTo_ = 0, reportedTo_ = 0;
  bool inputEnded_ = false, scanDone_ = false, firstStream_ = true;
  uint64_t scanStream_ = 0, searchFrom_ = 0, blockFrom_ = UINT64_MAX;
  int level_ = 0;
  size_t falseMagic_ = 0;
  enum class Scan { kStreamStart, kInStream } scan_ = Scan::kStreamStart;

  // What the scan found, in order, and the stream the reader is in.
  std::deque<Entry> entries_;
  size_t blocksQueued_ = 0;
  uint64_t stream_ = 0, deliveredInStream_ = 0;
  uint32_t combinedCrc_ = 0;

  // After a doubt: the decoder that reads in order, and the bytes it repeats.
  std::unique_ptr<io::RangeSource> packed_;
  std::unique_ptr<io::ByteSource> inOrder_;
  uint64_t skip_ = 0;
  io::Status failure_;
};

// Compresses into `out` with libbz2 (`blockSize100k` 1 to 9), chunks side by side on `threads`
// workers (0: on the writing thread). A chunk is one block; at most two more than the workers
// wait for one or are being packed, and twice as many are held at once, so memory stays bounded
// by the workers.
class ParallelBzip2Writer {
 public:
  ParallelBzip2Writer(io::ByteSink& out, int blockSize100k, unsigned threads);
  ~ParallelBzip2Writer();
  ParallelBzip2Writer(const ParallelBzip2Writer&) = delete;
  ParallelBzip2Writer& operator=(const ParallelBzip2Writer&) = delete;

  bool Write(const void* data, size_t size);
  // Writes what is left; data of no bytes still gets its (empty) stream.
  bool Finish();
  // Why compressing failed (empty when `out` refused the bytes).
  std::string Error() const { return error_; }

 private:
  struct Chunk;
  bool Submit();
  bool Take(Chunk& c);

  io::ByteSink& out_;
  const int blockSize_;
  const size_t chunkSize_;
  std::vector<char> current_;  // reserved once a chunk, filled by appends
  std::unique_ptr<OrderedJobs<Chunk>> chunks_;
  bool submitted_ = false, failed_ = false;
  std::string error_;
};

}  // namespace kestrel::codecs
