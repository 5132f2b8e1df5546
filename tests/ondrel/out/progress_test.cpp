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

namespace {

using ondrel::StepProgress;
using Step = StepProgress::Step;

// A long step's line: what it is, its parts done of all, the time so far
// or in all, and the time left once the first wave of parts is done.
TEST(StepProgressText, LabelsEveryStep) {
  const struct {
    StepProgress p;
    double elapsed;
    long wave;
    const char* text;
  } table[] = {
      {{Step::bootstrap_fit, 0, 200}, 0.0, 1,
       "Bootstrap of the unconstrained fit: 0 of 200 replicates done, 0 s so far"},
      {{Step::bootstrap_fit, 20, 200}, 62.0, 4,
       "Bootstrap of the unconstrained fit: 20 of 200 replicates done, 1 min 2 s so far, "
       "about 9 min 18 s left"},
      // Fewer done than threads: the first replicates finish together.
      {{Step::bootstrap_null, 3, 200}, 10.0, 4,
       "Bootstrap under independence: 3 of 200 replicates done, 10 s so far"},
      {{Step::bootstrap_null, 200, 200}, 600.0, 4,
       "Bootstrap under independence: 200 of 200 replicates done, 10 min 0 s in all"},
      {{Step::test_path, 3, 8}, 3.0, 1, "Test's path: 3 of 8 points done, 3 s so far, about 5 s left"},
      // The calibration ends within a budget: at most.
      {{Step::calibration, 10, 100}, 1.0, 1,
       "Test's calibration: 10 of at most 100 replicates done, 1 s so far, at most 9 s left"},
      {{Step::calibration, 71, 71}, 5.0, 1, "Test's calibration: 71 of 71 replicates done, 5 s in all"},
  };
  for (const auto& row : table)
    EXPECT_EQ(ondrel::step_progress_text(row.p, row.elapsed, row.wave), row.text);
}

// Lines of a step at its start, every tenth and its end, not one per
// part; a calibration ended within its budget ends with its own line; the
// passes' chains are the table's.
TEST(ProgressLines, AStepAtEveryTenthAndItsEnd) {
  ondrel::Settings st;
  std::vector<std::string> lines;
  ondrel::ProgressLines show(st, [&](const std::string& l) { lines.push_back(l); }, "Case 2: ");
  for (long done = 0; done <= 200; done++) show.step_progress({Step::bootstrap_fit, done, 200});
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[1].rfind("Case 2: Bootstrap of the unconstrained fit: 20 of 200 ", 0), 0u)
      << lines[1];
  EXPECT_NE(lines.back().find("200 of 200 replicates done, 0 s in all"), std::string::npos)
      << lines.back();
  lines.clear();
  for (long done = 0; done <= 71; done++) show.step_progress({Step::calibration, done, 100});
  show.step_progress({Step::calibration, 71, 71});
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines.back(), "Case 2: Test's calibration: 71 of 71 replicates done, 0 s in all");
  lines.clear();
  ondrel::ChainRecord pass;  // a chain of the passes: no distance
  show.chain_finished(pass);
  EXPECT_TRUE(lines.empty());
  pass.distance = 1.0 / 0.0;
  show.chain_finished(pass);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Case 2: Fit, unconstrained pass: chain 0", 0), 0u) << lines[0];
}

}  // namespace
