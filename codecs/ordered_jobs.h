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
  // the work (every later call returns false). At most `inHand` pieces are held, and of them at
  // most `unfinished` not yet run to their end (0: as many as `inHand`): a piece that is slow to
  // finish then holds up the poster only once the workers have nothing left to do, while the
  // finished ones behind it wait with what they made.
  OrderedJobs(unsigned threads, size_t inHand, std::function<bool(Piece&)> take, size_t unfinished = 0)
      : take_(std::move(take)),
        inHand_(std::max<size_t>(inHand, 1)),
        unfinished_(unfinished ? std::min(unfinished, inHand_) : inHand_),
        pool_(std::make_unique<JobPool>(threads)) {}
  ~OrderedJobs() { pool_.reset(); }  // the workers end before the pieces they hold
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // Posts `piece`, then hands on the finished ones, waiting while the bounds are reached.
  bool Post(std::unique_ptr<Piece> piece) {
    if (failed_) return false;
    auto slot = std::make_shared<Slot>();
    slot->piece = std::move(piece);
    slots_.push_back(slot);
    ++running_;
    pool_->Post([this, slot] {
      slot->piece->Run();
      slot->done = true;
      --running_;
    });
    return HandOn(false);
  }

  // Waits for every piece and hands it on.
  bool Drain() { return !failed_ && HandOn(true); }

 private:
  struct Slot {
    std::unique_ptr<Piece> piece;
    std::atomic<bool> done{false};
  };

  // Room for one more piece.
  bool Room() const { return slots_.size() < inHand_ && running_.load() < unfinished_; }

  bool HandOn(bool all) {
    for (;;) {
      while (!slots_.empty() && slots_.front()->done) {
        if (!take_(*slots_.front()->piece)) return failed_ = true, false;
        slots_.pop_front();
      }
      if (slots_.empty() || (!all && Room())) return true;
      Slot& front = *slots_.front();
      pool_->WaitUntil([&] { return front.done.load() || (!all && Room()); });
    }
  }

  std::function<bool(Piece&)> take_;
  const size_t inHand_, unfinished_;
  std::deque<std::shared_ptr<Slot>> slots_;
  std::atomic<size_t> running_{0};  // posted and not yet run to their end
  bool failed_ = false;
  std::unique_ptr<JobPool> pool_;
};

}  // namespace kestrel::codecs
