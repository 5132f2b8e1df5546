// How a run's cases are run: one after another on the run's one stream, or
// on worker threads (and the processes of a cluster job), each case on a
// stream of its own.  Either way every case is handed to the outputs in
// case order: its report and terminal text written, then the outputs told
// the case from case_started to case_finished.
#pragma once

#include <memory>
#include <vector>

#include "ondrel/app/case_source.h"
#include "ondrel/app/run_plan.h"
#include "ondrel/engine/case.h"

namespace ondrel {

class Cluster;

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs the case and hands it to the outputs: now, or with workers once
  // every earlier case has been handed over.
  virtual void run(ReadCase c, const Observers& outputs) = 0;
  // Every case handed over.
  virtual void drain() {}
  // At the end of the run, after drain().
  virtual void finish() {}
};

// The executor the plan asks for; `sets` are the source's, filled once
// the first case is read.
std::unique_ptr<Executor> make_executor(RunPlan& plan, const std::vector<long>& sets,
                                        Cluster& cluster);

}  // namespace ondrel
