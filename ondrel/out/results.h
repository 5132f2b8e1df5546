// Analysis outputs for scripts: the results file (JSON: settings, seed, and
// for every case its estimates, the chains' acceptance rates and norms, and
// the test with its p-value) and the chain trace (tab-separated, one row per
// chain).  The engine calls the hooks below only while `recording` is set,
// so a run without these files does nothing more than test one flag per
// chain and per report.
#pragma once

#include "ondrel/engine/result.h"
#include "ondrel/ondrel.h"

namespace ondrel {

// A results file or a trace was asked for (set by the option parser).
extern boolean recording;

// After the settings, the seed and the files are fixed, before the first
// case: opens the results file and the trace and writes the settings.
void recordstart();
// Before the first chain of every case.
void recordcase(const CaseInfo& info);
// After every chain: its acceptance rate and norm, and a row of the trace
// with the covariance estimate after the chain.
void recordchain(const ChainRecord& rec);
// After every pass: its estimates and their decomposition.
void recordpass(const PassResult& pass);
// After the test: twice the log likelihood ratio, its degrees of freedom
// and the sets.
void recordtest(const TestResult& test);

// The results file and the trace as an observer of the engine.
class ResultsRecorder : public EngineObserver {
 public:
  void case_started(const CaseInfo& info) { recordcase(info); }
  void chain_finished(const ChainRecord& rec) override { recordchain(rec); }
  void pass_finished(const PassResult& pass) override { recordpass(pass); }
  void test_finished(const TestResult& test) override { recordtest(test); }
};

// At the end of the run: marks the results file complete and closes both.
void recordfinish();

// Regularized upper incomplete gamma function Q(a, x) = Γ(a, x) / Γ(a), for
// a > 0: by its series for x < a + 1 and by its continued fraction beyond.
double gammaq(double a, double x);
// Probability that a chi-square variable with df degrees of freedom exceeds
// statistic: Q(df/2, statistic/2); 1 for a statistic of 0 or less; not a
// number when df < 1 or the statistic is not finite.
double chisquarep(double statistic, long df);

}  // namespace ondrel
