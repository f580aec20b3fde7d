// Long work off the GUI thread: one worker thread per job that reports how
// far it is and honours a cancel. The window polls it from its event loop
// and only shows; tests wait for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace velmora {

// What a job's work sees: where to report progress and whether to stop.
class JobControl {
 public:
  void Progress(std::int64_t done, std::int64_t total) {
    total_.store(total, std::memory_order_relaxed);
    done_.store(done, std::memory_order_relaxed);
  }
  bool Cancelled() const { return cancel_.load(std::memory_order_relaxed); }

  void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
  std::int64_t done() const { return done_.load(std::memory_order_relaxed); }
  std::int64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> done_ = 0;
  std::atomic<std::int64_t> total_ = 0;
  std::atomic<bool> cancel_ = false;
};

// Runs `work` on a thread of its own from Start(); a cancel asked before
// that reaches the work at its first check. The work hands its result back
// through what it captured; Finished() says when that may be read (the
// finish is a release, the check an acquire).
class BackgroundJob {
 public:
  explicit BackgroundJob(std::function<void(JobControl&)> work) : work_(std::move(work)) {}
  void Start() {
    thread_ = std::thread([this] {
      work_(control_);
      finished_.store(true, std::memory_order_release);
    });
  }
  // A job dropped before it ends is cancelled and waited for.
  ~BackgroundJob() {
    control_.Cancel();
    Wait();
  }
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  void Cancel() { control_.Cancel(); }
  const JobControl& control() const { return control_; }

 private:
  std::function<void(JobControl&)> work_;
  JobControl control_;
  std::atomic<bool> finished_ = false;
  std::thread thread_;
};

}  // namespace velmora
