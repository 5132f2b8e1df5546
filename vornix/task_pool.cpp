/*
 * Runs queued work on several threads while handing back its results in order. A task stays in the
 * one deque, guarded by mutex_, from submit() until commit_ready() pops it; workers only mark it
 * started and done, so one that finishes early keeps its place behind slower ones.
 */
#include "vornix/task_pool.h"

namespace vornix {

TaskPool::TaskPool(unsigned threads) {
  if (threads == 0) threads = 1;
  try {
    for (unsigned i = 0; i < threads; i++) workers_.emplace_back([this, i] { worker(i); });
  } catch (...) {
    // A thread that cannot be started: the ones started end before the
    // error goes on.
    stop_ = true;
    wake_workers_.notify_all();
    for (std::thread& t : workers_) t.join();
    throw;
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_workers_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void TaskPool::submit(std::function<void(unsigned)> work, std::function<void()> commit) {
  auto task = std::make_shared<Task>();
  task->work = std::move(work);
  task->commit = std::move(commit);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_workers_.notify_one();
}

void TaskPool::worker(unsigned index) {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_workers_.wait(lock, [this] {
        if (stop_) return true;
        for (const auto& t : tasks_)
          if (!t->started) return true;
        return false;
      });
      if (stop_) return;
      for (const auto& t : tasks_)
        if (!t->started) {
          task = t;
          break;
        }
      // Marked under the same lock that chose it, so no two workers run one task.
      task->started = true;
    }
    try {
      task->work(index);
    } catch (const Cancelled&) {
      // The pool is going away: nothing will commit this task.
    } catch (...) {
      task->error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Setting done under the mutex also makes the task's error visible to the thread that
      // commits it.
      task->done = true;
    }
    wake_main_.notify_all();
  }
}

void TaskPool::commit_ready(std::size_t limit) {
  for (;;) {
    std::shared_ptr<Task> front;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (tasks_.empty()) return;
      if (!tasks_.front()->done) {
        // With limit 2 and an unfinished front, two tasks return at once, while three wait for the
        // front.
        if (tasks_.size() <= limit) return;
        wake_main_.wait(lock, [this] { return tasks_.front()->done; });
      }
      front = tasks_.front();
      tasks_.pop_front();
    }
    // Already popped and unlocked: if this or the rethrow throws, later tasks stay queued for the
    // next call.
    front->commit();
    if (front->error) std::rethrow_exception(front->error);
  }
}

}  // namespace vornix
