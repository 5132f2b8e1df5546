#include "ondrel/math/mle_converge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ondrel/math/mle_helper.h"

namespace mle = ondrel::mle;

namespace {

const double kTol = 1e-3;
const double kStart[3] = {0.3, -0.2, 0.05};  // a_j
const double kLimit[3] = {0.4, -0.1, 0.7};   // r*_j

// Three series r_jk = r*_j + a_j lambda^k + sigma e_jk, k = 1..m.
std::vector<std::vector<double>> geometric(double lambda, double sigma, int m, unsigned seed) {
  mletest::Draws d(seed);
  std::vector<std::vector<double>> s(3);
  for (int k = 1; k <= m; k++)
    for (int j = 0; j < 3; j++)
      s[j].push_back(kLimit[j] + kStart[j] * std::pow(lambda, k) + sigma * d.normal());
  return s;
}

std::vector<std::vector<double>> head(const std::vector<std::vector<double>>& s, int m) {
  std::vector<std::vector<double>> h;
  for (const auto& x : s) h.emplace_back(x.begin(), x.begin() + m);
  return h;
}

}  // namespace

// Along whole runs of synthetic iterates with a known limit: never
// converged while the last iterate is systematically more than 1.5 tol from
// the limit, converged in the end, and exact without noise.
TEST(ConvergenceDiagnostic, GeometricSequencesWithKnownLimit) {
  struct Case {
    double lambda;
    int chains;
  } cases[] = {{0.5, 60}, {0.84, 200}, {0.98, 520}};
  double sigmas[] = {0.0, kTol / 10, kTol / 3};
  for (const auto& c : cases)
    for (double sigma : sigmas)
      for (unsigned seed = 1; seed <= 2; seed++) {
        auto all = geometric(c.lambda, sigma, c.chains, seed);
        for (int m = 1; m <= c.chains; m += (m < 60 ? 1 : 2)) {
          mle::Convergence got = mle::diagnose(head(all, m), kTol);
          double truth = std::fabs(kStart[0]) * std::pow(c.lambda, m);
          if (m < 8) {
            EXPECT_FALSE(got.known);
            EXPECT_FALSE(got.converged);
            continue;
          }
          ASSERT_TRUE(got.known);
          if (got.converged) {
            EXPECT_LE(truth, 1.5 * kTol)
                << "lambda " << c.lambda << " sigma " << sigma << " m " << m;
          }
          if (sigma == 0.0 && truth > 1e-9) {
            EXPECT_NEAR(got.distance, truth, 1e-6 * truth) << "lambda " << c.lambda << " m " << m;
            EXPECT_EQ(got.rate, c.lambda);
            EXPECT_EQ(got.worst, 0u);
          }
        }
        mle::Convergence end = mle::diagnose(all, kTol);
        EXPECT_TRUE(end.converged) << "lambda " << c.lambda << " sigma " << sigma;
      }
}

// Where false claims happen if anywhere: the slow rate, noise near the
// size of the last steps, the chains around the true crossing of tol.
TEST(ConvergenceDiagnostic, SlowRateNearTheToleranceMakesNoFalseClaim) {
  for (double sigma : {kTol / 10, kTol / 3})
    for (unsigned seed = 1; seed <= 30; seed++) {
      auto all = geometric(0.98, sigma, 330, seed);
      for (int m = 230; m <= 330; m++) {
        double truth = std::fabs(kStart[0]) * std::pow(0.98, m);
        if (truth > 1.5 * kTol) {
          EXPECT_FALSE(mle::diagnose(head(all, m), kTol).converged)
              << "sigma " << sigma << " seed " << seed << " m " << m;
        }
      }
    }
}

// Noise larger than the tolerance: never converged, and once the trend is
// gone the distance is the noise level.
TEST(ConvergenceDiagnostic, NoiseAboveToleranceNeverConverges) {
  double sigma = 3 * kTol;
  for (double lambda : {0.5, 0.84, 0.98}) {
    auto all = geometric(lambda, sigma, 400, 7);
    for (int m = 8; m <= 400; m += 3)
      EXPECT_FALSE(mle::diagnose(head(all, m), kTol).converged) << m;
  }
  auto flat = geometric(0.5, sigma, 200, 8);
  mle::Convergence got = mle::diagnose(flat, kTol);
  EXPECT_TRUE(got.noise_dominated);
  EXPECT_GT(got.distance, 0.5 * sigma);
  EXPECT_LT(got.distance, 2.0 * sigma);
}

// Steps that are pure noise give the noise level, not an extrapolation of
// the noise towards a far limit.
TEST(ConvergenceDiagnostic, PureNoiseGivesTheNoiseLevel) {
  double sigma = 1e-4;
  for (int m : {10, 30, 200})
    for (unsigned seed = 1; seed <= 10; seed++) {
      mletest::Draws d(seed);
      std::vector<std::vector<double>> s(2);
      for (int k = 0; k < m; k++) {
        s[0].push_back(0.25 + sigma * d.normal());
        s[1].push_back(-0.6 + sigma * d.normal());
      }
      mle::Convergence got = mle::diagnose(s, kTol);
      EXPECT_TRUE(got.noise_dominated) << m << " " << seed;
      EXPECT_TRUE(std::isnan(got.rate));
      EXPECT_GT(got.distance, 0.5 * sigma) << m << " " << seed;
      EXPECT_LT(got.distance, 2.0 * sigma) << m << " " << seed;
      EXPECT_NEAR(got.step_noise, std::sqrt(2.0) * got.noise, 1e-18);
      EXPECT_TRUE(got.converged);
    }
}

TEST(ConvergenceDiagnostic, TooFewOrConstant) {
  std::vector<std::vector<double>> none;
  EXPECT_FALSE(mle::diagnose(none, kTol).known);
  std::vector<std::vector<double>> few = {{0.1, 0.2, 0.25, 0.27, 0.28, 0.285, 0.2875}};
  mle::Convergence got = mle::diagnose(few, kTol);
  EXPECT_FALSE(got.known);
  EXPECT_FALSE(got.converged);
  EXPECT_TRUE(std::isinf(got.distance));
  std::vector<std::vector<double>> still = {std::vector<double>(12, 0.5),
                                            std::vector<double>(12, -0.2)};
  got = mle::diagnose(still, kTol);
  EXPECT_TRUE(got.converged);
  EXPECT_EQ(got.distance, 0.0);
  std::vector<std::vector<double>> unequal = {std::vector<double>(12, 0.5),
                                              std::vector<double>(11, 0.5)};
  EXPECT_THROW(mle::diagnose(unequal, kTol), std::invalid_argument);
}

// The correlations of matrix iterates are the series: a 3 by 3 sequence in
// which only the (2,1) correlation still moves.
TEST(ConvergenceDiagnostic, CorrelationsOfMatrices) {
  std::vector<ondrel::Matrix> rs;
  for (int k = 1; k <= 40; k++) {
    double rho = 0.3 + 0.2 * std::pow(0.8, k);
    rs.push_back(ondrel::Matrix{{4.0, 0.2, 0.4}, {0.2, 1.0, rho}, {0.4, rho, 1.0}});
  }
  mle::Convergence got = mle::diagnose_correlations(rs, 1e-5);  // distance 2.7e-5
  ASSERT_TRUE(got.known);
  EXPECT_EQ(got.worst, 2u);  // (1,0), (2,0), (2,1)
  EXPECT_NEAR(got.distance, 0.2 * std::pow(0.8, 40), 1e-9);
  EXPECT_EQ(got.rate, 0.8);
  EXPECT_FALSE(got.converged);
  EXPECT_TRUE(mle::diagnose_correlations(rs, 1e-4).converged);
}
