// The pruning of values with gaps against what is known exactly: with
// every value shown, the contrasts (their log-likelihood and their sum);
// with gaps, the same likelihood computed on the observed cells alone by
// generalised least squares, its gradient (which checks the expected
// statistic through Fisher's identity), and the conditional distribution of
// the missing cells given the observed ones (which the draws must follow).
#include "ondrel/math/partial_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ondrel/math/partial_fit.h"
#include "support/exact_likelihood.h"
#include "support/random_tree.h"

namespace {

using ondrel::Matrix;
using ondrel::math::PartialData;
using ondrel::math::PlainTree;

// A random positive-definite c by c matrix.
Matrix random_covariance(std::size_t c, std::mt19937& gen) {
  std::normal_distribution<double> z(0.0, 1.0);
  Matrix a(c, c);
  for (std::size_t i = 0; i < c; i++)
    for (std::size_t j = 0; j < c; j++) a(i, j) = z(gen);
  return a * ondrel::transpose(a) + 0.5 * Matrix::identity(c);
}

// Every cell missing with probability `share`, but every character keeps
// two values.
std::vector<std::vector<int>> random_gaps(std::size_t n, std::size_t c, double share,
                                          std::mt19937& gen) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<int>> gaps(n, std::vector<int>(c, 0));
  for (std::size_t r = 2; r < n; r++)
    for (std::size_t i = 0; i < c; i++) gaps[r][i] = u(gen) < share ? 1 : 0;
  return gaps;
}

std::vector<unsigned char> shown(const std::vector<std::vector<int>>& gaps, std::size_t c) {
  std::vector<unsigned char> known;
  for (const auto& row : gaps)
    for (std::size_t i = 0; i < c; i++) known.push_back(row.empty() || row[i] == 0 ? 1 : 0);
  return known;
}

struct Shape {
  const char* name;
  std::size_t tips, chars;
  testtree::Shape tree;
  double share;
};

const Shape kShapes[] = {
    {"two tips", 2, 1, {}, 0.0},
    {"bifurcating", 9, 3, {}, 0.3},
    {"forks of three", 12, 2, {0.05, 1.0, 0.5, 0.0}, 0.4},
    {"zero-length forks", 15, 3, {0.05, 1.0, 0.3, 0.3}, 0.25},
    {"many gaps", 20, 4, {}, 0.7},
};

TEST(PartialTree, EveryValueShownIsTheContrasts) {
  std::mt19937 gen(5);
  for (const Shape& sh : kShapes) {
    SCOPED_TRACE(sh.name);
    const PlainTree t = testtree::random_tree(sh.tips, gen, sh.tree);
    const Matrix x = testtree::random_data(sh.tips, sh.chars, gen);
    const Matrix m = random_covariance(sh.chars, gen);
    const PartialData d(t, std::vector<unsigned char>(sh.tips * sh.chars, 1), sh.chars);
    const ondrel::math::PartialModel::Moments mo = d.at(m).moments(x);
    const ondrel::math::Contrasts k = ondrel::math::independent_contrasts(t, x);
    const double want = ondrel::math::contrasts_loglik(k, m);
    EXPECT_NEAR(mo.loglik, want, 1e-9 * std::fabs(want));
    const Matrix u = ondrel::math::contrast_sum(k);
    for (std::size_t i = 0; i < sh.chars; i++)
      for (std::size_t j = 0; j < sh.chars; j++)
        EXPECT_NEAR(mo.tip_sums(i, j), u(i, j), 1e-9 * std::sqrt(u(i, i) * u(j, j))) << i << j;
  }
}

TEST(PartialTree, WithGapsItIsTheLikelihoodOfTheObservedCells) {
  std::mt19937 gen(7);
  for (const Shape& sh : kShapes) {
    SCOPED_TRACE(sh.name);
    for (int rep = 0; rep < 3; rep++) {
      const PlainTree t = testtree::random_tree(sh.tips, gen, sh.tree);
      const Matrix x = testtree::random_data(sh.tips, sh.chars, gen);
      const Matrix m = random_covariance(sh.chars, gen);
      const auto gaps = random_gaps(sh.tips, sh.chars, sh.share, gen);
      const PartialData d(t, shown(gaps, sh.chars), sh.chars);
      const double got = d.at(m).loglik(x);
      const double want = exact::gls_loglik_missing(t, x, gaps, m);
      EXPECT_NEAR(got, want, 1e-9 * std::fabs(want));
      // The score from the expected statistic is the gradient of log L.
      const auto entries = ondrel::math::free_entries(sh.chars, {});
      const std::vector<double> s = ondrel::math::partial_score(d, x, m, entries);
      for (std::size_t a = 0; a < entries.size(); a++) {
        const double h = 1e-6 * std::sqrt(m(entries[a].i, entries[a].i) * m(entries[a].j, entries[a].j));
        Matrix up = m, down = m;
        up(entries[a].i, entries[a].j) += h;
        down(entries[a].i, entries[a].j) -= h;
        if (entries[a].i != entries[a].j) {
          up(entries[a].j, entries[a].i) += h;
          down(entries[a].j, entries[a].i) -= h;
        }
        const double g = (exact::gls_loglik_missing(t, x, gaps, up) -
                          exact::gls_loglik_missing(t, x, gaps, down)) / (2 * h);
        EXPECT_NEAR(s[a], g, 1e-5 * (1.0 + std::fabs(g))) << "entry " << a;
      }
    }
  }
}

// A tip that shows nothing, or a character at one tip only, still has a
// likelihood; a character shown nowhere leaves the root undetermined.
TEST(PartialTree, GapsAtTheEdges) {
  std::mt19937 gen(11);
  const PlainTree t = testtree::random_tree(6, gen);
  const Matrix x = testtree::random_data(6, 2, gen);
  const Matrix m = random_covariance(2, gen);
  std::vector<std::vector<int>> gaps(6, std::vector<int>(2, 0));
  gaps[0] = {1, 1};
  gaps[1][1] = gaps[2][1] = gaps[3][1] = gaps[4][1] = 1;
  const PartialData d(t, shown(gaps, 2), 2);
  EXPECT_NEAR(d.at(m).loglik(x), exact::gls_loglik_missing(t, x, gaps, m), 1e-9);
  for (auto& row : gaps) row[1] = 1;
  const PartialData none(t, shown(gaps, 2), 2);
  EXPECT_THROW(none.at(m), std::domain_error);
}

// The draws of the missing cells follow their conditional distribution
// given the observed ones.
TEST(PartialTree, DrawsFollowTheMissingValuesGivenTheObserved) {
  std::mt19937 gen(13);
  const testtree::Shape shape{0.05, 1.0, 0.3, 0.2};
  const PlainTree t = testtree::random_tree(8, gen, shape);
  Matrix x = testtree::random_data(8, 2, gen);
  const Matrix m = random_covariance(2, gen);
  std::vector<std::vector<int>> gaps(8, std::vector<int>(2, 0));
  gaps[1][0] = gaps[4][1] = gaps[6][0] = gaps[6][1] = 1;
  const PartialData d(t, shown(gaps, 2), 2);
  const ondrel::math::PartialModel model = d.at(m);
  const exact::Conditional want = exact::missing_given_observed(t, x, gaps, m);
  const std::size_t q = want.mean.size();
  ASSERT_EQ(q, 4u);
  const std::size_t cells[4][2] = {{1, 0}, {4, 1}, {6, 0}, {6, 1}};
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> dev(model.deviates());
  const long draws = 40000;
  std::vector<double> sum(q, 0.0), sq(q * q, 0.0);
  for (long r = 0; r < draws; r++) {
    for (double& e : dev) e = z(gen);
    model.draw(x, dev.data());
    for (std::size_t a = 0; a < q; a++) {
      sum[a] += x(cells[a][0], cells[a][1]);
      for (std::size_t b = 0; b < q; b++)
        sq[a * q + b] += x(cells[a][0], cells[a][1]) * x(cells[b][0], cells[b][1]);
    }
  }
  for (std::size_t a = 0; a < q; a++) {
    const double sd = std::sqrt(want.covariance(a, a));
    EXPECT_NEAR(sum[a] / draws, want.mean[a], 5 * sd / std::sqrt((double)draws)) << a;
    for (std::size_t b = 0; b < q; b++) {
      const double cov = sq[a * q + b] / draws - (sum[a] / draws) * (sum[b] / draws);
      const double se = std::sqrt((want.covariance(a, a) * want.covariance(b, b) +
                                   want.covariance(a, b) * want.covariance(a, b)) / draws);
      EXPECT_NEAR(cov, want.covariance(a, b), 5 * se) << a << " " << b;
    }
  }
}

}  // namespace
