#include "ondrel/math/mle_accel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ondrel/math/mle_helper.h"

namespace mle = ondrel::mle;
using mle::Vector;

namespace {

// F(x) = A x + b with A = Q diag(0.95, 0.6, 0.3) Q^T for a rotation Q: a
// linear contraction with fixed point x* = (I - A)^-1 b, slow in one
// direction as EM is near its limit.
struct Contraction {
  double a[3][3];
  Vector b = {0.3, -0.2, 0.5};
  Vector fixed;
  int calls = 0;

  Contraction() {
    double c = std::cos(0.7), s = std::sin(0.7), c2 = std::cos(0.4), s2 = std::sin(0.4);
    double q[3][3] = {{c, -s * c2, s * s2}, {s, c * c2, -c * s2}, {0, s2, c2}};
    double d[3] = {0.95, 0.6, 0.3};
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        a[i][j] = 0.0;
        for (int k = 0; k < 3; k++) a[i][j] += q[i][k] * d[k] * q[j][k];
      }
    // x* by iterating to the end of precision.
    fixed = Vector(3, 0.0);
    for (int it = 0; it < 2000; it++) fixed = apply(fixed);
    calls = 0;
  }
  Vector apply(const Vector& x) {
    calls++;
    Vector y(3);
    for (int i = 0; i < 3; i++) {
      y[i] = b[i];
      for (int j = 0; j < 3; j++) y[i] += a[i][j] * x[j];
    }
    return y;
  }
  double error(const Vector& x) const {
    double e = 0.0;
    for (int i = 0; i < 3; i++) e = std::fmax(e, std::fabs(x[i] - fixed[i]));
    return e;
  }
};

}  // namespace

// Calls of F needed to get within 1e-10 of the fixed point.
TEST(Squarem, ConvergesInFarFewerEvaluationsThanPlainSteps) {
  Contraction plain;
  Vector x = {2.0, 2.0, -1.0};
  while (plain.error(x) > 1e-10) x = plain.apply(x);

  Contraction fast;
  mle::Squarem sq;
  mle::Map f = [&](const Vector& v) { return fast.apply(v); };
  Vector y = {2.0, 2.0, -1.0};
  int evaluations = 0, extrapolated = 0;
  while (fast.error(y) > 1e-10 && evaluations < 1000) {
    mle::Squarem::Step st = sq.step(y, f);
    evaluations += st.evaluations;
    extrapolated += st.extrapolated;
    y = st.next;
  }
  EXPECT_EQ(evaluations, fast.calls);
  EXPECT_GT(extrapolated, 0);
  EXPECT_LT(fast.error(y), 1e-10);
  EXPECT_LT(5 * evaluations, plain.calls) << evaluations << " against " << plain.calls;
}

// Inadmissible extrapolations and a merit that rejects every move fall
// back to the plain double step, to the last bit; without them the same
// cycle extrapolates.
TEST(Squarem, FallsBackToPlainSteps) {
  Vector start = {2.0, 2.0, -1.0};
  struct Case {
    mle::Admissible ok;
    mle::Merit merit;
    bool extrapolated;
    int evaluations;
  } cases[] = {
      {mle::Admissible(), mle::Merit(), true, 3},
      {[](const Vector&) { return false; }, mle::Merit(), false, 2},
      {mle::Admissible(), [&start](const Vector& v) { return v == start ? 1.0 : 0.0; }, false, 3},
  };
  for (const auto& c : cases) {
    Contraction m;
    Vector plain = m.apply(m.apply(start));
    mle::Squarem sq(mle::SquaremOptions{4.0, 4.0});
    mle::Map f = [&](const Vector& v) { return m.apply(v); };
    mle::Squarem::Step st = sq.step(start, f, c.ok, c.merit);
    EXPECT_EQ(st.extrapolated, c.extrapolated);
    EXPECT_EQ(st.evaluations, c.evaluations);
    if (c.extrapolated) {
      EXPECT_GT(st.alpha, 1.0);
      EXPECT_LT(m.error(st.next), m.error(plain));
    } else {
      EXPECT_EQ(st.next, plain);
    }
  }
}

// With rho = 1 and a map that ignores its argument, the iterate after the
// burn-in is the running mean of the map's values, exactly: the step
// lengths are 1, 1/2, 1/3, ...
TEST(AveragedIteration, StepLengthsMakeRunningMeans) {
  mletest::Draws d(3);
  mle::AveragedIteration avg(5, 1.0);
  Vector x = {0.0, 0.0};
  std::vector<Vector> values;
  for (int k = 0; k < 40; k++) {
    Vector fx = {1.0 + d.normal(), -2.0 + d.normal()};
    values.push_back(fx);
    x = avg.step(x, fx);
    if (k < 5) {
      EXPECT_EQ(x, fx);  // plain steps during the burn-in
      continue;
    }
    for (int i = 0; i < 2; i++) {
      double mean = 0.0;
      for (int j = 5; j <= k; j++) mean += values[j][i];
      EXPECT_NEAR(x[i], mean / (k - 4), 1e-13);
    }
  }
  EXPECT_EQ(avg.steps(), 40u);
  EXPECT_THROW(mle::AveragedIteration(5, 0.5), std::invalid_argument);
}

// On a deterministic contraction the averaged iteration still reaches the
// fixed point, and so does the mean of its iterates.
TEST(AveragedIteration, ReachesTheFixedPointOfAContraction) {
  Contraction m;
  mle::AveragedIteration avg(200, 0.6);
  Vector x = {2.0, 2.0, -1.0};
  for (int k = 0; k < 20000; k++) x = avg.step(x, m.apply(x));
  EXPECT_LT(m.error(x), 1e-7) << m.error(x);
  EXPECT_LT(m.error(avg.average()), 1e-5) << m.error(avg.average());
}
