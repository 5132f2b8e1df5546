// The estimates recover the covariance of data simulated under the model,
// and trees far larger and deeper than the usual run through without
// exhausting the stack.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/simulate.h"
#include "support/e2e.h"

namespace {

// The first matrix of the report: the covariance estimate.
std::vector<double> firstmatrix(const std::string& outfile, long n) {
  std::vector<double> m;
  std::size_t at = outfile.find("Covariance matrix");
  if (at == std::string::npos) return m;
  std::istringstream in(outfile.substr(at));
  std::string line;
  while (std::getline(in, line) && static_cast<long>(m.size()) < n * n) {
    std::istringstream row(line);
    long label;
    double v;
    // Rows start with their number followed by at least one value with a
    // decimal point; the column-number line holds integers only.
    if (line.find('.') == std::string::npos || !(row >> label)) continue;
    while (row >> v) m.push_back(v);
  }
  return m;
}

double corr(const std::vector<double>& m, long n, long i, long j) {
  return m[i * n + j] / std::sqrt(m[i * n + i] * m[j * n + j]);
}

TEST(Recovery, CorrelationsOfContinuousCharactersAndLiabilities) {
  // 300 species, 2 continuous characters and 2 discrete ones, with a known
  // covariance whose liability variances are 1.
  const long n = 4;
  sim::params sp;
  sp.species = 300;
  sp.ncont = 2;
  sp.ndisc = 2;
  sp.seed = 2024;
  sp.cov = {2.0, 0.9, 0.8, 0.2,   //
            0.9, 1.0, 0.2, 0.4,   //
            0.8, 0.2, 1.0, 0.5,   //
            0.2, 0.4, 0.5, 1.0};
  sim::data d = sim::simulate(sp);
  e2e::Result r = e2e::run({{"infile", d.infile}, {"intree", d.intree}},
                           "C\nN\n10\nS\n3000\n2\nY\n12345\n");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<double> m = firstmatrix(r.outfile, n);
  ASSERT_EQ(static_cast<long>(m.size()), n * n) << r.outfile;
  // Continuous variances: the sampling error of a variance from 299
  // independent contrasts is about sqrt(2/299) = 8%; allow three of that.
  EXPECT_NEAR(m[0], 2.0, 0.25 * 2.0);
  EXPECT_NEAR(m[5], 1.0, 0.25 * 1.0);
  // Liability variances are fixed at 1 by the rescaling.
  EXPECT_DOUBLE_EQ(m[10], 1.0);
  EXPECT_DOUBLE_EQ(m[15], 1.0);
  // A correlation between continuous characters has a standard error of
  // about (1 - r^2)/sqrt(n) = 0.02 here; one involving a liability is known
  // less well from signs alone (about 0.08 for 300 species); the
  // tolerances are about three standard errors.
  struct expect {
    long i, j;
    double r, tol;
  } pairs[] = {{0, 1, 0.9 / std::sqrt(2.0), 0.08},
               {0, 2, 0.8 / std::sqrt(2.0), 0.25},
               {1, 2, 0.2, 0.25},
               {1, 3, 0.4, 0.25},
               {2, 3, 0.5, 0.3},
               {0, 3, 0.2 / std::sqrt(2.0), 0.25}};
  for (const expect& e : pairs)
    EXPECT_NEAR(corr(m, n, e.i, e.j), e.r, e.tol)
        << "characters " << e.i + 1 << " and " << e.j + 1;
}

TEST(LargeTrees, CaterpillarOfAHundredThousandSpecies) {
  sim::params sp;
  sp.species = 100000;
  sp.ndisc = 2;
  sp.caterpillar = true;
  sim::data d = sim::simulate(sp);
  // Without the maximum-likelihood fit, whose sweeps on this tree would
  // take minutes.
  e2e::Result r = e2e::run({{"infile", d.infile}, {"intree", d.intree}},
                           std::vector<std::string>{"--no-ml"},
                           "B\n0\nN\n2\nS\n2\n2\nY\n7\n");
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_NE(r.outfile.find("Variance of"), std::string::npos);
  EXPECT_NE(r.out.find("Done."), std::string::npos);
}

}  // namespace
