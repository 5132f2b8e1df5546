// Work on worker threads, committed in submission order.
//
// Each task is some work, run on a worker, and a commit, run on the thread
// that owns the pool.  Workers take the tasks in submission order; the
// owner commits finished tasks strictly in that order, as soon as every
// earlier one is committed.  A task whose work failed is committed and
// then its error is thrown on the owner's thread, after every earlier
// task.  Destroying the pool lets the tasks that are running end (work may
// throw Cancelled once stopping() says so, to end early) and runs no other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vornix {

class TaskPool {
 public:
  // `threads` workers (at least one); worker i passes i to the work it runs,
  // so work can be done differently by different workers (for example sent
  // to another process by some of them).
  explicit TaskPool(unsigned threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues work (run on a worker) and commit (run on this thread, in order).
  void submit(std::function<void(unsigned worker)> work, std::function<void()> commit);
  // Commits the finished tasks at the front; while more than `limit` tasks
  // are queued or running, waits for the front one.
  void commit_ready(std::size_t limit);
  // Waits for every task and commits them all.
  void drain() { commit_ready(0); }
  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  // The pool is being destroyed: running work may end early by throwing
  // Cancelled, and nothing will commit it.
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }
  struct Cancelled {};

 private:
  struct Task {
    std::function<void(unsigned)> work;
    std::function<void()> commit;
    std::exception_ptr error;
    bool started = false, done = false;
  };
  void worker(unsigned index);

  std::mutex mutex_;
  std::condition_variable wake_workers_, wake_main_;
  std::deque<std::shared_ptr<Task>> tasks_;  // not yet committed, in order
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace vornix
