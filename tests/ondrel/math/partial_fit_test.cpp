// The fit of continuous characters with gaps against a direct maximisation
// of the flat-root likelihood of the observed cells (generalised least
// squares on those cells, by Nelder-Mead), free and under independence of
// two sets, and its information against the likelihood's curvature.
#include "ondrel/math/partial_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/exact_likelihood.h"
#include "support/random_tree.h"

namespace {

using ondrel::Matrix;
using ondrel::math::PartialData;
using ondrel::math::PlainTree;

struct GapCase {
  const char* name;
  unsigned seed;
  std::size_t tips, chars;
  double share;
  // One label per character. Characters with different labels are held independent in the
  // constrained fit, so {0, 0, 1} leaves the covariance of characters 0 and 1 free and fixes those
  // of character 2 with both at zero.
  std::vector<int> sets;
};

const GapCase kCases[] = {
    {"two characters", 3, 10, 2, 0.2, {0, 1}},
    {"three characters", 4, 12, 3, 0.25, {0, 0, 1}},
    {"half missing", 5, 14, 2, 0.5, {0, 1}},
};

struct Made {
  PlainTree tree;
  Matrix x;
  std::vector<std::vector<int>> gaps;
  // The same pattern as gaps with the sense reversed (1 means observed), flattened row by row:
  // cell (r, i) sits at r * chars + i.
  std::vector<unsigned char> known;
};

Made make(const GapCase& g) {
  std::mt19937 gen(g.seed);
  Made out;
  out.tree = testtree::random_tree(g.tips, gen);
  out.x = testtree::random_data(g.tips, g.chars, gen);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  out.gaps.assign(g.tips, std::vector<int>(g.chars, 0));
  // Rows 0 to 2 stay complete, so every character keeps at least three observed values whatever
  // the share.
  for (std::size_t r = 3; r < g.tips; r++)
    for (std::size_t i = 0; i < g.chars; i++) out.gaps[r][i] = u(gen) < g.share ? 1 : 0;
  for (const auto& row : out.gaps)
    for (int v : row) out.known.push_back(v == 0 ? 1 : 0);
  return out;
}

exact::TipData tipdata(const Made& m) {
  exact::TipData d;
  d.continuous = m.x;
  d.missing = m.gaps;
  return d;
}

TEST(PartialFit, ReachesTheDirectMaximumAndItsLikelihoodRatio) {
  for (const GapCase& g : kCases) {
    SCOPED_TRACE(g.name);
    const Made m = make(g);
    const PartialData d(m.tree, m.known, g.chars);
    const ondrel::math::PartialFit f1 = ondrel::math::fit_partial(d, m.x);
    const ondrel::math::PartialFit f0 = ondrel::math::fit_partial(d, m.x, g.sets);
    EXPECT_TRUE(f1.converged);
    EXPECT_TRUE(f0.converged);
    const exact::Fit e1 = exact::maximise_exact(tipdata(m), m.tree, g.chars, 0);
    const exact::Fit e0 = exact::maximise_exact(tipdata(m), m.tree, g.chars, 0, g.sets);
    // Nelder-Mead stops within about 1e-7 of the maximum on its scale.
    for (std::size_t i = 0; i < g.chars; i++)
      for (std::size_t j = 0; j <= i; j++) {
        // Errors are measured against the two standard deviations, because a covariance may lie
        // near zero, where a relative tolerance would be too strict.
        const double scale = std::sqrt(e1.m(i, i) * e1.m(j, j));
        EXPECT_NEAR(f1.m(i, j), e1.m(i, j), 1e-5 * scale) << i << " " << j;
        EXPECT_NEAR(f0.m(i, j), e0.m(i, j), 1e-5 * scale) << i << " " << j;
        // Exact equality is meant: a covariance between sets must be zero itself, not an estimate
        // close to it.
        if (g.sets[i] != g.sets[j]) EXPECT_EQ(f0.m(i, j), 0.0);
      }
    EXPECT_NEAR(f1.loglik, e1.loglik, 1e-8 * std::fabs(e1.loglik));
    // One-sided, since the fit may climb slightly higher than the simplex search but must not end
    // below it.
    EXPECT_GE(f1.loglik, e1.loglik - 1e-9);
    EXPECT_NEAR(2 * (f1.loglik - f0.loglik), 2 * (e1.loglik - e0.loglik), 1e-6);
  }
}

// At the maximum the information is minus the curvature of log L, here by
// second differences of the direct computation.
TEST(PartialFit, InformationIsTheCurvatureOfTheLikelihood) {
  const Made m = make(kCases[1]);
  const std::size_t c = kCases[1].chars;
  const PartialData d(m.tree, m.known, c);
  const ondrel::math::PartialFit f = ondrel::math::fit_partial(d, m.x);
  const auto entries = ondrel::math::free_entries(c, {});
  const Matrix info = ondrel::math::partial_information(d, m.x, f.m, entries);
  // Log-likelihood with entries a and b of the fitted matrix shifted by ha and hb. The shifts
  // accumulate, so when a equals b, steps h and h move the entry by 2h, while h and -h cancel.
  auto at = [&](std::size_t a, double ha, std::size_t b, double hb) {
    Matrix t = f.m;
    for (auto [e, h] : {std::pair<std::size_t, double>{a, ha}, {b, hb}}) {
      t(entries[e].i, entries[e].j) += h;
      // An off-diagonal entry is one parameter held in two cells; moving both keeps the matrix
      // symmetric.
      if (entries[e].i != entries[e].j) t(entries[e].j, entries[e].i) += h;
    }
    return exact::gls_loglik_missing(m.tree, m.x, m.gaps, t);
  };
  for (std::size_t a = 0; a < entries.size(); a++)
    for (std::size_t b = 0; b < entries.size(); b++) {
      const double ha = 2e-4 * std::sqrt(f.m(entries[a].i, entries[a].i) * f.m(entries[a].j, entries[a].j));
      const double hb = 2e-4 * std::sqrt(f.m(entries[b].i, entries[b].i) * f.m(entries[b].j, entries[b].j));
      // On the diagonal this becomes (L(2h) - 2L(0) + L(-2h)) / (4h²), the usual second difference
      // with step 2h, so a == b needs no separate case.
      const double second =
          (at(a, ha, b, hb) - at(a, ha, b, -hb) - at(a, -ha, b, hb) + at(a, -ha, b, -hb)) /
          (4 * ha * hb);
      EXPECT_NEAR(info(a, b), -second, 1e-4 * std::sqrt(info(a, a) * info(b, b))) << a << " " << b;
    }
}

}  // namespace
