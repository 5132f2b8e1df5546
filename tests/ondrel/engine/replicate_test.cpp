// The simulation of replicate data sets on a tree, against what is known
// exactly of Brownian motion from a fixed root: the normalised contrasts of
// the continuous characters are independent N(0, R); a tip at depth d has
// its liability N(root, d) (unit liability variance), so its state is '1'
// with probability Phi(root / sqrt(d)), and by Stein's identity
// E[(x - x_root) 1{liability > 0}] = d R_xl phi(root_l / sqrt(d)) / sqrt(d)
// for a continuous character x.
#include "ondrel/engine/replicate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ondrel/math/contrasts.h"
#include "support/cells.h"
#include "tests/ondrel/engine/fit_fixture.h"
#include "vornix/stream.h"

namespace {

using ondrel::Matrix;

double phi(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }
double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

TEST(Replicate, MomentsOfContrastsStatesAndTheirCrossTerms) {
  const std::vector<fitfix::Node> nodes = fitfix::six_species();
  // Two continuous characters and two liabilities; species 2 lacks the
  // state of the second discrete character.
  const fitfix::Case pattern =
      fitfix::make_case(nodes, std::vector<std::vector<double>>(6, {0.0, 0.0}),
                        {"01", "10", "1?", "00", "11", "01"}, 2, 2);
  const double rv[4][4] = {{2.0, 0.5, 0.6, -0.3},
                           {0.5, 0.5, -0.2, 0.1},
                           {0.6, -0.2, 1.0, 0.4},
                           {-0.3, 0.1, 0.4, 1.0}};
  Matrix r(4);
  for (long i = 0; i < 4; i++)
    for (long j = 0; j < 4; j++) r[i][j] = rv[i][j];
  const std::vector<double> root = {0.3, -1.0, 0.4, -0.2};

  ondrel::math::PlainTree plain;
  for (const fitfix::Node& v : nodes) {
    plain.parent.push_back(v.parent);
    plain.length.push_back(v.length);
    plain.row.push_back(v.species);
  }
  // Each species' depth (root to tip).
  std::vector<double> depth(6, 0.0), nodedepth(nodes.size(), 0.0);
  for (std::size_t k = 1; k < nodes.size(); k++) {
    nodedepth[k] = nodedepth[static_cast<std::size_t>(nodes[k].parent)] + nodes[k].length;
    if (nodes[k].species >= 0) depth[static_cast<std::size_t>(nodes[k].species)] = nodedepth[k];
  }

  const long k = 20000;
  vornix::Stream rng(11, 0);
  double uu[2][2] = {{0, 0}, {0, 0}};
  long contrasts = 0;
  std::vector<std::vector<long>> ones(6, std::vector<long>(2, 0));
  // Per species, continuous character and liability: the sum of
  // (x - x_root) 1{state '1'} and of its square.
  std::vector<double> cross(6 * 2 * 2, 0.0), cross2(6 * 2 * 2, 0.0);
  for (long rep = 0; rep < k; rep++) {
    const ondrel::Dataset d =
        ondrel::simulate_replicate(pattern.tree, r, root, pattern.data.view(), rng);
    const ondrel::DatasetView& v = d.view();
    ASSERT_EQ(v.species, 6);
    ondrel::Matrix x(6, 2);
    for (long s = 0; s < 6; s++) {
      for (long i = 0; i < 2; i++) x(s, i) = v.value(s, i);
      for (long l = 0; l < 2; l++) {
        const char st = support::state_symbol(v.cell(s, 2 + l));
        // The missing state stays missing, and only it.
        ASSERT_EQ(st == '?', s == 2 && l == 1);
        if (st != '1') continue;
        ones[s][l]++;
        for (long i = 0; i < 2; i++) {
          const double e = v.value(s, i) - root[i];
          cross[(s * 2 + i) * 2 + l] += e;
          cross2[(s * 2 + i) * 2 + l] += e * e;
        }
      }
    }
    const ondrel::math::Contrasts c = ondrel::math::independent_contrasts(plain, x);
    for (std::size_t a = 0; a < c.u.rows(); a++) {
      for (long i = 0; i < 2; i++)
        for (long j = 0; j < 2; j++) uu[i][j] += c.u(a, i) * c.u(a, j);
      contrasts++;
    }
  }
  ASSERT_EQ(contrasts, 5 * k);
  for (long i = 0; i < 2; i++)
    for (long j = 0; j < 2; j++) {
      const double sd = std::sqrt((r[i][i] * r[j][j] + r[i][j] * r[i][j]) / contrasts);
      EXPECT_NEAR(uu[i][j] / contrasts, r[i][j], 5 * sd) << i << " " << j;
    }
  for (long s = 0; s < 6; s++)
    for (long l = 0; l < 2; l++) {
      if (s == 2 && l == 1) continue;
      const double sd = std::sqrt(depth[s]);
      const double p = Phi(root[2 + l] / sd);
      EXPECT_NEAR(static_cast<double>(ones[s][l]) / k, p, 5 * std::sqrt(p * (1 - p) / k))
          << "species " << s << " liability " << l;
      for (long i = 0; i < 2; i++) {
        const double m = cross[(s * 2 + i) * 2 + l] / k;
        const double var = cross2[(s * 2 + i) * 2 + l] / k - m * m;
        const double expected = depth[s] * r[i][2 + l] * phi(root[2 + l] / sd) / sd;
        EXPECT_NEAR(m, expected, 5 * std::sqrt(var / k))
            << "species " << s << " character " << i << " liability " << l;
      }
    }
}

TEST(Replicate, ZeroLengthBranchesCarryNoChangeAndBadMatricesAreRefused) {
  // Two species on branches of length 0 below the root: both take the
  // root's values exactly.
  const std::vector<fitfix::Node> nodes = {{-1, 0.0, -1}, {0, 0.0, 0}, {0, 0.0, 1}};
  const fitfix::Case pattern = fitfix::make_case(nodes, {{0.0}, {0.0}}, {"0", "?"}, 1, 1);
  Matrix r(2);
  r[0][0] = 1.0;
  r[1][1] = 1.0;
  r[0][1] = r[1][0] = 0.5;
  vornix::Stream rng(3, 0);
  const ondrel::Dataset d =
      ondrel::simulate_replicate(pattern.tree, r, {1.25, -0.5}, pattern.data.view(), rng);
  for (long s = 0; s < 2; s++) EXPECT_EQ(d.view().value(s, 0), 1.25);
  EXPECT_EQ(support::state_symbol(d.view().cell(0, 1)), '0');
  EXPECT_EQ(support::state_symbol(d.view().cell(1, 1)), '?');
  r[0][1] = r[1][0] = 1.5;  // not positive definite
  EXPECT_THROW(ondrel::simulate_replicate(pattern.tree, r, {0.0, 0.0}, pattern.data.view(), rng),
               std::domain_error);
}

}  // namespace
