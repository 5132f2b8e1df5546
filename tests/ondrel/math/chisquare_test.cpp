// The chi-square tail against known critical values, closed forms and its
// edges.
#include "ondrel/math/chisquare.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ChiSquare, KnownCriticalValues) {
  struct {
    long df;
    double x, p;
  } const table[] = {
      {1, 3.841459, 0.05},   {4, 9.487729, 0.05},   {1, 6.634897, 0.01},
      {2, 5.991465, 0.05},   {3, 11.344867, 0.01},  {10, 18.307038, 0.05},
      {1, 10.827566, 0.001}, {30, 43.772972, 0.05}, {100, 124.342113, 0.05},
      {5, 1.145476, 0.95},   {7, 2.167350, 0.95},
  };
  for (const auto& t : table)
    EXPECT_NEAR(ondrel::chisquarep(t.x, t.df), t.p, 1e-6)
        << "df " << t.df << " at " << t.x;
}

// Closed forms: df 2 gives exp(-x/2), df 1 gives erfc(sqrt(x/2)), df 4 gives
// exp(-x/2)(1 + x/2); on both sides of the switch from series to continued
// fraction and far into the tail.
TEST(ChiSquare, ClosedForms) {
  for (double x : {0.01, 0.5, 1.0, 2.0, 2.9, 3.1, 5.0, 20.0, 100.0, 600.0}) {
    double e = std::exp(-x / 2);
    EXPECT_NEAR(ondrel::chisquarep(x, 2), e, 1e-13 * e) << x;
    double erfc = std::erfc(std::sqrt(x / 2));
    EXPECT_NEAR(ondrel::chisquarep(x, 1), erfc, 1e-12 * erfc) << x;
    double four = e * (1 + x / 2);
    EXPECT_NEAR(ondrel::chisquarep(x, 4), four, 1e-12 * four) << x;
  }
}

TEST(ChiSquare, Edges) {
  EXPECT_EQ(ondrel::chisquarep(0.0, 3), 1.0);
  EXPECT_EQ(ondrel::chisquarep(-1.2, 2), 1.0);  // a sampled ratio below 1
  EXPECT_EQ(ondrel::gammaq(1.5, INFINITY), 0.0);
  EXPECT_LT(ondrel::chisquarep(1400.0, 2), 1e-300);
  // A statistic that is not finite comes from unusable estimates.
  EXPECT_TRUE(std::isnan(ondrel::chisquarep(NAN, 2)));
  EXPECT_TRUE(std::isnan(ondrel::chisquarep(INFINITY, 2)));
  EXPECT_TRUE(std::isnan(ondrel::chisquarep(-INFINITY, 2)));
  EXPECT_TRUE(std::isnan(ondrel::chisquarep(3.0, 0)));  // no covariance held
  EXPECT_TRUE(std::isnan(ondrel::gammaq(0.0, 1.0)));
}

}  // namespace
