// The convergence diagnostic of the estimation passes, against the limit of
// a long run of the same iteration on a small fixture: it never claims
// convergence while the estimate is more than 0.02 from the limit, and it
// reports a distance above the tolerance when the estimate is far off.
#include "ondrel/engine/diagnostic.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ondrel/engine/case.h"
#include "tests/ondrel/engine/fit_fixture.h"
#include "vornix/stream.h"

namespace {

// The correlation of the first two characters after every chain.
class Correlations : public ondrel::EngineObserver {
 public:
  void chain_finished(const ondrel::ChainRecord& rec) override {
    const ondrel::Matrix& m = *rec.covariance;
    values.push_back(m[1][0] / std::sqrt(m[0][0] * m[1][1]));
  }
  std::vector<double> values;
};

TEST(Diagnostic, HonestAgainstALongRun) {
  const std::vector<std::string> states = {"11", "11", "10", "11", "00", "00", "01", "00"};
  fitfix::Case k = fitfix::make_case(fitfix::eight_species(), {}, states, 0, 2);
  k.settings.burnin = 200;
  // The limit: the mean over the second half of a long run.
  k.settings.cycles = 400;
  k.settings.steps = 4000;
  Correlations longrun;
  vornix::Stream s0 = vornix::case_stream(3, 1);
  ondrel::run_case(k.input(), s0, {&longrun});
  double limit = 0.0;
  for (std::size_t c = 200; c < 400; c++) limit += longrun.values[c] / 200.0;

  // Short runs from the start, of few chains (far from the limit, where
  // the diagnostic must say so) and of many.
  struct Run {
    long chains, steps;
  };
  for (const Run& run : {Run{10, 4000}, Run{20, 4000}, Run{60, 4000}, Run{150, 4000}}) {
    for (std::uint64_t seed : {5u, 7u, 9u}) {
      SCOPED_TRACE(run.chains);
      SCOPED_TRACE(seed);
      k.settings.cycles = run.chains;
      k.settings.steps = run.steps;
      vornix::Stream s = vornix::case_stream(seed, 1);
      const ondrel::CaseResult r = ondrel::run_case(k.input(), s, {});
      const ondrel::PassConvergence& v = r.unconstrained.convergence;
      const ondrel::Matrix& m = r.unconstrained.covariance;
      const double actual = std::fabs(m[1][0] / std::sqrt(m[0][0] * m[1][1]) - limit);
      EXPECT_TRUE(v.known);
      if (v.converged) {
        EXPECT_LE(actual, 0.02);
      }
      // Where the run is still far off, the distance says so.
      if (actual > 0.05) {
        EXPECT_GT(v.distance, 0.01);
      }
    }
  }
}

}  // namespace
