#include "ondrel/math/mle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ondrel/math/mle_helper.h"

using ondrel::Matrix;
using ondrel::mle::Param;
using ondrel::mle::Shape;
namespace mle = ondrel::mle;

namespace {

// Maximises Q by a shrinking lattice search: all 5^d points theta + k h e
// (k = -2..2 in every coordinate) are tried, the best becomes the centre,
// and h halves whenever the centre stays best.  Independent of the
// derivatives the M-step uses.
std::vector<double> brute_force(const Matrix& s, double b, const Shape& shape) {
  std::vector<Param> params = mle::free_parameters(shape);
  std::size_t d = params.size();
  std::vector<double> centre(d, 0.0);
  for (std::size_t a = 0; a < d; a++)
    if (params[a].i == params[a].j) centre[a] = 1.0;
  auto q = [&](const std::vector<double>& t) {
    return mle::q_value(mle::matrix_of(t, params, shape), s, b);
  };
  double best = q(centre);
  double h = 0.25;
  std::size_t points = 1;
  for (std::size_t a = 0; a < d; a++) points *= 5;
  while (h > 1e-10) {
    std::vector<double> winner = centre;
    for (std::size_t code = 0; code < points; code++) {
      std::vector<double> t = centre;
      std::size_t c = code;
      for (std::size_t a = 0; a < d; a++, c /= 5) t[a] += (static_cast<double>(c % 5) - 2.0) * h;
      double v = q(t);
      if (v > best) {
        best = v;
        winner = t;
      }
    }
    if (winner == centre) h *= 0.5;
    centre = winner;
  }
  return centre;
}

struct MStepCase {
  int c1, c2;
  std::vector<int> groups;
  double b;
  unsigned seed;
};

}  // namespace

// The maximiser under unit liability variances (and the mask) against a
// derivative-free search of Q itself.
TEST(ConstrainedMStep, MatchesBruteForceMaximum) {
  MStepCase cases[] = {
      {1, 1, {}, 7.0, 1},        {0, 2, {}, 5.0, 2},        {1, 2, {}, 9.0, 3},
      {2, 1, {}, 6.0, 4},        {0, 3, {}, 8.0, 5},        {1, 2, {0, 1, 1}, 7.0, 6},
      {1, 2, {0, 0, 1}, 7.0, 7}, {2, 1, {0, 1, 0}, 6.0, 8},
  };
  for (const auto& c : cases) {
    Shape shape{c.c1, c.c2, c.groups};
    mletest::Draws draws(c.seed);
    // Fewer sweeps' worth of increments than branches keeps S far from a
    // multiple of a unit-diagonal matrix, so the constraint matters.
    Matrix s = mletest::scatter(shape.p(), static_cast<int>(c.b), draws, 0.3);
    mle::MStep got = mle::constrained_mstep(s, c.b, c.c1, c.c2, Matrix(), c.groups);
    ASSERT_TRUE(got.converged) << "seed " << c.seed;
    std::vector<Param> params = mle::free_parameters(shape);
    std::vector<double> want = brute_force(s, c.b, shape);
    std::vector<double> theta = mle::theta_of(got.r, params);
    for (std::size_t a = 0; a < params.size(); a++)
      EXPECT_NEAR(theta[a], want[a], 1e-6)
          << "seed " << c.seed << " entry " << params[a].i << "," << params[a].j;
    EXPECT_GE(got.q,
              mle::q_value(mle::matrix_of(want, params, shape), s, c.b) - 1e-12 * std::fabs(got.q));
    // The fixed entries are exact.
    for (std::size_t i = 0; i < shape.p(); i++) {
      if (shape.liability(i)) {
        EXPECT_EQ(got.r(i, i), 1.0);
      }
      for (std::size_t j = 0; j < shape.p(); j++)
        if (shape.masked(i, j)) {
          EXPECT_EQ(got.r(i, j), 0.0);
        }
    }
  }
}

// With no liability the maximum is S / B itself (masked: its diagonal
// blocks), to the last bit.
TEST(ConstrainedMStep, ContinuousOnlyIsScatterOverCount) {
  struct Case {
    std::size_t p;
    std::vector<int> groups;
  } cases[] = {{3, {}}, {4, {0, 1, 0, 1}}, {1, {}}};
  mletest::Draws draws(11);
  for (const auto& c : cases) {
    Matrix s = mletest::scatter(c.p, 9, draws);
    double b = 9.0;
    mle::MStep got = mle::constrained_mstep(s, b, static_cast<int>(c.p), 0, Matrix(), c.groups);
    EXPECT_TRUE(got.converged);
    EXPECT_EQ(got.iterations, 0);
    for (std::size_t i = 0; i < c.p; i++)
      for (std::size_t j = 0; j < c.p; j++) {
        bool zero = !c.groups.empty() && c.groups[i] != c.groups[j];
        EXPECT_EQ(got.r(i, j), zero ? 0.0 : s(i, j) / b) << i << "," << j;
      }
  }
}

// The answer does not depend on where the search starts, even from a start
// that is not positive definite or has the wrong liability scale.
TEST(ConstrainedMStep, StartDoesNotChangeTheMaximum) {
  mletest::Draws draws(21);
  Matrix s = mletest::scatter(3, 6, draws, 0.2);
  mle::MStep ref = mle::constrained_mstep(s, 6.0, 1, 2);
  ASSERT_TRUE(ref.converged);
  Matrix starts[] = {
      Matrix::identity(3),
      Matrix{{5.0, 0.9, -0.9}, {0.9, 4.0, 1.5}, {-0.9, 1.5, 9.0}},  // liability variances not 1
      Matrix{{1.0, 2.0, 2.0}, {2.0, 1.0, 2.0}, {2.0, 2.0, 1.0}},    // not positive definite
      Matrix{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
  };
  for (const Matrix& start : starts) {
    mle::MStep got = mle::constrained_mstep(s, 6.0, 1, 2, start);
    EXPECT_TRUE(got.converged);
    for (std::size_t i = 0; i < 3; i++)
      for (std::size_t j = 0; j < 3; j++) EXPECT_NEAR(got.r(i, j), ref.r(i, j), 1e-11);
  }
}

TEST(ConstrainedMStep, RejectsInconsistentInput) {
  Matrix s = Matrix::identity(2);
  EXPECT_THROW(mle::constrained_mstep(s, 3.0, 1, 2), std::invalid_argument);
  EXPECT_THROW(mle::constrained_mstep(s, 0.0, 1, 1), std::invalid_argument);
  EXPECT_THROW(mle::constrained_mstep(s, 3.0, 1, 1, Matrix(), {0}), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Sweep accumulator.

TEST(SweepMoments, MeanCovarianceAndBatchMeans) {
  // (sweeps seen, complete batches, sweeps per batch)
  struct Case {
    long n, batches, size;
  } cases[] = {{1, 1, 1}, {31, 31, 1}, {100, 50, 2}, {200, 50, 4}, {64, 32, 2}};
  for (const auto& c : cases) {
    mletest::Draws draws(5);
    mle::SweepMoments acc(2);
    std::vector<std::vector<double>> xs;
    double ar = 0.0;
    for (long t = 0; t < c.n; t++) {
      ar = 0.7 * ar + draws.normal();
      std::vector<double> x = {2.0 + ar, 0.5 * ar + draws.normal(), 1.0 + draws.normal()};
      acc.add(x);
      xs.push_back(x);
    }
    ASSERT_EQ(acc.count(), c.n);
    EXPECT_EQ(acc.batches(), c.batches) << c.n;
    EXPECT_EQ(acc.batch_size(), c.size) << c.n;
    std::vector<double> mean(3, 0.0);
    for (const auto& x : xs)
      for (int a = 0; a < 3; a++) mean[a] += x[a] / static_cast<double>(c.n);
    Matrix m = acc.mean();
    EXPECT_NEAR(m(0, 0), mean[0], 1e-12);
    EXPECT_NEAR(m(1, 0), mean[1], 1e-12);
    EXPECT_NEAR(m(0, 1), mean[1], 1e-12);
    EXPECT_NEAR(m(1, 1), mean[2], 1e-12);
    Matrix cov = acc.covariance();
    Matrix bm = acc.mean_covariance();
    if (c.n < 2) {
      EXPECT_TRUE(std::isnan(cov(0, 0)));
      EXPECT_TRUE(std::isnan(bm(0, 0)));
      continue;
    }
    // Batch means of the complete batches, from the raw sweeps.
    std::vector<std::vector<double>> means(c.batches, std::vector<double>(3, 0.0));
    for (long k = 0; k < c.batches; k++)
      for (long t = k * c.size; t < (k + 1) * c.size; t++)
        for (int a = 0; a < 3; a++) means[k][a] += xs[t][a] / static_cast<double>(c.size);
    std::vector<double> grand(3, 0.0);
    for (const auto& mk : means)
      for (int a = 0; a < 3; a++) grand[a] += mk[a] / static_cast<double>(c.batches);
    for (int a = 0; a < 3; a++)
      for (int d = 0; d < 3; d++) {
        double sc = 0.0, sb = 0.0;
        for (const auto& x : xs) sc += (x[a] - mean[a]) * (x[d] - mean[d]);
        for (const auto& mk : means) sb += (mk[a] - grand[a]) * (mk[d] - grand[d]);
        EXPECT_NEAR(cov(a, d), sc / static_cast<double>(c.n - 1), 1e-12);
        double want = static_cast<double>(c.size) / static_cast<double>(c.n) * sb /
                      static_cast<double>(c.batches - 1);
        EXPECT_NEAR(bm(a, d), want, 1e-12) << c.n;
      }
    EXPECT_NEAR(acc.mean_se()[0], std::sqrt(bm(0, 0)), 1e-15);
  }
}

// Each complete batch's mean and its spread about the mean of all sweeps,
// against the raw sweeps (offset far from 0, as the statistics of large
// trees are, to show the sums keep their digits); and the informations of
// groups of batches: their mean is Louis' information with the covariance
// about the mean of the sweeps they hold, when the groups hold every sweep.
TEST(SweepMoments, BatchSpreadsAndGroupInformations) {
  mletest::Draws draws(9);
  mle::SweepMoments acc(2, true);
  std::vector<std::vector<double>> xs;
  double ar = 0.0;
  const long n = 256;  // 32 batches of 8
  for (long t = 0; t < n; t++) {
    ar = 0.6 * ar + draws.normal();
    std::vector<double> x = {3000.0 + ar, 10.0 + 0.5 * ar + draws.normal(), 2000.0 + draws.normal()};
    acc.add(x);
    xs.push_back(x);
  }
  ASSERT_EQ(acc.batches(), 32);
  ASSERT_EQ(acc.batch_size(), 8);
  std::vector<double> mean(3, 0.0);
  for (const auto& x : xs)
    for (int a = 0; a < 3; a++) mean[a] += x[a] / static_cast<double>(n);
  Matrix all(3);  // (1/n) sum (x - mean)(x - mean)^T
  for (long k = 0; k < 32; k++) {
    const Matrix bm = acc.batch_mean(static_cast<std::size_t>(k));
    const Matrix bs = acc.batch_spread(static_cast<std::size_t>(k));
    for (int a = 0; a < 3; a++) {
      double m = 0.0;
      for (long t = 8 * k; t < 8 * k + 8; t++) m += xs[t][a] / 8.0;
      EXPECT_NEAR(mle::lower_of(bm)[a], m, 1e-9);
      for (int d = 0; d < 3; d++) {
        double sum = 0.0;
        for (long t = 8 * k; t < 8 * k + 8; t++) sum += (xs[t][a] - mean[a]) * (xs[t][d] - mean[d]);
        EXPECT_NEAR(bs(a, d), sum / 8.0, 1e-6) << k << " " << a << " " << d;
        all(a, d) += sum / static_cast<double>(n);
      }
    }
  }
  EXPECT_TRUE(std::isnan(mle::SweepMoments(2).batch_spread(0)(0, 0)));

  const Matrix r{{1.5, 0.3}, {0.3, 1.0}};
  const mle::Shape shape{1, 1, {}};
  const std::vector<mle::Param> params = mle::free_parameters(shape);
  const double b = 2000.0;
  const std::vector<Matrix> groups = mle::group_informations(r, b, params, acc, 16);
  ASSERT_EQ(groups.size(), 16u);
  const Matrix want = mle::louis_information(r, acc.mean(), all, b, params);
  Matrix got(params.size());
  for (const Matrix& g : groups) got = got + (1.0 / 16.0) * g;
  for (std::size_t a = 0; a < params.size(); a++)
    for (std::size_t c = 0; c < params.size(); c++)
      EXPECT_NEAR(got(a, c), want(a, c), 1e-6 * std::fabs(want(0, 0)));
  // Too few batches for two groups: none.
  mle::SweepMoments one(2, true);
  one.add(xs[0]);
  EXPECT_TRUE(mle::group_informations(r, b, params, one, 16).empty());
}

// ---------------------------------------------------------------------------
// Louis' information.

namespace {

// Wishart(m, R) covariance of the lower-triangle entries:
// Cov(W_kl, W_uv) = m (R_ku R_lv + R_kv R_lu).
Matrix wishart_covariance(const Matrix& r, double m) {
  std::size_t p = r.n();
  Matrix c(mle::tri_size(p));
  for (std::size_t k = 0; k < p; k++)
    for (std::size_t l = 0; l <= k; l++)
      for (std::size_t u = 0; u < p; u++)
        for (std::size_t v = 0; v <= u; v++)
          c(mle::tri_index(k, l), mle::tri_index(u, v)) =
              m * (r(k, u) * r(l, v) + r(k, v) * r(l, u));
  return c;
}

Matrix unit_liability_r(const Matrix& a, const Shape& shape) {
  Matrix r = a;
  std::vector<double> sc(shape.p(), 1.0);
  for (std::size_t i = 0; i < shape.p(); i++)
    if (shape.liability(i)) sc[i] = 1.0 / std::sqrt(a(i, i));
  for (std::size_t i = 0; i < shape.p(); i++)
    for (std::size_t j = 0; j < shape.p(); j++)
      r(i, j) = shape.masked(i, j) ? 0.0 : a(i, j) * sc[i] * sc[j];
  return r;
}

}  // namespace

// Continuous characters with every tip observed and m latent node vectors:
// given the tips S = S_min + Wishart(m, R), and at the fixed point
// E[S] = B R Louis' information is ((B - m) / 2) tr(P E_a P E_b), with
// B - m = n - 1.  The same holds for any sub-parameterisation (fixed unit
// variances, masked covariances), as a sub-block.
TEST(LouisInformation, EqualsContrastInformationForWishartLatentPart) {
  struct Case {
    int c1, c2;
    std::vector<int> groups;
    double tips, latent, branches;
  } cases[] = {
      {3, 0, {}, 6, 5, 10},  // rooted bifurcating: B = 2n - 2, m = n - 1
      {2, 0, {}, 7, 5, 11},  // unrooted bifurcating: B = 2n - 3, m = n - 2
      {1, 2, {}, 5, 2, 6},   // multifurcating
      {2, 2, {0, 1, 0, 1}, 8, 7, 14},
  };
  mletest::Draws draws(31);
  for (const auto& c : cases) {
    Shape shape{c.c1, c.c2, c.groups};
    Matrix r = unit_liability_r(mletest::scatter(shape.p(), 6, draws, 0.5), shape);
    auto params = mle::free_parameters(shape);
    Matrix mean = c.branches * r;
    Matrix got =
        mle::louis_information(r, mean, wishart_covariance(r, c.latent), c.branches, params);
    Matrix want = mle::expected_information(r, c.tips - 1.0, params);
    double scale = 0.0;
    for (double x : want.values()) scale = std::fmax(scale, std::fabs(x));
    for (std::size_t a = 0; a < params.size(); a++)
      for (std::size_t b = 0; b < params.size(); b++)
        EXPECT_NEAR(got(a, b), want(a, b), 1e-12 * scale) << a << "," << b;
  }
}

namespace {

// A small Gaussian model whose observed log-likelihood is known in closed
// form: a tree of 8 nodes (root 0), 2 characters, some tips missing the
// second one.  Every unobserved value (the internal nodes, the missing
// entries) is latent; the complete-data density is exp(-1/2 z^T (L x P) z)
// with L the tree's Laplacian weighted by 1/v, so the latent values given
// the observed ones are N(-Luu^-1 Luo o, Luu^-1) and
//   log L_obs(R) = -(B/2) log|R| - 1/2 log|Luu| - 1/2 o^T (Loo - Lou Luu^-1 Luo) o
// up to a constant.
struct GaussTree {
  static constexpr std::size_t kNodes = 8, kP = 2;
  std::vector<int> parent = {-1, 0, 0, 1, 1, 2, 2, 0};
  std::vector<double> length = {0, 0.4, 0.9, 0.7, 0.3, 1.1, 0.5, 1.3};
  // Tip values; NaN where the entry is missing.
  std::vector<std::vector<double>> value;
  std::vector<std::size_t> obs, lat;  // indices into z = node * kP + char
  std::vector<double> o;

  GaussTree() {
    double nan = std::nan("");
    value.assign(kNodes, {nan, nan});
    value[3] = {0.8, 1.9};
    value[4] = {1.4, nan};
    value[5] = {-0.6, -1.1};
    value[6] = {0.3, nan};
    value[7] = {-1.2, 0.4};
    for (std::size_t n = 0; n < kNodes; n++)
      for (std::size_t c = 0; c < kP; c++) {
        std::size_t z = n * kP + c;
        if (std::isnan(value[n][c])) {
          lat.push_back(z);
        } else {
          obs.push_back(z);
          o.push_back(value[n][c]);
        }
      }
  }
  double branches() const { return static_cast<double>(kNodes - 1); }

  // L (x) P on the whole of z.
  Matrix precision(const Matrix& r) const {
    Matrix l;
    ondrel::cholesky(r, l, ondrel::Definite::well_clear);
    Matrix pm = ondrel::inverse_from_cholesky(l);
    Matrix lam(kNodes * kP);
    for (std::size_t n = 1; n < kNodes; n++) {
      std::size_t a = n, b = static_cast<std::size_t>(parent[n]);
      double w = 1.0 / length[n];
      for (std::size_t c = 0; c < kP; c++)
        for (std::size_t d = 0; d < kP; d++) {
          double x = w * pm(c, d);
          lam(a * kP + c, a * kP + d) += x;
          lam(b * kP + c, b * kP + d) += x;
          lam(a * kP + c, b * kP + d) -= x;
          lam(b * kP + c, a * kP + d) -= x;
        }
    }
    return lam;
  }

  Matrix block(const Matrix& m, const std::vector<std::size_t>& rows) const {
    Matrix out(rows.size());
    for (std::size_t i = 0; i < rows.size(); i++)
      for (std::size_t j = 0; j < rows.size(); j++) out(i, j) = m(rows[i], rows[j]);
    return out;
  }

  // Luo o, as a vector over the latent entries.
  std::vector<double> cross(const Matrix& lam) const {
    std::vector<double> v(lat.size(), 0.0);
    for (std::size_t i = 0; i < lat.size(); i++)
      for (std::size_t j = 0; j < obs.size(); j++) v[i] += lam(lat[i], obs[j]) * o[j];
    return v;
  }

  double loglik(const Matrix& r) const {
    Matrix lr;
    if (!ondrel::cholesky(r, lr, ondrel::Definite::well_clear)) return -1e300;
    Matrix lam = precision(r);
    Matrix luu = block(lam, lat), lu;
    ondrel::cholesky(luu, lu, ondrel::Definite::well_clear);
    std::vector<double> h = cross(lam);
    std::vector<double> x = ondrel::solve_from_cholesky(lu, h);
    double quad = 0.0;
    for (std::size_t i = 0; i < obs.size(); i++)
      for (std::size_t j = 0; j < obs.size(); j++) quad += o[i] * lam(obs[i], obs[j]) * o[j];
    for (std::size_t i = 0; i < lat.size(); i++) quad -= h[i] * x[i];
    return -0.5 * branches() * ondrel::logdet_from_cholesky(lr) - 0.5 * ondrel::logdet_from_cholesky(lu) -
           0.5 * quad;
  }

  // Exact conditional mean of S and covariance of its lower-triangle
  // entries, by the moments of products of Gaussians.
  void moments(const Matrix& r, Matrix& mean_s, Matrix& cov_s) const {
    Matrix lam = precision(r);
    Matrix luu = block(lam, lat), lu;
    ondrel::cholesky(luu, lu, ondrel::Definite::well_clear);
    Matrix sig = ondrel::inverse_from_cholesky(lu);
    std::vector<double> mu = ondrel::solve_from_cholesky(lu, cross(lam));
    std::size_t nz = kNodes * kP;
    std::vector<double> m(nz, 0.0);
    Matrix cz(nz);
    for (std::size_t j = 0; j < obs.size(); j++) m[obs[j]] = o[j];
    for (std::size_t i = 0; i < lat.size(); i++) {
      m[lat[i]] = -mu[i];
      for (std::size_t j = 0; j < lat.size(); j++) cz(lat[i], lat[j]) = sig(i, j);
    }
    // X_(branch, char) = (z_child - z_parent) / sqrt(v): means and covariances.
    std::size_t nx = (kNodes - 1) * kP;
    std::vector<double> mx(nx);
    Matrix cx(nx);
    auto at = [](std::size_t n, std::size_t c) { return n * kP + c; };
    for (std::size_t n = 1; n < kNodes; n++)
      for (std::size_t c = 0; c < kP; c++) {
        std::size_t x = (n - 1) * kP + c, pa = static_cast<std::size_t>(parent[n]);
        mx[x] = (m[at(n, c)] - m[at(pa, c)]) / std::sqrt(length[n]);
        for (std::size_t n2 = 1; n2 < kNodes; n2++)
          for (std::size_t c2 = 0; c2 < kP; c2++) {
            std::size_t y = (n2 - 1) * kP + c2, pb = static_cast<std::size_t>(parent[n2]);
            cx(x, y) = (cz(at(n, c), at(n2, c2)) - cz(at(n, c), at(pb, c2)) -
                        cz(at(pa, c), at(n2, c2)) + cz(at(pa, c), at(pb, c2))) /
                       std::sqrt(length[n] * length[n2]);
          }
      }
    mean_s = Matrix(kP);
    cov_s = Matrix(mle::tri_size(kP));
    for (std::size_t k = 0; k < kP; k++)
      for (std::size_t l = 0; l < kP; l++)
        for (std::size_t b = 0; b + 1 < kNodes; b++) {
          std::size_t x1 = b * kP + k, x2 = b * kP + l;
          mean_s(k, l) += mx[x1] * mx[x2] + cx(x1, x2);
        }
    for (std::size_t k = 0; k < kP; k++)
      for (std::size_t l = 0; l <= k; l++)
        for (std::size_t u = 0; u < kP; u++)
          for (std::size_t v = 0; v <= u; v++) {
            double s = 0.0;
            for (std::size_t b = 0; b + 1 < kNodes; b++)
              for (std::size_t b2 = 0; b2 + 1 < kNodes; b2++) {
                std::size_t i1 = b * kP + k, i2 = b * kP + l, i3 = b2 * kP + u, i4 = b2 * kP + v;
                s += cx(i1, i3) * cx(i2, i4) + cx(i1, i4) * cx(i2, i3) +
                     mx[i1] * mx[i3] * cx(i2, i4) + mx[i1] * mx[i4] * cx(i2, i3) +
                     mx[i2] * mx[i3] * cx(i1, i4) + mx[i2] * mx[i4] * cx(i1, i3);
              }
            cov_s(mle::tri_index(k, l), mle::tri_index(u, v)) = s;
          }
  }
};

}  // namespace

// Louis' information with the exact conditional moments of S equals minus
// the second derivative of the exact observed log-likelihood, at any R and
// in any parameterisation: all entries free, the second variance fixed at 1
// (the liability convention), the covariance masked.
TEST(LouisInformation, EqualsCurvatureOfObservedLikelihood) {
  struct Case {
    int c1, c2;
    std::vector<int> groups;
    Matrix r;
  } cases[] = {
      {2, 0, {}, Matrix{{1.3, 0.5}, {0.5, 0.8}}},
      {1, 1, {}, Matrix{{0.7, -0.4}, {-0.4, 1.0}}},
      {2, 0, {0, 1}, Matrix{{0.9, 0.0}, {0.0, 1.6}}},
  };
  GaussTree tree;
  for (const auto& c : cases) {
    Shape shape{c.c1, c.c2, c.groups};
    auto params = mle::free_parameters(shape);
    std::vector<double> theta = mle::theta_of(c.r, params);
    auto f = [&](const std::vector<double>& t) {
      return tree.loglik(mle::matrix_of(t, params, shape));
    };
    Matrix mean_s, cov_s;
    tree.moments(c.r, mean_s, cov_s);
    Matrix got = mle::louis_information(c.r, mean_s, cov_s, tree.branches(), params);
    for (std::size_t a = 0; a < params.size(); a++)
      for (std::size_t b = 0; b < params.size(); b++) {
        auto shifted = [&](double da, double db) {
          std::vector<double> t = theta;
          t[a] += da;
          t[b] += db;
          return f(t);
        };
        auto central = [&](double h) {
          return (shifted(h, h) - shifted(h, -h) - shifted(-h, h) + shifted(-h, -h)) / (4 * h * h);
        };
        // Richardson's extrapolation cancels the h^2 term of the error.
        double d2 = (4.0 * central(1e-3) - central(2e-3)) / 3.0;
        EXPECT_NEAR(got(a, b), -d2, 1e-7 * (1.0 + std::fabs(d2))) << "entry " << a << "," << b;
      }
  }
}

// ---------------------------------------------------------------------------
// Standard errors and intervals.

// Bivariate continuous characters at the fixed point with the Wishart
// latent part: the information is that of n - 1 independent increments,
// whose classical large-sample variances are known:
//   var(s_ii) = 2 R_ii^2 / (n-1), var(s_ij) = (R_ii R_jj + R_ij^2) / (n-1),
//   var(r) = (1 - rho^2)^2 / (n-1).
// With c2 = 0 the estimate is S_bar / B, so its Monte Carlo covariance is
// that of S_bar divided by B^2.
TEST(Estimates, ClassicalVariancesAndIntervals) {
  Matrix r{{2.0, 0.9}, {0.9, 0.5}};
  double n = 9, latent = 8, b = 16;
  Shape shape{2, 0, {}};
  Matrix mc{{0.04, 0.01, 0.002}, {0.01, 0.03, 0.001}, {0.002, 0.001, 0.02}};
  mle::Estimates e = mle::estimate(r, b, shape, b * r, wishart_covariance(r, latent), mc);
  ASSERT_TRUE(e.ok);
  ASSERT_EQ(e.entries.size(), 3u);
  const auto& v0 = e.entries[0];
  const auto& c10 = e.entries[1];
  const auto& v1 = e.entries[2];
  double dof = n - 1, rr = 0.9;  // the correlation: 0.9 / sqrt(2 * 0.5)
  EXPECT_NEAR(v0.se, std::sqrt(2.0 * 4.0 / dof), 1e-12);
  EXPECT_NEAR(v1.se, std::sqrt(2.0 * 0.25 / dof), 1e-12);
  EXPECT_NEAR(c10.se, std::sqrt((1.0 + 0.81) / dof), 1e-12);
  EXPECT_NEAR(c10.correlation, rr, 1e-15);
  EXPECT_NEAR(c10.correlation_se, (1 - rr * rr) / std::sqrt(dof), 1e-12);
  EXPECT_NEAR(c10.correlation_lo, std::tanh(std::atanh(rr) - mle::kZ975 / std::sqrt(dof)), 1e-12);
  EXPECT_NEAR(c10.correlation_hi, std::tanh(std::atanh(rr) + mle::kZ975 / std::sqrt(dof)), 1e-12);
  EXPECT_NEAR(v0.lo, 2.0 * std::exp(-mle::kZ975 * v0.se / 2.0), 1e-12);
  EXPECT_NEAR(v0.hi, 2.0 * std::exp(mle::kZ975 * v0.se / 2.0), 1e-12);
  EXPECT_NEAR(c10.lo, 0.9 - mle::kZ975 * c10.se, 1e-12);
  EXPECT_NEAR(c10.hi, 0.9 + mle::kZ975 * c10.se, 1e-12);
  for (std::size_t a = 0; a < 3; a++)
    for (std::size_t d = 0; d < 3; d++)
      EXPECT_NEAR(e.mc_covariance(a, d), mc(a, d) / (b * b), 1e-15);
  EXPECT_NEAR(v0.mc_se, std::sqrt(0.04) / b, 1e-15);
}

// Fixed entries carry no error; an information that is not positive
// definite (too much latent variance for the data) gives NaN errors.
TEST(Estimates, FixedEntriesAndIndefiniteInformation) {
  Shape shape{1, 2, {0, 0, 1}};
  Matrix r{{1.5, 0.6, 0.0}, {0.6, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  double b = 10;
  mle::Estimates good = mle::estimate(r, b, shape, b * r, wishart_covariance(r, 4), Matrix());
  ASSERT_TRUE(good.ok);
  for (const auto& x : good.entries) {
    bool fixed = (x.i == x.j && x.i >= 1) || (x.i == 2 && x.j < 2);
    EXPECT_EQ(x.free, !fixed) << x.i << "," << x.j;
    if (fixed) {
      EXPECT_EQ(x.se, 0.0);
      EXPECT_EQ(x.lo, x.value);
      EXPECT_EQ(x.hi, x.value);
    } else {
      EXPECT_GT(x.se, 0.0);
      EXPECT_TRUE(std::isnan(x.mc_se));  // no Monte Carlo covariance given
    }
  }
  EXPECT_EQ(good.entries[mle::tri_index(2, 0)].correlation, 0.0);
  mle::Estimates bad = mle::estimate(r, b, shape, b * r, wishart_covariance(r, 12), Matrix());
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(std::isnan(bad.entries[0].se));
  EXPECT_TRUE(std::isnan(bad.entries[1].correlation_se));
}
