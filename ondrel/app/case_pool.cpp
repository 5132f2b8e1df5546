/*
 * Runs queued cases on worker threads and commits them in the order they came. A task enters at
 * the back of tasks_ in submit, is marked started and run by a worker, then marked done, and
 * leaves at the front in commit_ready on the caller's thread. The mutex guards the queue and the
 * two marks, while work and commit run outside it. One condition variable wakes the workers, the
 * other the committing thread.
 */
#include "ondrel/app/case_pool.h"

#include <sched.h>
#include <unistd.h>

#include "vornix/error.h"

namespace ondrel {

CasePool::CasePool(unsigned threads) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; i++)
    workers_.emplace_back([this, i] { worker(i); });
}

CasePool::~CasePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex although it is atomic: otherwise a worker between its test and its wait
    // could miss the wake-up, and the join would hang.
    stop_ = true;
  }
  wake_workers_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void CasePool::submit(std::function<void(unsigned)> work,
                      std::function<void()> commit) {
  auto task = std::make_shared<Task>();
  task->work = std::move(work);
  task->commit = std::move(commit);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    submitted_++;
  }
  wake_workers_.notify_one();
}

void CasePool::worker(unsigned index) {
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
      task->started = true;
    }
    try {
      task->work(index);
    } catch (const Cancelled&) {
      // The pool is going away: nothing will commit this case.
    } catch (...) {
      task->error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set after an error as well, or commit_ready would wait forever for this case.
      task->done = true;
    }
    wake_main_.notify_all();
  }
}

void CasePool::commit_ready(std::size_t limit) {
  for (;;) {
    std::shared_ptr<Task> front;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (tasks_.empty()) return;
      if (!tasks_.front()->done) {
        // With limit 2, an unfinished front case is waited for when 3 are queued, but not when 2
        // are.
        if (tasks_.size() <= limit) return;
        wake_main_.wait(lock, [this] { return tasks_.front()->done; });
      }
      front = tasks_.front();
      tasks_.pop_front();
    }
    committed_++;
    front->commit();
    if (front->error) std::rethrow_exception(front->error);
  }
}

unsigned available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::string binding_warning(unsigned threads) {
  const unsigned cores = available_cores();
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // 8 threads on 1 of 16 cores give the warning; 8 threads on 4 of 4 do not, since the process is
  // not bound to fewer cores than there are.
  if (threads <= cores || online <= 0 || cores >= static_cast<unsigned long>(online))
    return "";
  return vornix::format(
      "WARNING: %u threads, but this process may run on only %u of the %ld "
      "cores,\n"
      "         so the threads will take turns.  Under mpirun, give "
      "--bind-to none\n"
      "         (or --map-by slot:PE=%u); under srun, --cpus-per-task=%u.\n",
      threads, cores, online, threads, threads);
}

}  // namespace ondrel
