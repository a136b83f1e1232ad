// A decoder that writes (gzip, bzip2, compress) read as a source: it runs on its own thread and
// hands its output over through a few buffers, so decoding and the reader's work overlap.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/stream.h"

namespace kestrel::io {

class DecoderPipe : public ByteSource {
 public:
  // Writes the decoded bytes into the sink; `progress` gets the input bytes it consumes and
  // says whether to go on.
  using Producer = std::function<Status(ByteSink& out, const ProgressFn& progress)>;

  // Starts the producer at once. `progress` is called on the reading thread with the input
  // bytes the producer consumed since the last call, and may hold there (a pause) or stop.
  DecoderPipe(Producer producer, ProgressFn progress);
  ~DecoderPipe() override;  // stops the producer and waits for it
  DecoderPipe(const DecoderPipe&) = delete;
  DecoderPipe& operator=(const DecoderPipe&) = delete;

  // The decoded bytes in order; 0 at the end of a good decode, -1 once what the producer wrote
  // before its failure has been read (or when the progress said stop).
  int64_t Read(void* buffer, size_t size) override;
  int64_t Skip(uint64_t size) override;
  Status Failure() const override { return failure_; }

 private:
  static constexpr size_t kBlock = 256 * 1024, kBlocksAhead = 4;
  class Feed;
  void Run(Producer producer);
  void Cancel();
  bool TakeBlock();  // the next full block into current_; false at the end
  int64_t Available();  // bytes left in current_, taking the next block when it is used up

  ProgressFn progress_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> ready_;
  std::vector<std::string> spare_;
  bool done_ = false;
  std::atomic<bool> cancelled_{false};  // set under the mutex, read by the producer without it
  Status result_;
  std::atomic<uint64_t> consumed_{0};

  std::string current_;
  size_t pos_ = 0;
  Status failure_;
  std::thread thread_;
};

}  // namespace kestrel::io
