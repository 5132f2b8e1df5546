// The cases of a run in the order of its schedule: each data set and each
// tree read when the schedule comes to it (the inner file read again from
// its start in the cross schedules), the tree bound to the data set's
// species, and what reading wrote -- the data echo and the headings --
// kept for the case's turn.  The cases a stopped run finished are read and
// passed over, but for those whose pictures must be drawn again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/app/run_plan.h"
#include "ondrel/engine/result.h"
#include "ondrel/model/dataset.h"
#include "ondrel/model/dataset_reader.h"
#include "ondrel/model/tree_reader.h"
#include "vornix/memory_file.h"

namespace ondrel {

// A case as the run reads it.
struct ReadCase {
  CaseInfo info;
  Dataset data;
  FlatTree tree;
  // What reading it wrote, for the report and for the terminal.
  std::string report_head, terminal_head;
  // A case done before the run was stopped, run again only to draw its
  // pictures, which went missing; with the single stream, from its state
  // at the case's start.
  bool redraw = false;
  std::uint32_t start = 0;
};

class CaseSource {
 public:
  explicit CaseSource(RunPlan& plan);

  // The next case to run; none after the last.  A data set or tree that
  // cannot be read throws its error, after the readers' hints went to
  // standard error; what the reading wrote to the report so far is then in
  // unread_report().
  std::optional<ReadCase> next();
  std::string unread_report() { return head_ ? head_->text() : std::string(); }

  // The set of every character with the test, and the characters' names
  // (empty when the run has none), known once the first case is read.
  const std::vector<long>& sets() const { return sets_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  void read(long kth, FILE* report);
  void restartinner(long kth);
  void readfirst();
  void bind();
  // The tree being read as the tree file numbers it: after the trees
  // --burnin-trees passes over.
  long treenumber() const { return jth_ + plan_.options.burnintrees.value_or(0); }

  RunPlan& plan_;
  std::vector<std::string> names_;
  DataReader datareader_;
  TreeReader treereader_;
  Dataset current_, casedata_;
  FlatTree currenttree_, casetree_;
  std::vector<long> sets_;
  long kth_ = 0, ith_ = 0, jth_ = 0;
  std::unique_ptr<vornix::MemoryFile> head_, termhead_;
};

}  // namespace ondrel
