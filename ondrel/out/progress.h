// The progress table on the terminal: a header per pass, then per chain its
// sweeps, a row of dots as it runs, its acceptance rate and the norm of the
// change of the transform.  A converging fit's chains, which the table
// does not show, get a labelled line each on standard error.
#pragma once

#include "ondrel/engine/result.h"
#include <string>

#include "ondrel/model/settings.h"

namespace ondrel {

class ProgressTable : public EngineObserver {
 public:
  explicit ProgressTable(const Settings& st) : st_(st) {}
  void pass_started(bool constrained, long burnin) override;
  void chain_started(long chain, long sweeps, bool is_final_chain) override;
  void sweep_started(long t, long sweeps) override;
  void chain_sampled(double acceptance) override;
  void chain_finished(const ChainRecord& rec) override;

 private:
  void fit_chain(const ChainRecord& rec);

  const Settings& st_;
  long every_ = 1;  // a dot every this many sweeps
  bool in_chain_ = false;  // a chain of the table was started
  double fit_start_ = 0.0;  // when the fit being shown began
};

// The line of a converging fit's chain: the pass, the chain, its sweeps and
// the fit's, how far the estimate may be from the maximum and its Monte
// Carlo error against their aims, the time so far and at most left (at the
// rate so far, until the fit's budget of sweeps).
std::string fit_progress_text(const ChainRecord& rec, double tolerance, long max_sweeps,
                              double elapsed);

}  // namespace ondrel

namespace ondrel {

// The text of the run's progress line: cases done of all, on how many
// threads, the time so far (in all, once every case is done), and once every thread has finished a case (before
// that the cases finished say little about the rate) an estimate of the time
// left.
std::string run_progress_text(long done, long cases, unsigned threads,
                              double elapsed);

// With cases on threads: one line for the whole run (run_progress_text),
// rewritten in place on the terminal.
class RunProgress {
 public:
  explicit RunProgress(long cases, unsigned threads = 1);
  // Standard output is a terminal (otherwise the line is never written).
  bool on_terminal() const;
  void show();        // writes the line as it stands
  void clear();       // takes the line away, so other text can be written
  void case_done();   // one more case finished; shows the line again
  void finish();      // writes the line a last time and ends it

 private:
  long cases_, done_ = 0;
  unsigned threads_;
  double start_;
  bool shown_ = false;
};

}  // namespace ondrel
