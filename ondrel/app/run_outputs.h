// The outputs of a run's cases besides the report, which the executor
// writes: the notes on standard error, the results file and the trace, the
// pictures, the table of estimates, and last the checkpoint, written once
// every other output of the case is on disk.  Each is an observer of the
// engine; the executor tells them every case in case order.
//
// They are opened together, with the report and the log, once the run has
// started for sure (its settings made, its first case read): each new one
// written beside the old, and all put in place only when every one of
// them could be written, the results file first, so that a run that fails
// to start leaves every old output as it was and one stopped while they
// are put in place leaves a checkpoint that no case is done.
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
#include "vornix/terminal_log.h"

namespace ondrel {

class RunOutputs {
 public:
  // Opens the report (into plan.files.out), the results file, the trace,
  // the table, the plots folder and the log (as the plan asks), with the
  // characters' names and the test's sets of the first data set, and the
  // number of characters of the first case to run (the trace's columns).
  RunOutputs(RunPlan& plan, const std::vector<std::string>& names,
             const std::vector<long>& sets, long characters,
             std::optional<vornix::TerminalLog>& log);
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  // Every output, in the order they are told; the checkpoint last.
  const Observers& list() const { return list_; }
  // Those a case run again only to draw its missing pictures is told.
  const Observers& redraw_list() const { return redraw_; }
  // At the end of the run: the results file marked complete, the trace and
  // the table closed.
  void finish();

 private:
  void open(RunPlan& plan, long characters, std::optional<vornix::TerminalLog>& log);
  Checkpoint startpoint(const RunPlan& plan, long characters) const;

  // After every case, once its outputs are on disk: where the run stands.
  class Checkpointer : public EngineObserver {
   public:
    Checkpointer(const RunPlan& plan, ResultsRecorder& recorder,
                 std::optional<vornix::TerminalLog>& log)
        : plan_(plan), recorder_(recorder), log_(log) {}
    // Where the outputs stand at the start: the checkpoint so far.
    void start(const Checkpoint& at, EstimateTable* table);
    void case_started(const CaseInfo& info) override;
    void case_finished(const CaseInfo& info) override;

   private:
    const RunPlan& plan_;
    ResultsRecorder& recorder_;
    std::optional<vornix::TerminalLog>& log_;
    EstimateTable* table_ = nullptr;
    OutputSum report_, trace_, table_sum_;
    std::vector<std::uint32_t> starts_;  // the stream at the start of each case
  };

  ResultsRecorder recorder_;
  TerminalNotes notes_;
  std::unique_ptr<EstimateTable> table_;
  std::optional<PlotWriter> plots_;
  Checkpointer checkpoint_;
  Observers list_, redraw_;
};

}  // namespace ondrel
