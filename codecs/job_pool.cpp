/*
 * Workers share one queue under one mutex: Post adds a task and wakes a worker, Work runs it
 * unlocked, then wakes WaitUntil to test again.
 */
#include "codecs/job_pool.h"

namespace kestrel::codecs {

JobPool::JobPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

JobPool::~JobPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    tasks_.clear();
  }
  posted_.notify_all();
  for (std::thread& t : threads_) t.join();
}

unsigned JobPool::ForThisMachine() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores : 0;
}

void JobPool::Post(std::function<void()> task) {
  if (threads_.empty()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_one();
}

void JobPool::WaitUntil(const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  // `ready` runs with the mutex held, so it must not call Post on a pool with threads.
  ended_.wait(lock, ready);
}

void JobPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    posted_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
    if (closing_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // Locking after the task keeps its result from slipping in between a waiter's failed test and
    // its sleep, which would lose the wake-up.
    lock.lock();
    ended_.notify_all();
  }
}

}  // namespace kestrel::codecs
