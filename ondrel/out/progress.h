// The progress table on the terminal: a header per pass, then per chain its
// sweeps, a row of dots as it runs, its acceptance rate and the norm of the
// change of the transform.  A converging fit's chains, which the table
// does not show, get a labelled line each on standard error.
#pragma once

#include "ondrel/engine/result.h"
#include <functional>
#include <mutex>
#include <string>

#include "ondrel/model/settings.h"

namespace ondrel {

// Labelled lines of a case's progress beside the table: a line for each
// chain of a converging fit, and for each long step (a bootstrap, the
// test's path and its calibration) a line at its start, at every tenth of
// its parts and every 30 s between them, and one at its end.  `write` takes
// each line without its line end; `label` goes before every line.
class ProgressLines : public EngineObserver {
 public:
  using Writer = std::function<void(const std::string&)>;
  ProgressLines(const Settings& st, Writer write, std::string label = "");
  void chain_finished(const ChainRecord& rec) override;
  void step_progress(const StepProgress& p) override;
  // The line of a fit's chain, whatever its record says.
  void fit_chain(const ChainRecord& rec);

 private:
  const Settings& st_;
  Writer write_;
  std::string label_;
  double fit_start_ = 0.0;   // when the fit being shown began
  double step_start_ = 0.0;  // when the step being shown began
  double step_shown_ = 0.0;  // when its last line was written
  long step_done_ = 0;       // its parts done when last told
};

class ProgressTable : public EngineObserver {
 public:
  explicit ProgressTable(const Settings& st);
  void pass_started(bool constrained, long burnin) override;
  void chain_started(long chain, long sweeps, bool is_final_chain) override;
  void sweep_started(long t, long sweeps) override;
  void chain_sampled(double acceptance) override;
  void chain_finished(const ChainRecord& rec) override;
  void step_progress(const StepProgress& p) override { lines_.step_progress(p); }

 private:
  const Settings& st_;
  long every_ = 1;  // a dot every this many sweeps
  bool in_chain_ = false;  // a chain of the table was started
  ProgressLines lines_;  // on standard error, after what the table wrote
};

// The line of a converging fit's chain: the pass, the chain, its sweeps and
// the fit's, how far the estimate may be from the maximum and its Monte
// Carlo error against their aims, the time so far and at most left (at the
// rate so far, until the fit's budget of sweeps).
std::string fit_progress_text(const ChainRecord& rec, double tolerance, long max_sweeps,
                              double elapsed);

// The line of a long step: what it is, its parts done of all, the time so
// far (in all, once done) and, once `wave` parts are done (the first parts
// on that many threads finish together), the time left at the rate so far.
std::string step_progress_text(const StepProgress& p, double elapsed, long wave = 1);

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
  // Writes `line` on standard error, the line above taken away first (it
  // is shown again when the next case is done).  Any thread may call any
  // of these.
  void note(const std::string& line);

 private:
  void show_locked();
  void clear_locked();

  std::mutex mutex_;
  long cases_, done_ = 0;
  unsigned threads_;
  double start_;
  bool shown_ = false;
};

}  // namespace ondrel
