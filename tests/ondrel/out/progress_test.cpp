// The progress line of a run on threads: cases done, threads, time so far,
// and an estimate of the time left only once it can be trusted.
#include "ondrel/out/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(RunProgressText, EstimatesTheTimeLeftOnceEveryThreadFinishedACase) {
  const struct {
    long done, cases;
    unsigned threads;
    double elapsed;
    const char* text;
  } table[] = {
      {0, 64, 1, 0.2, "0 of 64 cases done, 0 s so far"},
      {1, 64, 1, 2.0, "1 of 64 cases done, 2 s so far, about 2 min 6 s left"},
      // The first cases of 15 threads finish together: no estimate from
      // the first one, which would be 15 times too long.
      {1, 64, 15, 2.0, "1 of 64 cases done on 15 threads, 2 s so far"},
      {14, 64, 15, 2.0, "14 of 64 cases done on 15 threads, 2 s so far"},
      {15, 64, 15, 2.0, "15 of 64 cases done on 15 threads, 2 s so far, about 7 s left"},
      // More threads than cases: the wave is every case.
      {3, 4, 8, 1.0, "3 of 4 cases done on 8 threads, 1 s so far"},
      {4, 4, 8, 1.0, "4 of 4 cases done on 8 threads, 1 s in all"},
      {32, 64, 8, 4000.0, "32 of 64 cases done on 8 threads, 1 h 6 min so far, about 1 h 6 min left"},
  };
  for (const auto& row : table)
    EXPECT_EQ(ondrel::run_progress_text(row.done, row.cases, row.threads, row.elapsed),
              row.text);
}

}  // namespace

namespace {

// A converging fit's chain, labelled: the pass, the chain, its sweeps and
// the fit's, the two diagnostics against their aims, and the time at most
// left at the rate so far until the budget of sweeps.
TEST(FitProgressText, LabelsEveryFigure) {
  const double inf = 1.0 / 0.0;
  const struct {
    bool constrained;
    long chain, sweeps;
    long long state;
    double distance, mc_error, elapsed;
    const char* text;
  } table[] = {
      {false, 1, 1000, 1200, inf, inf, 0.3,
       "Fit, unconstrained pass: chain 1, 1000 sweeps (1200 in all), distance not yet known, "
       "MC error not yet known (aims 0.01 and 0.005), 0 s so far, at most 8 min 20 s left"},
      {true, 9, 2000, 20000, 0.0123, 0.00456, 10.0,
       "Fit, constrained pass: chain 9, 2000 sweeps (20000 in all), distance 0.0123, "
       "MC error 0.0046 (aims 0.01 and 0.005), 10 s so far, at most 16 min 30 s left"},
      // At the budget nothing is left to estimate.
      {false, 40, 2000, 2000000, 0.02, 0.01, 100.0,
       "Fit, unconstrained pass: chain 40, 2000 sweeps (2000000 in all), distance 0.0200, "
       "MC error 0.0100 (aims 0.01 and 0.005), 1 min 40 s so far"},
  };
  for (const auto& row : table) {
    ondrel::ChainRecord rec;
    rec.constrained = row.constrained;
    rec.chain = row.chain;
    rec.sweeps = row.sweeps;
    rec.state = row.state;
    rec.distance = row.distance;
    rec.mc_error = row.mc_error;
    EXPECT_EQ(ondrel::fit_progress_text(rec, 0.01, 2000000, row.elapsed), row.text);
  }
}

// The table shows the chains it started; a fit's chain, which it did not
// start, leaves standard output alone.
TEST(ProgressTable, AFitsChainWritesNothingOnStandardOutput) {
  ondrel::Settings st;
  ondrel::ProgressTable table(st);
  ondrel::ChainRecord rec;
  rec.chain = 1;
  rec.sweeps = 10;
  rec.state = 10;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  table.chain_finished(rec);
  table.chain_started(1, 10, false);
  table.chain_sampled(0.5);
  table.chain_finished(rec);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("Fit"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(err.find("Fit, unconstrained pass: chain 1, 10 sweeps (10 in all)"), 0u) << err;
}

}  // namespace
