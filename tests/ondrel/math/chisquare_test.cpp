// The chi-square and the F tails against known critical values, closed
// forms and their edges.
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

// The F tail in closed form: F(2, d) exceeds f with probability
// (1 + 2f/d)^(-d/2); F(1, 1) is the square of a Cauchy variable, so
// 1 - (2/pi) atan(sqrt f); F(d, d) exceeds 1 with probability 1/2; and
// against the critical values of tables.  With d2 large, d1 F tends to
// chi-square on d1.
TEST(FisherTail, ClosedFormsAndCriticalValues) {
  const double pi = 3.141592653589793;
  for (double f : {0.001, 0.3, 1.0, 2.5, 7.0, 40.0, 1e4}) {
    for (double d : {1.0, 4.0, 30.0, 200.0}) {
      const double want = std::pow(1.0 + 2.0 * f / d, -d / 2.0);
      EXPECT_NEAR(ondrel::fisherp(f, 2.0, d), want, 1e-12 * want) << f << " " << d;
    }
    const double cauchy = 1.0 - 2.0 / pi * std::atan(std::sqrt(f));
    EXPECT_NEAR(ondrel::fisherp(f, 1.0, 1.0), cauchy, 1e-12 * cauchy) << f;
  }
  for (double d : {1.0, 3.0, 17.0, 150.0}) EXPECT_NEAR(ondrel::fisherp(1.0, d, d), 0.5, 1e-13);
  struct {
    double d1, d2, f, p;
  } const table[] = {{1, 10, 4.964603, 0.05}, {1, 100, 3.936143, 0.05}, {2, 200, 3.041056, 0.05},
                     {4, 400, 2.394249, 0.05}, {1, 50, 7.170577, 0.01}, {3, 12, 3.490295, 0.05}};
  for (const auto& t : table)
    EXPECT_NEAR(ondrel::fisherp(t.f, t.d1, t.d2), t.p, 1e-6) << t.d1 << " " << t.d2;
  // The F tail differs from the chi-square by O(1/d2).
  for (long df : {1L, 2L, 4L}) {
    const double chi = ondrel::chisquarep(5.0, df);
    EXPECT_NEAR(ondrel::fisherp(5.0 / df, df, 1e6), chi, 2e-5 * chi) << df;
  }
}

TEST(FisherTail, Edges) {
  EXPECT_EQ(ondrel::fisherp(0.0, 1, 10), 1.0);
  EXPECT_EQ(ondrel::fisherp(-0.4, 2, 10), 1.0);
  EXPECT_TRUE(std::isnan(ondrel::fisherp(NAN, 2, 10)));
  EXPECT_TRUE(std::isnan(ondrel::fisherp(INFINITY, 2, 10)));
  EXPECT_TRUE(std::isnan(ondrel::fisherp(1.0, 0, 10)));
  EXPECT_TRUE(std::isnan(ondrel::fisherp(1.0, 2, 0)));
  EXPECT_TRUE(std::isnan(ondrel::betai(1.0, 1.0, 1.5)));
  EXPECT_EQ(ondrel::betai(2.0, 3.0, 0.0), 0.0);
  EXPECT_EQ(ondrel::betai(2.0, 3.0, 1.0), 1.0);
  // I_x(1, 1) = x.
  EXPECT_NEAR(ondrel::betai(1.0, 1.0, 0.37), 0.37, 1e-13);
}

}  // namespace
