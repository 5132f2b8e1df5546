#include "ondrel/engine/block_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ondrel/engine/fixed_chain.h"
#include "ondrel/engine/sweep.h"
#include "ondrel/engine/tip_contrasts.h"
#include "ondrel/math/contrasts.h"
#include "ondrel/math/mle.h"
#include "plain_case.h"
#include "support/random_tree.h"

namespace math = ondrel::math;

namespace {

using Case = testcase::PlainCase;

// A state with its values started as the passes start them and the
// transform set to the lower factor of m.
ondrel::EngineState started(const Case& c, const ondrel::Matrix& m) {
  ondrel::EngineState s(c.view, c.tree);
  ondrel::init_values(s, c.view, c.tree);
  const ondrel::Matrix a = ondrel::cholesky(m, ondrel::Definite::finite_positive);
  // The starting values are characters: take them to z = A^-1 x.
  const long n = c.tree.n, k = s.c;
  for (long v = 0; v < n; v++) {
    double* z = s.val.data() + v * k;
    for (long i = 0; i < k; i++) {
      double r = z[i];
      for (long j = 0; j < i; j++) r -= a[i][j] * z[j];
      z[i] = r / a[i][i];
    }
  }
  s.AA = a;
  ondrel::set_transform(s, c.tree);
  return s;
}

std::vector<double> lower_of(const ondrel::EngineState& s) {
  std::vector<double> out;
  for (long i = 0; i < s.c; i++)
    for (long j = 0; j <= i; j++) out.push_back(s.acc[s.rowstart[i] + j]);
  return out;
}

}  // namespace

// The sum of the tips' contrasts against the contrasts computed on their
// own, on trees with forks of three children and internal branches of
// length 0.
TEST(TipContrasts, SumIsTheContrastsCrossProduct) {
  struct Shape {
    const char* name;
    testtree::Shape shape;
  };
  const Shape shapes[] = {{"two-way forks", {}},
                          {"three-way forks", {0.05, 1.0, 0.4, 0.0}},
                          {"zero-length internal branches", {0.05, 1.0, 0.3, 0.3}}};
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(sh.name);
    std::mt19937 gen(5);
    const math::PlainTree t = testtree::random_tree(40, gen, sh.shape);
    const ondrel::Matrix x = testtree::random_data(40, 3, gen);
    const Case c(t, x, {});
    ondrel::EngineState s(c.view, c.tree);
    ondrel::init_values(s, c.view, c.tree);
    ondrel::TipContrasts tc(c.tree);
    ASSERT_TRUE(tc.usable());
    EXPECT_EQ(tc.count(), 39);
    tc.sums(s);
    const ondrel::Matrix want = math::contrast_sum(math::independent_contrasts(t, x));
    for (long i = 0; i < 3; i++)
      for (long j = 0; j <= i; j++)
        EXPECT_NEAR(s.acc[s.rowstart[i] + j], want(i, j), 1e-10 * (1.0 + std::fabs(want(i, j))));
  }
}

// A tip on a branch of length 0 is left to the passes' sweep.
TEST(BlockSweep, ATipOfLengthZeroIsNotForIt) {
  std::mt19937 gen(8);
  math::PlainTree t = testtree::random_tree(6, gen);
  for (std::size_t k = 0; k < t.row.size(); k++)
    if (t.row[k] >= 0) {
      t.length[k] = 0.0;
      break;
    }
  const Case c(t, testtree::random_data(6, 1, gen), {});
  EXPECT_FALSE(ondrel::BlockSweep(c.tree).usable());
  EXPECT_FALSE(ondrel::TipContrasts(c.tree).usable());
}

// Continuous data: the forks are drawn exactly from their distribution
// given the tips, independently of the draw before, so the branch sums
// average to their closed-form expectation; and the forks held at their
// means are the mean of those draws.
TEST(BlockSweep, ForksAreDrawnFromTheirDistributionGivenTheTips) {
  std::mt19937 gen(13);
  const math::PlainTree t = testtree::random_tree(12, gen, {0.05, 1.0, 0.3, 0.2});
  const ondrel::Matrix x = testtree::random_data(12, 2, gen);
  const Case c(t, x, {});
  ondrel::Matrix id(2);
  id.set_identity();
  ondrel::EngineState s = started(c, id);
  ondrel::BlockSweep sweep(c.tree);
  vornix::Stream rng(3, 0);
  ondrel::mle::SweepMoments m(2);
  const long draws = 40000;
  std::vector<double> mean(s.val.size(), 0.0), square(s.val.size(), 0.0);
  for (long i = 0; i < draws; i++) {
    sweep.forks(s, c.tree, &rng, 0, 2);
    ondrel::clear_covariances(s);
    ondrel::add_covariances(s, c.tree);
    m.add(lower_of(s));
    for (std::size_t k = 0; k < mean.size(); k++) {
      mean[k] += s.val[k] / draws;
      square[k] += s.val[k] * s.val[k] / draws;
    }
  }
  ondrel::Matrix ident(2, 2);
  ident(0, 0) = ident(1, 1) = 1.0;
  const ondrel::Matrix want = math::expected_branch_statistic(t, x).expected(ident);
  const std::vector<double> se = m.mean_se();
  std::size_t at = 0;
  for (std::size_t i = 0; i < 2; i++)
    for (std::size_t j = 0; j <= i; j++, at++)
      EXPECT_NEAR(m.mean_lower()[at], want(i, j), 5.0 * se[at] + 1e-12) << i << "," << j;
  // The draws are independent: the mean's error is the spread / sqrt(draws).
  sweep.set_transform(s, c.tree);
  for (std::size_t k = 0; k < mean.size(); k++) {
    const double sd = std::sqrt(std::max(square[k] - mean[k] * mean[k], 0.0));
    EXPECT_NEAR(s.val[k], mean[k], 5.0 * sd / std::sqrt(double(draws)) + 1e-9) << k;
  }
}

// The same tree with every internal branch of length 0 taken out: the fork
// is its parent, whose children its children become.  The tips' joint
// distribution, and so the sum of their contrasts, is the same.
math::PlainTree collapsed(const math::PlainTree& t) {
  math::PlainTree out;
  std::vector<long> index(t.parent.size(), -1);
  for (std::size_t k = 0; k < t.parent.size(); k++) {
    if (k != 0 && t.row[k] < 0 && !(t.length[k] > 0.0)) {
      index[k] = index[static_cast<std::size_t>(t.parent[k])];
      continue;
    }
    index[k] = static_cast<long>(out.parent.size());
    out.parent.push_back(k == 0 ? -1 : index[static_cast<std::size_t>(t.parent[k])]);
    out.length.push_back(t.length[k]);
    out.row.push_back(t.row[k]);
  }
  return out;
}

// Liabilities: the blocked sampler and the passes' sweep sample the same
// distribution; the tips' contrasts average to the same values.  Two
// correlated binary characters and a continuous one, with a missing state,
// on a tree with forks of three children, and on one whose internal
// branches are often of length 0 (forks tied to their parents, whose
// clades move only with the clade above).  The passes' sweep runs on the
// tree with those branches taken out: it moves a fork and its parent joined
// by a branch of length 0 only by tiny steps (each is drawn given the
// other), so on that tree it would not reach its distribution in any run.
class SamplesLikeThePasses : public ::testing::TestWithParam<double> {};

TEST_P(SamplesLikeThePasses, Mean) {
  std::mt19937 gen(29);
  const math::PlainTree t = testtree::random_tree(7, gen, {0.1, 1.0, 0.3, GetParam()});
  const ondrel::Matrix x = testtree::random_data(7, 1, gen);
  const std::vector<std::string> states{"01", "11", "0?", "10", "00", "11", "01"};
  const Case c(t, x, states), flat(collapsed(t), x, states);
  if (GetParam() > 0.0) {
    ASSERT_LT(flat.tree.n, c.tree.n);
  }
  ondrel::Matrix m(3);
  const double r[3][3] = {{0.8, 0.2, 0.1}, {0.2, 1.0, 0.85}, {0.1, 0.85, 1.0}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = r[i][j];
  // The blocked sweep alone, or the fits' chain (the blocked sweep after a
  // move of each liability's scale), or the passes' sweep.
  enum class Sampler { blocked, chain, passes };
  auto run = [&](Sampler which, long sweeps) {
    const Case& on = which == Sampler::passes ? flat : c;
    ondrel::TipContrasts tc(on.tree);
    EXPECT_TRUE(tc.usable());
    ondrel::EngineState s = started(on, m);
    ondrel::BlockSweep sweep(on.tree);
    sweep.set_transform(s, on.tree);
    ondrel::FixedChain chain(on.view, on.tree, m, 1.0);
    vornix::Stream rng(which == Sampler::passes ? 43 : (which == Sampler::chain ? 47 : 41), 0);
    ondrel::mle::SweepMoments out(3);
    for (long i = 0; i < sweeps; i++) {
      std::vector<double> lower;
      if (which == Sampler::chain) {
        chain.sweep(rng);
        for (long a = 0; a < 3; a++)
          for (long b = 0; b <= a; b++) lower.push_back(chain.sums()[chain.rowstart(a) + b]);
      } else {
        if (which == Sampler::blocked)
          sweep(s, on.tree, rng);
        else
          ondrel::sweep_staged(s, on.tree, rng, 1.0);
        tc.sums(s);
        lower = lower_of(s);
      }
      if (i >= 1000) out.add(lower);
    }
    return out;
  };
  const ondrel::mle::SweepMoments b = run(Sampler::passes, 800000);
  for (Sampler which : {Sampler::blocked, Sampler::chain}) {
    SCOPED_TRACE(which == Sampler::blocked ? "blocked sweep" : "fits' chain");
    const ondrel::mle::SweepMoments a = run(which, 200000);
    const std::vector<double> sa = a.mean_se(), sb = b.mean_se();
    for (std::size_t k = 0; k < sa.size(); k++)
      EXPECT_NEAR(a.mean_lower()[k], b.mean_lower()[k], 4.5 * std::hypot(sa[k], sb[k])) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSweep, SamplesLikeThePasses, ::testing::Values(0.0, 0.5),
                         [](const auto& info) {
                           return info.param > 0.0 ? std::string("ZeroInternalBranches")
                                                   : std::string("ThreeWayForks");
                         });

// The staged form of the blocked sweep against the walk, its plain form:
// the same values bit for bit after every sweep, from the same deviates
// (the streams stand at the same word), on random trees with forks of
// three children and internal branches of length 0, with continuous and
// binary characters, missing states among them, at a transform with
// correlations of either sign.
TEST(BlockSweep, StagedFormEqualsTheWalkAfterEverySweep) {
  struct Design {
    const char* name;
    std::size_t tips, c1, c2;
    testtree::Shape shape;
    double missing;  // share of missing states
  };
  const Design designs[] = {
      {"two tips, one binary", 2, 0, 1, {}, 0.0},
      {"two binary", 60, 0, 2, {}, 0.0},
      {"three-way forks, a missing share", 80, 1, 2, {0.05, 1.0, 0.4, 0.0}, 0.1},
      {"zero-length internal branches", 80, 2, 3, {0.05, 1.0, 0.2, 0.3}, 0.05},
      {"short tips, four binary", 400, 0, 4, {0.001, 0.05, 0.0, 0.0}, 0.02}};
  for (const Design& d : designs) {
    SCOPED_TRACE(d.name);
    std::mt19937 gen(static_cast<unsigned>(17 + d.tips));
    const math::PlainTree t = testtree::random_tree(d.tips, gen, d.shape);
    const ondrel::Matrix x = testtree::random_data(d.tips, d.c1, gen);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::string> states(d.tips, std::string(d.c2, '0'));
    for (std::string& row : states)
      for (char& s : row) s = u(gen) < d.missing ? '?' : (u(gen) < 0.5 ? '1' : '0');
    const Case c(t, x, states);
    const std::size_t p = d.c1 + d.c2;
    ondrel::Matrix m(p);
    for (std::size_t i = 0; i < p; i++)
      for (std::size_t j = 0; j < p; j++)
        m[i][j] = std::pow(-0.6, static_cast<double>(i > j ? i - j : j - i));
    ondrel::EngineState walk = started(c, m), staged = started(c, m);
    ondrel::BlockSweep a(c.tree), b(c.tree);
    ASSERT_TRUE(a.usable());
    a.set_transform(walk, c.tree);
    b.set_transform(staged, c.tree);
    vornix::Stream r1(91 + d.tips, 2), r2 = r1;
    for (int sweep = 0; sweep < 30; sweep++) {
      a.walk(walk, c.tree, r1);
      b(staged, c.tree, r2);
      ASSERT_EQ(r1.state(), r2.state()) << "sweep " << sweep;
      ASSERT_EQ(0, std::memcmp(walk.val.data(), staged.val.data(),
                               walk.val.size() * sizeof(double)))
          << "sweep " << sweep;
    }
  }
}
