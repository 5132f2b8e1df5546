// Cases on worker threads, committed in case order (a vornix::TaskPool),
// with the observer every case on a worker is told: it ends the case at its
// next sweep once the pool is being destroyed.  And the threads a process
// may run on.
#pragma once

#include <string>

#include "ondrel/engine/result.h"
#include "vornix/task_pool.h"

namespace ondrel {

class CasePool : public vornix::TaskPool {
 public:
  explicit CasePool(unsigned threads) : TaskPool(threads), cancel_(*this) {}

  // Observed by every case on a worker: ends the case (by throwing) at its
  // next sweep once the pool is being destroyed.
  EngineObserver* canceller() { return &cancel_; }

 private:
  class Canceller : public EngineObserver {
   public:
    explicit Canceller(const TaskPool& pool) : pool_(pool) {}
    void sweep_started(long, long) override {
      if (pool_.stopping()) throw Cancelled{};
    }

   private:
    const TaskPool& pool_;
  };
  Canceller cancel_;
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
