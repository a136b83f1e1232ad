/*
 * Runs a producer on its own thread and lets the reading thread consume its output block by block.
 * A block is filled in Feed, queued in ready_, read as current_, then returned through spare_ so
 * its memory is used again. mutex_ guards both lists and the final result, and changed_ wakes
 * whichever side waits; current_, pos_ and failure_ belong to the reading thread alone.
 */
#include "io/pipe.h"

#include <algorithm>
#include <cstring>

namespace kestrel::io {

// The producer's sink: fills a block and queues it when full, waiting while the reader is
// kBlocksAhead blocks behind.
class DecoderPipe::Feed : public ByteSink {
 public:
  explicit Feed(DecoderPipe& pipe) : pipe_(pipe) { block_.reserve(kBlock); }
  bool Write(const void* data, size_t size) override {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
      size_t n = std::min(size, kBlock - block_.size());
      block_.append(p, n);
      p += n;
      size -= n;
      // A block that is not yet full stays here until a later Write or the last Flush in Run.
      if (block_.size() == kBlock && !Flush()) return false;
    }
    return true;
  }
  bool Flush() {
    std::unique_lock lock(pipe_.mutex_);
    pipe_.changed_.wait(lock, [&] { return pipe_.cancelled_ || pipe_.ready_.size() < kBlocksAhead; });
    if (pipe_.cancelled_) return false;
    // Empty blocks are never queued, so Available returns 0 only at the end.
    if (block_.empty()) return true;
    pipe_.ready_.push_back(std::move(block_));
    if (!pipe_.spare_.empty()) {
      block_ = std::move(pipe_.spare_.back());
      pipe_.spare_.pop_back();
    } else {
      block_ = std::string();
    }
    lock.unlock();
    pipe_.changed_.notify_all();
    block_.clear();
    block_.reserve(kBlock);
    return true;
  }

 private:
  DecoderPipe& pipe_;
  std::string block_;
};

DecoderPipe::DecoderPipe(Producer producer, ProgressFn progress) : progress_(std::move(progress)) {
  // Started in the body, when every member the new thread touches has been constructed.
  thread_ = std::thread([this, producer = std::move(producer)]() mutable { Run(std::move(producer)); });
}

DecoderPipe::~DecoderPipe() {
  // Must come before the join: a producer waiting on a full queue would otherwise never wake.
  Cancel();
  thread_.join();
}

void DecoderPipe::Run(Producer producer) {
  Feed feed(*this);
  ProgressFn counted = [this](uint64_t consumed) {
    consumed_ += consumed;
    return !cancelled_.load();
  };
  Status s = producer(feed, counted);
  // What was decoded before a failure is still read; the failure comes after it.
  if (!cancelled_ && !feed.Flush()) s = Stopped();
  // Set after the last flush, so a reader that sees done_ and an empty queue has had every block.
  std::lock_guard lock(mutex_);
  result_ = s;
  done_ = true;
  changed_.notify_all();
}

void DecoderPipe::Cancel() {
  {
    // The lock keeps the flag from changing between a waiter's test and its sleep, which would
    // lose the wake-up.
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool DecoderPipe::TakeBlock() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !ready_.empty() || done_; });
  // Queued blocks come before done_, so output decoded ahead of a failure is still delivered.
  if (ready_.empty()) return false;
  current_.clear();
  spare_.push_back(std::move(current_));
  current_ = std::move(ready_.front());
  ready_.pop_front();
  pos_ = 0;
  lock.unlock();
  changed_.notify_all();
  return true;
}

int64_t DecoderPipe::Available() {
  if (!failure_.ok()) return -1;
  if (pos_ == current_.size()) {
    // The result is tested only after the report, so the bytes consumed last are counted at the
    // end too.
    bool more = TakeBlock();
    // The reader's progress moves with the blocks, and a stop or pause is heard there.
    if (!Report(progress_, consumed_.exchange(0))) {
      Cancel();
      failure_ = Stopped();
      return -1;
    }
    if (!more) {
      std::lock_guard lock(mutex_);
      if (result_.ok()) return 0;
      failure_ = result_;
      return -1;
    }
  }
  return int64_t(current_.size() - pos_);
}

int64_t DecoderPipe::Read(void* buffer, size_t size) {
  int64_t n = Available();
  if (n <= 0) return n;
  // A read stops at the block's edge: with 100 bytes left, a request for 4096 returns 100.
  n = std::min<int64_t>(n, int64_t(size));
  std::memcpy(buffer, current_.data() + pos_, size_t(n));
  pos_ += size_t(n);
  return n;
}

int64_t DecoderPipe::Skip(uint64_t size) {
  int64_t n = Available();
  if (n <= 0) return n;
  n = int64_t(std::min<uint64_t>(uint64_t(n), size));
  pos_ += size_t(n);
  return n;
}

}  // namespace kestrel::io
