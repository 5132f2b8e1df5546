#include "ondrel/math/truncnorm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vornix/stream.h"

namespace {


}  // namespace

// The mean and variance of the draws against those of the restricted
// density, for intervals that take every branch of the sampler:
// wide and narrow about the mean, near the mean on one side, the far tails
// (where the mass is of order 1e-15 and beyond), and one-sided intervals.
TEST(TruncatedNormal, MomentsMatchTheRestrictedDensity) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Interval {
    double a, b;
  };
  const Interval cases[] = {{-inf, inf}, {-1.0, 2.0}, {-0.3, 0.2}, {0.1, 0.5}, {0.2, inf},
                            {1.0, 3.0},  {3.0, 3.1},  {8.0, inf},  {-inf, -6.0}, {-40.0, -39.5},
                            {-inf, 0.3}, {2.0, 2.0001}};
  vornix::Stream rng(7, 0);
  for (const Interval& in : cases) {
    SCOPED_TRACE(testing::Message() << "[" << in.a << ", " << in.b << "]");
    // The moments by midpoint integration of the density, scaled by its
    // value where it is largest, over the interval cut 12 from there:
    // accurate in the far tails and for narrow intervals, where closed
    // forms in the distribution function lose every digit.
    const double top = in.a > 0.0 ? in.a : (in.b < 0.0 ? in.b : 0.0);
    const double lo = std::max(in.a, top - 12.0), hi = std::min(in.b, top + 12.0);
    double m0 = 0.0, m1 = 0.0, m2 = 0.0;
    const int steps = 400000;
    for (int i = 0; i < steps; i++) {
      const double x = lo + (hi - lo) * (i + 0.5) / steps;
      const double w = std::exp(-0.5 * (x * x - top * top));
      m0 += w;
      m1 += w * (x - top);
      m2 += w * (x - top) * (x - top);
    }
    const double mean = top + m1 / m0;
    const double var = m2 / m0 - (m1 / m0) * (m1 / m0);
    const int n = 200000;
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; i++) {
      const double x = ondrel::standard_truncated_normal(in.a, in.b, rng);
      ASSERT_GE(x, in.a);
      ASSERT_LE(x, in.b);
      s1 += x;
      s2 += x * x;
    }
    const double m = s1 / n, v = s2 / n - m * m;
    EXPECT_NEAR(m, mean, 5.0 * std::sqrt(var / n) + 1e-12);
    EXPECT_NEAR(v, var, 6.0 * var * std::sqrt(2.0 / n) + 1e-12);
  }
}

// Scaled draws stay inside their interval whatever the rounding.
TEST(TruncatedNormal, ScaledDrawsStayInTheirInterval) {
  vornix::Stream rng(9, 0);
  for (int i = 0; i < 20000; i++) {
    const double x = ondrel::truncated_normal(0.1, 0.3, 1.0 / 0.3, 0.1 + 1e-17, 0.1 + 3e-9, rng);
    ASSERT_GE(x, 0.1 + 1e-17);
    ASSERT_LE(x, 0.1 + 3e-9);
  }
}

// Bounds no draw can come from end the draw with NaN, and bounds far out in
// a tail give a draw in the interval: none of them may loop for ever.
TEST(TruncatedNormal, NonFiniteAndFarBoundsEndTheDraw) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Interval {
    double a, b;
    bool drawn;  // a number in [a, b], else NaN
  };
  const Interval cases[] = {{nan, 1.0, false},   {-1.0, nan, false},   {nan, nan, false},
                            {inf, inf, false},   {-inf, -inf, false},  {1e200, inf, true},
                            {1e200, 1e200, true}, {-inf, -1e300, true}, {1e151, 2e151, true}};
  vornix::Stream rng(11, 0);
  for (const Interval& in : cases) {
    SCOPED_TRACE(testing::Message() << "[" << in.a << ", " << in.b << "]");
    const double x = ondrel::standard_truncated_normal(in.a, in.b, rng);
    if (!in.drawn) {
      EXPECT_TRUE(std::isnan(x));
    } else {
      EXPECT_GE(x, in.a);
      EXPECT_LE(x, in.b);
    }
  }
  // The scaled form with a mean or a spread that is not finite.
  EXPECT_TRUE(std::isnan(ondrel::truncated_normal(nan, 1.0, 1.0, 0.0, inf, rng)));
  EXPECT_TRUE(std::isnan(ondrel::truncated_normal(-inf, 1.0, 1.0, 0.0, inf, rng)));
  EXPECT_TRUE(std::isnan(ondrel::truncated_normal(0.0, inf, 0.0, 0.0, inf, rng)));
}
