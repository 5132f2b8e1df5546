#include "ondrel/app/run_outputs.h"

namespace ondrel {

namespace {

ResultsRecorder makerecorder(const RunPlan& p) {
  const runoptions& o = p.options;
  if (p.checkpoints)
    return ResultsRecorder(o.results, o.trace, p.header, p.settings().testing, p.from);
  return ResultsRecorder(o.results, o.trace, p.header, p.settings().testing);
}

}  // namespace

RunOutputs::RunOutputs(RunPlan& plan)
    : recorder_(makerecorder(plan)), checkpoint_(plan, recorder_) {
  if (!plan.options.table.empty())
    table_ = std::make_unique<EstimateTable>(plan.options.table);
  if (!plan.options.plots.empty()) plots_.emplace(plan.options.plots);
  list_.push_back(&notes_);
  if (recorder_.active()) list_.push_back(&recorder_);
  if (plots_) list_.push_back(&*plots_);
  if (table_) list_.push_back(table_.get());
  list_.push_back(&checkpoint_);
}

void RunOutputs::set_names(const std::vector<std::string>& names,
                           const std::vector<long>& sets) {
  if (names.empty()) return;
  recorder_.set_names(names);
  notes_.set_names(names, sets);
  if (table_) table_->set_names(names);
  if (plots_) plots_->set_names(names);
}

void RunOutputs::finish() {
  recorder_.finish();
  if (table_) table_->finish();
}

void RunOutputs::Checkpointer::case_finished(const CaseInfo& info) {
  if (!plan_.checkpoints) return;
  Checkpoint at;
  at.done = info.number;
  at.report_bytes = reportbytes(plan_.files.out, plan_.outfile);
  at.trace_bytes = recorder_.trace_bytes();
  if (!plan_.case_streams) at.generator = plan_.rng.s;
  recorder_.checkpoint(checkpoint_json(at, plan_.key));
}

}  // namespace ondrel
