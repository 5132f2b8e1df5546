// The convergence diagnostic of the estimation passes, against the limit of
// a long run of the same iteration on a small fixture: it never claims
// convergence while the estimate is more than 0.02 from the limit, and it
// reports a distance above the tolerance when the estimate is far off.
#include "ondrel/engine/diagnostic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ondrel/engine/case.h"
#include "tests/ondrel/engine/fit_fixture.h"
#include "vornix/stream.h"

namespace {

// Three characters whose correlations are r (in lower-triangle order).
ondrel::Matrix with_correlations(const std::vector<double>& r) {
  ondrel::Matrix m(3);
  for (long i = 0; i < 3; i++) m[i][i] = 1.0;
  m[1][0] = m[0][1] = r[0];
  m[2][0] = m[0][2] = r[1];
  m[2][1] = m[1][2] = r[2];
  return m;
}

// A linear iteration of known limit: two modes, a fast one (rate 0.75) and
// a slow one, and Monte Carlo noise that each step passes on.
struct Iteration {
  double slow;       // rate of the slow mode per chain
  double noise;      // standard deviation of a chain's noise
  std::vector<double> limit = {0.4, -0.2, 0.3};
};

std::vector<ondrel::Matrix> iterate(const Iteration& it, long chains, std::mt19937_64& g) {
  std::normal_distribution<double> e(0.0, it.noise);
  std::vector<double> fast(3), slow(3), noise(3, 0.0);
  for (std::size_t j = 0; j < 3; j++) {
    fast[j] = -0.6 * it.limit[j];
    slow[j] = -0.4 * it.limit[j];
  }
  std::vector<ondrel::Matrix> out;
  for (long k = 1; k <= chains; k++) {
    std::vector<double> r(3);
    for (std::size_t j = 0; j < 3; j++) {
      noise[j] = it.slow * noise[j] + e(g);
      r[j] = it.limit[j] + fast[j] * std::pow(0.75, k) + slow[j] * std::pow(it.slow, k) + noise[j];
    }
    out.push_back(with_correlations(r));
  }
  return out;
}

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

// Against the known limit of iterations with a slow mode the chains hide
// behind the fast one at first: the distance is at least the actual one in
// nearly every run, never above 2, and small once the runs have converged.
TEST(Diagnostic, HonestAgainstAKnownLimit) {
  const struct {
    Iteration it;
    long chains;
  } table[] = {{{0.9, 0.002}, 20}, {{0.96, 0.002}, 20}, {{0.96, 0.002}, 40},
               {{0.9, 0.01}, 20},  {{0.96, 0.01}, 60},  {{0.8, 0.002}, 150}};
  std::mt19937_64 g(17);
  for (const auto& row : table) {
    SCOPED_TRACE(std::to_string(row.it.slow) + " " + std::to_string(row.it.noise) + " " +
                 std::to_string(row.chains));
    int short_of = 0;
    for (int run = 0; run < 50; run++) {
      const std::vector<ondrel::Matrix> ms = iterate(row.it, row.chains, g);
      const ondrel::PassConvergence v = ondrel::diagnose_chains(ms);
      ASSERT_TRUE(v.known);
      EXPECT_LE(v.distance, 2.0);
      double actual = 0.0;
      const ondrel::Matrix& last = ms.back();
      const double r[3] = {last[1][0], last[2][0], last[2][1]};
      for (std::size_t j = 0; j < 3; j++)
        actual = std::max(actual, std::fabs(r[j] - row.it.limit[j]));
      if (v.distance < actual) short_of++;
      if (v.converged) {
        EXPECT_LE(actual, 0.02);
      }
    }
    EXPECT_LE(short_of, 2);
  }
}

// Far from the limit and moving one way: no more than the distance to that
// end of [-1, 1]; too few chains: not known; one character: nothing to judge.
TEST(Diagnostic, BoundedAndKnownOnlyWithEnoughChains) {
  std::vector<ondrel::Matrix> ms;
  for (long k = 1; k <= 20; k++) {
    ondrel::Matrix m(2);
    m[0][0] = m[1][1] = 1.0;
    m[1][0] = m[0][1] = 0.045 * static_cast<double>(k);
    ms.push_back(m);
  }
  const ondrel::PassConvergence v = ondrel::diagnose_chains(ms);
  EXPECT_TRUE(v.known);
  EXPECT_FALSE(v.converged);
  EXPECT_LE(v.distance, 1.0 - 0.9 + 1e-12);
  const std::vector<ondrel::Matrix> few(ms.begin(), ms.begin() + 7);
  EXPECT_FALSE(ondrel::diagnose_chains(few).known);
  EXPECT_TRUE(std::isinf(ondrel::diagnose_chains(few).distance));
  std::vector<ondrel::Matrix> one(10, ondrel::Matrix(1));
  for (ondrel::Matrix& m : one) m[0][0] = 2.0;
  EXPECT_TRUE(ondrel::diagnose_chains(one).converged);
}

}  // namespace

