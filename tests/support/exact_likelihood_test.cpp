#include "support/exact_likelihood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "ondrel/math/contrasts.h"
#include "ondrel/math/pathsampling.h"
#include "support/random_tree.h"

using ondrel::Matrix;
using ondrel::math::PlainTree;

namespace {

const double kPi = 3.141592653589793238462643383279502884;

double upper_tail(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

// Composite Gauss–Legendre on [a, b] in `panels` pieces of 10 points.
template <class F>
double integrate(F f, double a, double b, int panels) {
  static const ondrel::math::QuadratureRule rule = ondrel::math::gauss_legendre(10);
  double width = (b - a) / panels, sum = 0.0;
  for (int p = 0; p < panels; p++)
    for (std::size_t i = 0; i < rule.nodes.size(); i++)
      sum += width * rule.weights[i] * f(a + width * (p + rule.nodes[i]));
  return sum;
}

Matrix square(std::initializer_list<std::initializer_list<double>> rows) {
  Matrix m(rows.size(), rows.size());
  std::size_t i = 0;
  for (const auto& r : rows) {
    std::size_t j = 0;
    for (double v : r) m(i, j++) = v;
    i++;
  }
  return m;
}

exact::TipData binary_only(std::vector<std::vector<int>> states) {
  exact::TipData d;
  d.continuous = Matrix(states.size(), 0);
  d.binary = std::move(states);
  return d;
}

// ((A:0.7,B:0.4):0.5,C:1.1) and the three-way fork (A:0.6,B:0.9,C:0.3).
PlainTree three_tips(bool fork) {
  if (fork) return {{-1, 0, 0, 0}, {0, 0.6, 0.9, 0.3}, {-1, 0, 1, 2}};
  return {{-1, 0, 1, 1, 0}, {0, 0.5, 0.7, 0.4, 1.1}, {-1, -1, 0, 1, 2}};
}

}  // namespace

// P(X > h, Y > k) against ∫_h^∞ φ(x) P(Y > k | x) dx.
TEST(BivariateNormal, UpperOrthantAgainstQuadrature) {
  for (double r : {-0.999, -0.95, -0.8, -0.5, -0.1, 0.0, 0.2, 0.6, 0.9, 0.93, 0.999})
    for (double h : {-2.0, -0.3, 0.0, 1.1})
      for (double k : {-1.5, 0.4, 2.5}) {
        double s = std::sqrt(1.0 - r * r);
        double q = integrate(
            [&](double x) {
              return std::exp(-0.5 * x * x) / std::sqrt(2.0 * kPi) * upper_tail((k - r * x) / s);
            },
            h, 12.0, 400);
        EXPECT_NEAR(exact::bivariate_upper(h, k, r), q, 1e-13) << h << " " << k << " " << r;
      }
}

// With continuous characters only, the oracle is generalised least squares,
// which must agree with the contrasts.
TEST(ExactLikelihood, ContinuousOnlyEqualsContrasts) {
  std::mt19937 gen(31);
  testtree::Shape shape;
  shape.three_way = 0.3;
  shape.zero_internal = 0.2;
  for (std::size_t n : {3, 5, 8}) {
    PlainTree tree = testtree::random_tree(n, gen, shape);
    exact::TipData d;
    d.continuous = testtree::random_data(n, 2, gen);
    Matrix m = testtree::random_spd(2, gen);
    double want = ondrel::math::contrasts_loglik(
        ondrel::math::independent_contrasts(tree, d.continuous), m);
    EXPECT_NEAR(exact::exact_loglik(d, tree, m), want, 1e-10 * std::fabs(want)) << n;
  }
}

// One liability on three tips, with and without a continuous character,
// against a direct integration over the three tip liabilities of the
// flat-root density of all the characters (the generalised least-squares
// form, whose exponent is a quadratic in the liabilities).
TEST(ExactLikelihood, OneDiscreteCharacterOnThreeTipsByDirectIntegration) {
  struct Case {
    bool fork;
    std::vector<int> states;
    double x[3];         // continuous values (used when covar != 0)
    bool continuous;
    double covar;        // covariance of the continuous character and the liability
    std::vector<double> cuts;  // thresholds (empty: binary)
  };
  std::vector<Case> cases = {
      {false, {1, 1, 0}, {0, 0, 0}, false, 0.0, {}},
      {false, {0, 1, 1}, {0, 0, 0}, false, 0.0, {}},
      {true, {1, 0, 0}, {0, 0, 0}, false, 0.0, {}},
      {false, {1, 0, 1}, {0.4, -0.9, 1.3}, true, 0.6, {}},
      {true, {0, 1, 0}, {-0.2, 0.8, 0.1}, true, -0.5, {}},
      // Three states: state 1 lies between the thresholds.
      {false, {2, 1, 0}, {0, 0, 0}, false, 0.0, {0.0, 0.7}},
      {true, {1, 1, 2}, {0, 0, 0}, false, 0.0, {0.0, 0.35}},
      {false, {0, 2, 1}, {0.4, -0.9, 1.3}, true, 0.6, {0.0, 1.2}},
      {true, {2, 0, 2}, {-0.2, 0.8, 0.1}, true, -0.5, {0.0, 0.5}},
      // Four states, one unknown.
      {false, {3, -1, 1}, {0.3, 0.1, -0.6}, true, 0.4, {0.0, 0.4, 1.1}},
  };
  for (const Case& cs : cases) {
    PlainTree tree = three_tips(cs.fork);
    exact::TipData d;
    Matrix m;
    if (cs.continuous) {
      d.continuous = Matrix(3, 1);
      for (std::size_t i = 0; i < 3; i++) d.continuous(i, 0) = cs.x[i];
      m = square({{1.5, cs.covar}, {cs.covar, 1.0}});
    } else {
      d.continuous = Matrix(3, 0);
      m = square({{1.0}});
    }
    d.binary = {{cs.states[0]}, {cs.states[1]}, {cs.states[2]}};
    if (!cs.cuts.empty()) d.thresholds = {cs.cuts};
    std::size_t c = m.rows();
    // Each liability over the interval of its state, a half-line cut at 14
    // (the density is below 1e-30 of its peak there), by composite
    // Gauss–Legendre.
    const std::vector<double> t = d.cuts(0);
    auto half = [&](int state, auto inner) {
      const double lo = state <= 0 ? -14.0 : t[(std::size_t)state - 1];
      const double hi = state < 0 || state >= (int)t.size() ? 14.0 : t[(std::size_t)state];
      return integrate(inner, lo, hi, 28);
    };
    // The log density is a quadratic in the liabilities z: K + bᵀz − ½ zᵀAz,
    // read off from the density at a few points.
    Matrix y(3, c);
    for (std::size_t i = 0; i < 3 && cs.continuous; i++) y(i, 0) = cs.x[i];
    auto logf = [&](double z0, double z1, double z2) {
      y(0, c - 1) = z0, y(1, c - 1) = z1, y(2, c - 1) = z2;
      return exact::gls_loglik(tree, y, m);
    };
    auto unit = [](std::size_t i, std::size_t j, double s) {
      std::vector<double> e(3, 0.0);
      e[i] += s;
      e[j] += s;
      return e;
    };
    auto at = [&](const std::vector<double>& e) { return logf(e[0], e[1], e[2]); };
    double k0 = logf(0, 0, 0), b[3], a[3][3];
    for (std::size_t i = 0; i < 3; i++) {
      double up = at(unit(i, i, 0.5)), down = at(unit(i, i, -0.5));  // z = ±e_i
      b[i] = (up - down) / 2.0;
      a[i][i] = -(up + down - 2.0 * k0);
    }
    for (std::size_t i = 0; i < 3; i++)
      for (std::size_t j = 0; j < 3; j++)
        if (i != j) a[i][j] = -(at(unit(i, j, 1.0)) - k0 - b[i] - b[j] + 0.5 * (a[i][i] + a[j][j]));
    double direct = half(cs.states[0], [&](double z0) {
      return half(cs.states[1], [&](double z1) {
        return half(cs.states[2], [&](double z2) {
          double z[3] = {z0, z1, z2}, e = k0;
          for (std::size_t i = 0; i < 3; i++) {
            e += b[i] * z[i];
            for (std::size_t j = 0; j < 3; j++) e -= 0.5 * a[i][j] * z[i] * z[j];
          }
          return std::exp(e);
        });
      });
    });
    EXPECT_NEAR(exact::exact_loglik(d, tree, m), std::log(direct), 1e-7)
        << cs.states[0] << cs.states[1] << cs.states[2];
  }
}

// Two liabilities on a cherry, tips (+,+) and (−,−): the likelihood is
// ∫_{d>0} d₁ d₂ N(d; 0, V Σ) dd = V E[e₁⁺ e₂⁺] with V the cherry's length,
// and E[e₁⁺ e₂⁺] = (√(1 − ρ²) + ρ(π/2 + asin ρ))/(2π).  Flipping one
// character's states turns ρ into −ρ.
TEST(ExactLikelihood, TwoLiabilitiesOnACherryInClosedForm) {
  PlainTree cherry{{-1, 0, 0}, {0, 0.8, 0.45}, {-1, 0, 1}};
  for (double rho : {-0.9, -0.4, 0.0, 0.3, 0.85})
    for (bool flip : {false, true}) {
      exact::TipData d = binary_only({{1, flip ? 0 : 1}, {0, flip ? 1 : 0}});
      Matrix m = square({{1.0, rho}, {rho, 1.0}});
      double r = flip ? -rho : rho;
      double want = std::log(1.25 * (std::sqrt(1.0 - r * r) + r * (kPi / 2 + std::asin(r))) /
                             (2.0 * kPi));
      EXPECT_NEAR(exact::exact_loglik(d, cherry, m), want, 1e-9) << rho << " " << flip;
    }
}

// Uncorrelated liabilities (and no continuous characters) factor into two
// one-dimensional problems, which checks the two-dimensional grid with
// unknown states mixed in.
TEST(ExactLikelihood, IndependentLiabilitiesFactor) {
  std::mt19937 gen(41);
  testtree::Shape shape;
  shape.shortest = 0.2;
  shape.three_way = 0.3;
  PlainTree tree = testtree::random_tree(6, gen, shape);
  // Binary characters, and a character of three states beside a binary one
  // (the rectangles of the two-dimensional grid).
  struct Case {
    std::vector<std::vector<int>> both;
    std::vector<double> cuts;
  };
  for (const Case& cs : {Case{{{1, 0}, {0, -1}, {-1, 1}, {1, 1}, {0, 0}, {1, -1}}, {}},
                         Case{{{2, 0}, {0, -1}, {1, 1}, {-1, 1}, {2, 0}, {1, -1}}, {0.0, 0.6}}}) {
    std::vector<std::vector<int>> first, second;
    for (const auto& s : cs.both) first.push_back({s[0]}), second.push_back({s[1]});
    exact::TipData joint = binary_only(cs.both), one = binary_only(first);
    joint.thresholds = {cs.cuts, {}};
    one.thresholds = {cs.cuts};
    double together = exact::exact_loglik(joint, tree, Matrix::identity(2));
    double parts = exact::exact_loglik(one, tree, Matrix::identity(1)) +
                   exact::exact_loglik(binary_only(second), tree, Matrix::identity(1));
    EXPECT_NEAR(together, parts, 1e-9) << cs.cuts.size();
  }
}

// A finer and wider grid changes nothing at the oracle's accuracy.
TEST(ExactLikelihood, GridRefinementChangesNothing) {
  std::mt19937 gen(43);
  testtree::Shape shape;
  shape.shortest = 0.15;
  shape.three_way = 0.25;
  struct Case {
    std::size_t n, c1, c2;
    bool three;  // the first discrete character has three states
  };
  for (Case cs : {Case{8, 2, 1, false}, Case{7, 0, 2, false}, Case{6, 1, 2, false},
                  Case{5, 2, 2, false}, Case{7, 1, 1, true}, Case{6, 0, 2, true}}) {
    PlainTree tree = testtree::random_tree(cs.n, gen, shape);
    exact::TipData d;
    d.continuous = testtree::random_data(cs.n, cs.c1, gen);
    d.binary.assign(cs.n, std::vector<int>(cs.c2, 0));
    for (std::size_t i = 0; i < cs.n; i++)
      for (std::size_t j = 0; j < cs.c2; j++) d.binary[i][j] = (int)((i + 2 * j) % 3) - 1;
    for (std::size_t j = 0; j < cs.c2; j++) d.binary[j][j] = 1, d.binary[cs.n - 1 - j][j] = 0;
    if (cs.three) {
      d.thresholds = {{0.0, 0.55}};
      d.binary[2][0] = 2;
      d.binary[3][0] = 2;
    }
    // A random covariance scaled to unit liability variances.
    std::size_t c = cs.c1 + cs.c2;
    Matrix raw = testtree::random_spd(c, gen), m(c, c);
    std::vector<double> scale(c, 1.0);
    for (std::size_t i = cs.c1; i < c; i++) scale[i] = 1.0 / std::sqrt(raw(i, i));
    for (std::size_t i = 0; i < c; i++)
      for (std::size_t j = 0; j < c; j++) m(i, j) = scale[i] * raw(i, j) * scale[j];
    exact::GridOptions fine;
    fine.fineness = 1.7;
    fine.reach = 15.0;
    EXPECT_NEAR(exact::exact_loglik(d, tree, m), exact::exact_loglik(d, tree, m, fine), 1e-9)
        << cs.n << " " << cs.c1 << " " << cs.c2 << " " << cs.three;
  }
}

TEST(ExactLikelihood, Refusals) {
  PlainTree tree = three_tips(false);
  Matrix one = Matrix::identity(1);
  // A character showing one state (unknowns do not count as a state).
  EXPECT_THROW(exact::exact_loglik(binary_only({{1}, {1}, {-1}}), tree, one),
               std::invalid_argument);
  // A binary state at the end of a zero-length branch.
  PlainTree zero{{-1, 0, 0, 0}, {0, 0.0, 0.9, 0.3}, {-1, 0, 1, 2}};
  EXPECT_THROW(exact::exact_loglik(binary_only({{1}, {0}, {1}}), zero, one),
               std::invalid_argument);
  EXPECT_NO_THROW(exact::exact_loglik(binary_only({{-1}, {0}, {1}}), zero, one));
  // Three binary characters.
  EXPECT_THROW(exact::exact_loglik(binary_only({{1, 1, 1}, {0, 0, 0}, {1, 0, 1}}), tree,
                                   Matrix::identity(3)),
               std::invalid_argument);
}

// With continuous characters only, the maximiser must find the closed-form
// estimates of both models.
TEST(MaximiseExact, FindsTheClosedFormEstimates) {
  std::mt19937 gen(47);
  PlainTree tree = testtree::random_tree(7, gen);
  exact::TipData d;
  d.continuous = testtree::random_data(7, 2, gen);
  Matrix s1 = exact::gls_covariance(tree, d.continuous);
  for (const std::vector<int>& set : {std::vector<int>{}, std::vector<int>{0, 1}}) {
    exact::Fit fit = exact::maximise_exact(d, tree, 2, 0, set);
    Matrix want = set.empty() ? s1 : ondrel::math::block_diagonal(s1, set);
    for (std::size_t i = 0; i < 2; i++)
      for (std::size_t j = 0; j < 2; j++)
        EXPECT_NEAR(fit.m(i, j), want(i, j), 1e-5 * std::sqrt(want(i, i) * want(j, j)));
    EXPECT_NEAR(fit.loglik, exact::gls_loglik(tree, d.continuous, want), 1e-9);
  }
}

// With liabilities: flipping a binary character's states negates its
// correlations at the maximum; the fit is stationary in every correlation;
// the constrained maximum is lower.
TEST(MaximiseExact, LiabilityCorrelationsAtTheMaximum) {
  PlainTree tree{{-1, 0, 1, 1, 0, 4, 4}, {0, 0.4, 0.6, 0.3, 0.5, 0.7, 0.8}, {-1, -1, 0, 1, -1, 2, 3}};
  exact::TipData d;
  d.continuous = Matrix(4, 1);
  double x[4] = {1.2, 0.7, -0.5, -0.9};
  for (std::size_t i = 0; i < 4; i++) d.continuous(i, 0) = x[i];
  d.binary = {{1}, {1}, {0}, {1}};
  exact::Fit fit = exact::maximise_exact(d, tree, 1, 1);
  exact::TipData flipped = d;
  for (auto& s : flipped.binary) s[0] = 1 - s[0];
  exact::Fit other = exact::maximise_exact(flipped, tree, 1, 1);
  double r = fit.m(0, 1) / std::sqrt(fit.m(0, 0));
  EXPECT_GT(r, 0.2);
  EXPECT_NEAR(other.m(0, 1) / std::sqrt(other.m(0, 0)), -r, 1e-4);
  EXPECT_NEAR(other.m(0, 0), fit.m(0, 0), 1e-4 * fit.m(0, 0));
  EXPECT_NEAR(other.loglik, fit.loglik, 1e-8);
  EXPECT_EQ(fit.m(1, 1), 1.0);
  // Stationary in the correlation, the continuous variance held.
  auto at = [&](double rr) {
    Matrix m = fit.m;
    m(0, 1) = m(1, 0) = rr * std::sqrt(m(0, 0));
    return exact::exact_loglik(d, tree, m);
  };
  double h = 1e-3;
  EXPECT_NEAR((at(r + h) - at(r - h)) / (2 * h), 0.0, 1e-3);
  exact::Fit constrained = exact::maximise_exact(d, tree, 1, 1, {0, 1});
  EXPECT_EQ(constrained.m(0, 1), 0.0);
  EXPECT_LT(constrained.loglik, fit.loglik);
}
