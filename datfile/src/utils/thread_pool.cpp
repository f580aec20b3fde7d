/*
 * Runs a batch of indexed items on the workers and the calling thread together. ForEach publishes
 * the batch under mutex_ and wakes the workers; RunItems claims indices from next_ until none
 * remain, and whoever finishes the last item wakes ForEach.
 */
#include "datfile/thread_pool.h"

namespace datfile {
namespace {
// Set while a thread runs an item, so that a nested ForEach runs in place
// instead of waiting on workers that may all be busy with its own batch.
thread_local bool running_item = false;
}  // namespace

unsigned ThreadPool::CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

ThreadPool::ThreadPool(unsigned threads) {
  const unsigned total = threads == 0 ? CoreCount() : threads;
  // The caller works too, so 4 threads means 3 workers, and 1 means none.
  workers_.reserve(total - 1);
  for (unsigned k = 1; k < total; ++k) workers_.emplace_back([this] { Work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ThreadPool::ForEach(std::size_t count, const std::function<void(std::size_t)>& task) {
  std::unique_lock owner(batch_owner_, std::defer_lock);
  // running_item is tested before try_lock because a thread inside an item may already hold
  // batch_owner_. A caller that finds another batch under way runs its items itself.
  if (workers_.empty() || count <= 1 || running_item || !owner.try_lock()) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    ++batch_;
  }
  wake_.notify_all();
  RunItems();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return finished_ == count_; });
  task_ = nullptr;
}

void ThreadPool::RunItems() {
  running_item = true;
  std::unique_lock lock(mutex_);
  const std::function<void(std::size_t)>* task = task_;
  while (task != nullptr && next_ < count_) {
    const std::size_t item = next_++;
    lock.unlock();
    (*task)(item);
    lock.lock();
    // The lock stays held from here through the loop test, so no new batch can start in between
    // and pair its indices with the old task.
    if (++finished_ == count_) done_.notify_all();
  }
  running_item = false;
}

void ThreadPool::Work() {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
      if (stopping_) return;
      seen = batch_;
    }
    RunItems();
  }
}

}  // namespace datfile
