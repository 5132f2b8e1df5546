// Notes for the person at the terminal, on standard error: warnings about
// results that cannot be trusted as they stand.  Standard output keeps the
// program's own dialogue and progress.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ondrel/engine/result.h"

namespace ondrel {

// The warnings a pass gets, as lines of text without the line end.  A pass
// that a maximum-likelihood fit follows gets, instead of those about its
// convergence, those of maximum_warnings (none while `maximum` is not known).
std::vector<std::string> pass_warnings(const PassResult& pass,
                                       const PassMaximum* maximum = nullptr);
// Those about convergence: a pass whose correlations may still be more
// than the tolerance from the limit of its iteration, or that has too few
// chains to tell; a fit run to convergence that ran out of sweeps first.
std::vector<std::string> convergence_warnings(const PassConvergence& v);

// How far a pass's estimate is from the maximum-likelihood fit that
// followed it, when more than the tolerance; when the fit failed, why, and
// the pass's warnings about its convergence (`v`).
std::vector<std::string> maximum_warnings(const PassConvergence& v, const PassMaximum& m);

// The maximum-likelihood fit after a pass: its summary (error_summary) and
// a line on how it was found and whether it converged; "" when it failed.
std::string maximum_summary(long case_number, const PassMaximum& m,
                            const std::vector<std::string>& names = {});

// With standard errors: the pass's correlations with their errors and
// intervals, as a small table ("" without errors); with the bootstrap also
// its percentile intervals and how many replicates it used.
std::string error_summary(long case_number, const PassResult& pass,
                          const std::vector<std::string>& names = {});

class TerminalNotes : public EngineObserver {
 public:
  explicit TerminalNotes(FILE* to = stderr) : to_(to) {}
  // The case's number, and at the first case of a data set with missing
  // measurements how many there are.
  void case_started(const CaseInfo& info) override;
  // The characters' names (none: they are numbered) and the set label of
  // each, for naming the sets the test compares.
  void set_names(std::vector<std::string> names, std::vector<long> sets) {
    names_ = std::move(names);
    sets_ = std::move(sets);
  }
  void pass_finished(const PassResult& pass) override;
  // The test's statistic with its Monte Carlo error and p-value (and the
  // bootstrap's p-value), and its warnings.
  void test_finished(const TestResult& test) override;
  // The fit's summary and warnings, then the pass's about its distance from
  // the fit.
  void maximum_finished(const PassMaximum& m) override;

 private:
  FILE* to_;
  long case_ = 0;
  long noted_ = 0;  // the data set whose missing values were told last
  PassConvergence convergence_[2];  // of the case's passes, for their fits
  std::vector<std::string> names_;
  std::vector<long> sets_;
};

}  // namespace ondrel
