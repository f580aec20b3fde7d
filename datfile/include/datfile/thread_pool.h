// A small pool of worker threads for splitting pixel work (tile rows,
// records) across cores. The caller owns the pool and hands it to the work,
// so a test can run the same work on one thread and on many and compare the
// bytes: every use splits work into items whose results do not depend on
// which thread ran them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace datfile {

class ThreadPool {
 public:
  // `threads` counts the calling thread: 1 runs everything on the caller and
  // starts no thread; 0 means one per core.
  explicit ThreadPool(unsigned threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls task(i) once for every i in [0, count), items taken in ascending
  // order by whichever thread is free (the caller takes part), and returns
  // when all are done. Tasks must not throw. A ForEach called from inside a
  // task, or while another thread's ForEach runs, runs its items on its own
  // thread, in order.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& task);

  // One per core as the system reports it, at least 1.
  static unsigned CoreCount();

 private:
  void Work();
  // Takes and runs items of the current batch until none is left.
  void RunItems();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::mutex batch_owner_;  // held by the thread whose ForEach uses the workers
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;      // the next item to take
  std::size_t finished_ = 0;  // items done
  std::size_t batch_ = 0;     // counts batches, so a worker sees each once
  bool stopping_ = false;
};

}  // namespace datfile
