// The outputs of a run's cases besides the report, which the executor
// writes: the notes on standard error, the results file and the trace, the
// pictures, the table of estimates, and last the checkpoint, written once
// every other output of the case is on disk.  Each is an observer of the
// engine; the executor tells them every case in case order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/app/run_plan.h"
#include "ondrel/engine/case.h"
#include "ondrel/out/notes.h"
#include "ondrel/out/plots.h"
#include "ondrel/out/results.h"
#include "ondrel/out/table.h"

namespace ondrel {

class RunOutputs {
 public:
  // Creates the results file, the trace and the table (as the plan asks).
  explicit RunOutputs(RunPlan& plan);
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Every output, in the order they are told; the checkpoint last.
  const Observers& list() const { return list_; }
  // The characters' names and the test's sets, from the first data set.
  void set_names(const std::vector<std::string>& names, const std::vector<long>& sets);
  // At the end of the run: the results file marked complete, the trace and
  // the table closed.
  void finish();

 private:
  // After every case, once its outputs are on disk: where the run stands.
  class Checkpointer : public EngineObserver {
   public:
    Checkpointer(const RunPlan& plan, ResultsRecorder& recorder)
        : plan_(plan), recorder_(recorder) {}
    void case_finished(const CaseInfo& info) override;

   private:
    const RunPlan& plan_;
    ResultsRecorder& recorder_;
  };

  ResultsRecorder recorder_;
  TerminalNotes notes_;
  std::unique_ptr<EstimateTable> table_;
  std::optional<PlotWriter> plots_;
  Checkpointer checkpoint_;
  Observers list_;
};

}  // namespace ondrel
