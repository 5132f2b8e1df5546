#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "ondrel/engine/engine_helper.h"

using testutil::Square;

namespace {

Square product(const Square& a, const Square& b, bool transposeb) {
  long n = a.n();
  Square c(n);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) {
      double s = 0.0;
      for (long k = 0; k < n; k++) s += a[i][k] * (transposeb ? b[j][k] : b[k][j]);
      c[i][j] = s;
    }
  return c;
}

// A random symmetric positive-definite matrix G * G transposed + n I.
Square randomspd(long n, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Square g(n);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) g[i][j] = u(gen);
  Square a = product(g, g, true);
  for (long i = 0; i < n; i++) a[i][i] += (double)n * 0.1;
  return a;
}

void expectnear(const Square& got, const Square& want, double tol) {
  ASSERT_EQ(got.n(), want.n());
  for (long i = 0; i < got.n(); i++)
    for (long j = 0; j < got.n(); j++)
      EXPECT_NEAR(got[i][j], want[i][j], tol) << "entry " << i << "," << j;
}

}  // namespace

TEST(Cholesky, OneByOne) {
  struct Case { double in, out; } cases[] = {{4.0, 2.0}, {-1.0, 0.0}, {0.0, 0.0}};
  for (auto c : cases) {
    Square m{{c.in}};
    ondrel::cholesky(m.rows(), m.n());
    EXPECT_EQ(m[0][0], c.out) << "input " << c.in;
  }
}

TEST(Cholesky, TwoByTwoOverwritesUpperTriangle) {
  Square m{{4, 99}, {2, 3}};  // the upper entry is never read
  ondrel::cholesky(m.rows(), m.n());
  EXPECT_EQ(m[0][0], 2.0);
  EXPECT_EQ(m[0][1], 0.0);
  EXPECT_EQ(m[1][0], 1.0);
  EXPECT_EQ(m[1][1], std::sqrt(2.0));
}

TEST(Cholesky, SemiDefiniteGivesZeroPivot) {
  Square m{{1, 1}, {1, 1}};
  ondrel::cholesky(m.rows(), m.n());
  expectnear(m, Square{{1, 0}, {1, 0}}, 0.0);
}

TEST(Cholesky, ZeroPivotGivesZeroColumnBelow) {
  Square m{{0, 0, 0}, {5, 4, 0}, {7, 2, 9}};
  ondrel::cholesky(m.rows(), m.n());
  EXPECT_EQ(m[0][0], 0.0);
  EXPECT_EQ(m[1][0], 0.0);
  EXPECT_EQ(m[2][0], 0.0);
  EXPECT_EQ(m[1][1], 2.0);
  EXPECT_EQ(m[2][1], 1.0);
  EXPECT_EQ(m[2][2], std::sqrt(8.0));
}

TEST(Cholesky, RandomMatricesReconstruct) {
  std::mt19937 gen(7);
  for (long n : {3L, 5L, 8L}) {
    Square a = randomspd(n, gen);
    Square l = a;
    ondrel::cholesky(l.rows(), l.n());
    for (long i = 0; i < n; i++)
      for (long j = i + 1; j < n; j++) EXPECT_EQ(l[i][j], 0.0);
    expectnear(product(l, l, true), a, 1e-12);
  }
}

TEST(Invert, Examples) {
  {
    Square m{{4}};
    ondrel::invert(m.rows(), m.n());
    EXPECT_EQ(m[0][0], 0.25);
  }
  Square m{{2, 0}, {1, std::sqrt(2.0)}};
  ondrel::invert(m.rows(), m.n());
  EXPECT_EQ(m[0][0], 0.5);
  EXPECT_EQ(m[0][1], 0.0);
  EXPECT_NEAR(m[1][0], -0.35355339059327373, 1e-15);
  EXPECT_NEAR(m[1][1], 0.70710678118654746, 1e-15);
}

TEST(Invert, LowerTriangularFactorStaysTriangular) {
  std::mt19937 gen(11);
  for (long n : {2L, 4L, 7L}) {
    Square l = randomspd(n, gen);
    ondrel::cholesky(l.rows(), l.n());
    Square inv = l;
    ondrel::invert(inv.rows(), inv.n());
    for (long i = 0; i < n; i++)
      for (long j = i + 1; j < n; j++) EXPECT_EQ(inv[i][j], 0.0);
    expectnear(product(l, inv, false), Square::identity(n), 1e-12);
  }
}

TEST(Invert, ZeroPivotGivesNonFiniteWithoutStopping) {
  Square m{{0, 0}, {1, 1}};
  ondrel::invert(m.rows(), m.n());
  EXPECT_FALSE(std::isfinite(m[0][0]));
}

TEST(Logdet, Examples) {
  {
    Square m{{4}};
    EXPECT_EQ(ondrel::logdet(m.rows(), m.n()), std::log(4.0));
    EXPECT_EQ(m[0][0], 0.25);
  }
  Square m{{4, 2}, {2, 3}};
  EXPECT_DOUBLE_EQ(ondrel::logdet(m.rows(), m.n()), std::log(8.0));
  expectnear(m, Square{{0.375, -0.25}, {-0.25, 0.5}}, 1e-16);
}

TEST(Logdet, RandomMatricesInvertAndMatchTheFactor) {
  std::mt19937 gen(3);
  for (long n : {3L, 6L}) {
    Square a = randomspd(n, gen);
    Square l = a;
    ondrel::cholesky(l.rows(), l.n());
    double want = 0.0;
    for (long i = 0; i < n; i++) want += 2.0 * std::log(l[i][i]);
    Square inv = a;
    EXPECT_NEAR(ondrel::logdet(inv.rows(), inv.n()), want, 1e-12);
    expectnear(product(a, inv, false), Square::identity(n), 1e-12);
  }
}

TEST(MatrixRoutines, OrderZeroTouchesNothing) {
  Square m{{5}};
  ondrel::cholesky(m.rows(), 0);
  ondrel::invert(m.rows(), 0);
  EXPECT_EQ(ondrel::logdet(m.rows(), 0), 0.0);
  EXPECT_EQ(m[0][0], 5.0);
}

TEST(Logdet, SingularMatrixIsADomainError) {
  Square m{{1, 1}, {1, 1}};  // second pivot 0
  try {
    ondrel::logdet(m.rows(), m.n());
    ADD_FAILURE() << "no error";
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "function logdet tried to invert singular matrix.");
  }
}
