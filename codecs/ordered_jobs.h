// Pieces of work run on a JobPool and handed back in the order they were posted, with a bound on
// how many are in hand at once (posted and not yet handed back): how a codec compresses
// independent blocks side by side and still writes them one after another.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "codecs/job_pool.h"

namespace kestrel::codecs {

// `Piece` has a `void Run()` that a worker calls; it may keep what it made for `take`.
template <class Piece>
class OrderedJobs {
 public:
  // `take` gets each finished piece on the posting thread, in posting order; false from it ends
  // the work (every later call returns false).
  OrderedJobs(unsigned threads, size_t inHand, std::function<bool(Piece&)> take)
      : take_(std::move(take)), inHand_(std::max<size_t>(inHand, 1)), pool_(std::make_unique<JobPool>(threads)) {}
  ~OrderedJobs() { pool_.reset(); }  // the workers end before the pieces they hold
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // Posts `piece`, then hands on the finished ones, waiting while more than the bound are in hand.
  bool Post(std::unique_ptr<Piece> piece) {
    if (failed_) return false;
    auto slot = std::make_shared<Slot>();
    slot->piece = std::move(piece);
    slots_.push_back(slot);
    pool_->Post([slot] {
      slot->piece->Run();
      slot->done = true;
    });
    return HandOn(inHand_ - 1);
  }

  // Waits for every piece and hands it on.
  bool Drain() { return !failed_ && HandOn(0); }

 private:
  struct Slot {
    std::unique_ptr<Piece> piece;
    std::atomic<bool> done{false};
  };

  bool HandOn(size_t keep) {
    while (!slots_.empty()) {
      Slot& s = *slots_.front();
      if (!s.done) {
        if (slots_.size() <= keep) return true;
        pool_->WaitUntil([&s] { return s.done.load(); });
      }
      if (!take_(*s.piece)) return failed_ = true, false;
      slots_.pop_front();
    }
    return true;
  }

  std::function<bool(Piece&)> take_;
  const size_t inHand_;
  std::deque<std::shared_ptr<Slot>> slots_;
  bool failed_ = false;
  std::unique_ptr<JobPool> pool_;
};

}  // namespace kestrel::codecs
