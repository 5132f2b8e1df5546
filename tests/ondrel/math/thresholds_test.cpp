#include "ondrel/math/thresholds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ondrel/math/mle_helper.h"

using ondrel::Matrix;
namespace mle = ondrel::mle;

namespace {

struct ModelCase {
  int c1, c2;
  std::vector<int> groups;
  // Per ordered character: its discrete number and the tips in each state.
  std::vector<mle::OrderedCharacter> ordered;
  unsigned seed;
};

const ModelCase kCases[] = {
    {1, 1, {}, {{0, {5, 7, 4}}}, 11},                  // a continuous partner
    {0, 2, {}, {{0, {3, 6, 2, 5}}}, 12},               // four states beside a binary one
    {1, 2, {0, 0, 1}, {{0, {4, 4, 4}}, {1, {2, 3, 6}}}, 13},  // two, under a mask
};

// A point of the model: R of unit liability variances, rising thresholds.
std::vector<double> point(const mle::Model& model, mletest::Draws& d) {
  const std::size_t p = model.p();
  Matrix raw = mletest::scatter(p, static_cast<int>(p) + 4, d, 1.0), r(p);
  std::vector<double> scale(p, 1.0);
  for (std::size_t i = 0; i < p; i++)
    if (model.shape().liability(i)) scale[i] = 1.0 / std::sqrt(raw(i, i));
  for (std::size_t i = 0; i < p; i++)
    for (std::size_t j = 0; j < p; j++)
      r(i, j) = model.shape().masked(i, j) ? 0.0 : scale[i] * raw(i, j) * scale[j];
  mle::Thresholds t(static_cast<std::size_t>(model.shape().c2), {0.0});
  for (const auto& o : model.ordered()) {
    t[o.discrete].assign(o.states() - 1, 0.0);
    for (std::size_t a = 1; a < t[o.discrete].size(); a++)
      t[o.discrete][a] = t[o.discrete][a - 1] + 0.3 + d.uniform();
  }
  return model.theta(r, t);
}

}  // namespace

// The score and the complete-data information against central differences
// of the complete-data log-likelihood, and Louis' information with no
// variance is the complete-data one.
TEST(ThresholdModel, DerivativesOfTheCompleteDataLikelihood) {
  for (const ModelCase& cs : kCases) {
    mle::Model model(mle::Shape{cs.c1, cs.c2, cs.groups}, cs.ordered);
    mletest::Draws d(cs.seed);
    const std::vector<double> theta = point(model, d);
    ASSERT_TRUE(model.admissible(theta));
    const Matrix u = mletest::scatter(model.order(), 30, d, 0.5);
    const double b = 17.0;
    const std::vector<double> g = model.score(theta, u, b);
    const Matrix j = model.complete_information(theta, u, b);
    const double h = 1e-5;
    for (std::size_t a = 0; a < model.size(); a++) {
      std::vector<double> up = theta, down = theta;
      up[a] += h;
      down[a] -= h;
      const double numeric = (model.q_value(up, u, b) - model.q_value(down, u, b)) / (2 * h);
      EXPECT_NEAR(g[a], numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << cs.seed << " " << a;
      const std::vector<double> gu = model.score(up, u, b), gd = model.score(down, u, b);
      for (std::size_t c = 0; c < model.size(); c++)
        EXPECT_NEAR(j(c, a), -(gu[c] - gd[c]) / (2 * h), 1e-5 * std::max(1.0, std::fabs(j(c, a))))
            << cs.seed << " " << a << " " << c;
    }
    // The score is affine in U_aug with the coefficients given.
    const Matrix dc = model.score_coefficients(theta);
    const std::vector<double> g0 = model.score(theta, Matrix(model.order()), b);
    const std::vector<double> lower = mle::lower_of(u);
    for (std::size_t a = 0; a < model.size(); a++) {
      double sum = g0[a];
      for (std::size_t x = 0; x < lower.size(); x++) sum += dc(a, x) * lower[x];
      EXPECT_NEAR(g[a], sum, 1e-9 * std::max(1.0, std::fabs(g[a])));
    }
    const Matrix louis =
        model.louis_information(theta, u, Matrix(mle::tri_size(model.order())), b);
    for (std::size_t a = 0; a < model.size(); a++)
      for (std::size_t c = 0; c < model.size(); c++) EXPECT_DOUBLE_EQ(louis(a, c), j(a, c));
  }
}

// The M-step ends where the score is zero, with the thresholds rising, from
// a start far from it; it never lowers the complete-data likelihood.
TEST(ThresholdModel, MStepFindsTheStationaryPoint) {
  for (const ModelCase& cs : kCases) {
    mle::Model model(mle::Shape{cs.c1, cs.c2, cs.groups}, cs.ordered);
    mletest::Draws d(cs.seed + 100);
    const Matrix u = mletest::scatter(model.order(), 40, d, 0.5);
    const double b = 25.0;
    const std::vector<double> start = point(model, d);
    const std::vector<double> theta = model.mstep(u, b, start);
    ASSERT_TRUE(model.admissible(theta));
    EXPECT_GE(model.q_value(theta, u, b), model.q_value(start, u, b));
    const std::vector<double> g = model.score(theta, u, b);
    for (std::size_t a = 0; a < model.size(); a++) EXPECT_NEAR(g[a], 0.0, 1e-6) << cs.seed << " " << a;
  }
}

// Without characters of more than two states the model is the rate matrix
// alone, digit for digit.
TEST(ThresholdModel, WithoutFreeThresholdsIsTheMatrixAlone) {
  mle::Model model(mle::Shape{1, 2, {}}, {});
  mletest::Draws d(21);
  const std::vector<double> theta = point(model, d);
  const Matrix u = mletest::scatter(3, 20, d, 0.5), r = model.matrix(theta);
  EXPECT_EQ(model.size(), model.q());
  EXPECT_EQ(model.complete_information(theta, u, 9.0),
            mle::complete_information(r, u, 9.0, model.params()));
  EXPECT_EQ(model.score_coefficients(theta), mle::score_coefficients(r, model.params()));
  EXPECT_EQ(model.mstep(u, 9.0, theta),
            mle::theta_of(mle::constrained_mstep(u, 9.0, 1, 2, r).r, model.params()));
}
