// A few worker threads, at most one per core, for codecs that split their data into independent
// pieces. Tasks run in the order they were posted; a task marks its own result done, and the
// poster waits for the result it needs next.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrel::codecs {

class JobPool {
 public:
  // `threads` 0 runs every task at once on the posting thread.
  explicit JobPool(unsigned threads);
  ~JobPool();  // drops the tasks not started and waits for the running ones
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // The workers worth starting for this machine: one per core, none when there is only one.
  static unsigned ForThisMachine();

  void Post(std::function<void()> task);
  // Blocks until `ready` holds; it is checked again after every task that ends.
  void WaitUntil(const std::function<bool()>& ready);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable posted_, ended_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool closing_ = false;
};

}  // namespace kestrel::codecs
