// Cases on worker threads, committed in case order.
//
// The main thread submits each case's work with the function that writes
// its outputs; workers take the cases in submission order, and the main
// thread writes the outputs of finished cases strictly in that order, as
// soon as every earlier case is written.  A case that failed is written as
// far as it got and then its error is thrown on the main thread, after all
// earlier cases.  Destroying the pool cancels the cases still running (they
// stop at their next sweep) and joins every worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ondrel/engine/result.h"

namespace ondrel {

class CasePool {
 public:
  // `threads` workers; worker i passes i to the work it runs, so work can
  // be done differently by different workers (for example sent to another
  // process by some of them).
  explicit CasePool(unsigned threads);
  ~CasePool();
  CasePool(const CasePool&) = delete;
  CasePool& operator=(const CasePool&) = delete;

  // Queues work (run on a worker) and commit (run on this thread, in order).
  void submit(std::function<void(unsigned worker)> work,
              std::function<void()> commit);
  // Commits the finished cases at the front; while more than `limit` cases
  // are queued or running, waits for the front one.
  void commit_ready(std::size_t limit);
  // Waits for every case and commits them all.
  void drain() { commit_ready(0); }
  // Cases submitted and cases committed so far.
  long submitted() const { return submitted_; }
  long committed() const { return committed_; }
  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  // Observed by every case on a worker: ends the case (by throwing) at its
  // next sweep once the pool is being destroyed.
  EngineObserver* canceller() { return &cancel_; }

 private:
  struct Task {
    std::function<void(unsigned)> work;
    std::function<void()> commit;
    std::exception_ptr error;
    bool started = false, done = false;
  };
  struct Cancelled {};
  class Canceller : public EngineObserver {
   public:
    explicit Canceller(const std::atomic<bool>& stop) : stop_(stop) {}
    void sweep_started(long, long) override {
      if (stop_.load(std::memory_order_relaxed)) throw Cancelled{};
    }

   private:
    const std::atomic<bool>& stop_;
  };
  void worker(unsigned index);

  std::mutex mutex_;
  std::condition_variable wake_workers_, wake_main_;
  std::deque<std::shared_ptr<Task>> tasks_;  // not yet committed, in order
  std::atomic<bool> stop_{false};
  Canceller cancel_{stop_};
  std::vector<std::thread> workers_;
  long submitted_ = 0, committed_ = 0;
};

// The number of threads --threads=auto stands for: the cores this process
// may run on.
unsigned available_cores();

// A warning, when `threads` threads will take turns on fewer cores because
// the process is bound to fewer cores than it has threads and than the
// machine has (mpirun binds each process to one core unless told
// otherwise); empty otherwise.
std::string binding_warning(unsigned threads);

}  // namespace ondrel
