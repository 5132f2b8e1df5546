/*
 * Exercises the dense matrix type and the Cholesky, inversion and solve routines that work on it,
 * with small matrices worked by hand and random ones drawn from fixed seeds. cholesky_semidefinite
 * and invert_gauss_jordan overwrite their argument, so a test that multiplies back first copies
 * the input. cholesky instead returns or fills a separate factor, which then feeds the inverse,
 * solve and log-determinant routines. EXPECT_EQ on entries demands the same value to the last
 * digit, while expectnear allows for rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "ondrel/engine/engine_helper.h"

using ondrel::Definite;
using testutil::Square;

namespace {

// A random symmetric positive-definite matrix G * G transposed + n I.
Square randomspd(long n, std::mt19937& gen) {
  // G times its transpose alone may be nearly singular. Adding 0.1 n to the diagonal lifts every
  // eigenvalue to about 0.1 n or more, for example 0.3 for n = 3, so the factorisations below meet
  // no vanishing pivot. The generator is shared by reference, so the order of the calls decides
  // which matrices a test sees.
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Square g(n);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) g[i][j] = u(gen);
  Square a = g * ondrel::transpose(g);
  for (long i = 0; i < n; i++) a[i][i] += (double)n * 0.1;
  return a;
}

void expectnear(const Square& got, const Square& want, double tol) {
  // The shapes must agree before the loop indexes both matrices. A failed ASSERT leaves only this
  // helper, and the calling test goes on. A tol of 0.0 asks for equal values.
  ASSERT_EQ(got.n(), want.n());
  ASSERT_EQ(got.cols(), want.cols());
  for (std::size_t i = 0; i < got.rows(); i++)
    for (std::size_t j = 0; j < got.cols(); j++)
      EXPECT_NEAR(got[i][j], want[i][j], tol) << "entry " << i << "," << j;
}

}  // namespace

TEST(CholeskySemidefinite, OneByOne) {
  // A negative pivot is clamped to zero, so the root of -1 gives 0 and not a NaN.
  struct Case { double in, out; } cases[] = {{4.0, 2.0}, {-1.0, 0.0}, {0.0, 0.0}};
  for (auto c : cases) {
    Square m{{c.in}};
    ondrel::cholesky_semidefinite(m);
    EXPECT_EQ(m[0][0], c.out) << "input " << c.in;
  }
}

TEST(CholeskySemidefinite, TwoByTwoOverwritesUpperTriangle) {
  Square m{{4, 99}, {2, 3}};  // the upper entry is never read
  ondrel::cholesky_semidefinite(m);
  EXPECT_EQ(m[0][0], 2.0);
  EXPECT_EQ(m[0][1], 0.0);
  EXPECT_EQ(m[1][0], 1.0);
  // The last pivot is 3 - 1 * 1 = 2, after the entry below the first pivot became 2 / 2 = 1.
  EXPECT_EQ(m[1][1], std::sqrt(2.0));
}

TEST(CholeskySemidefinite, SemiDefiniteGivesZeroPivot) {
  // The second pivot is 1 - 1 * 1 = 0, which is accepted as a zero on the diagonal.
  Square m{{1, 1}, {1, 1}};
  ondrel::cholesky_semidefinite(m);
  expectnear(m, Square{{1, 0}, {1, 0}}, 0.0);
}

TEST(CholeskySemidefinite, ZeroPivotGivesZeroColumnBelow) {
  // The 5 and 7 under the zero pivot are replaced by zeros, not divided by it. The remaining block
  // then factors as if it stood alone: sqrt(4) = 2, 2 / 2 = 1 and 9 - 1 = 8 under the last root.
  Square m{{0, 0, 0}, {5, 4, 0}, {7, 2, 9}};
  ondrel::cholesky_semidefinite(m);
  EXPECT_EQ(m[0][0], 0.0);
  EXPECT_EQ(m[1][0], 0.0);
  EXPECT_EQ(m[2][0], 0.0);
  EXPECT_EQ(m[1][1], 2.0);
  EXPECT_EQ(m[2][1], 1.0);
  EXPECT_EQ(m[2][2], std::sqrt(8.0));
}

TEST(CholeskySemidefinite, RandomMatricesReconstruct) {
  std::mt19937 gen(7);
  for (long n : {3L, 5L, 8L}) {
    Square a = randomspd(n, gen);
    Square l = a;
    ondrel::cholesky_semidefinite(l);
    for (long i = 0; i < n; i++)
      for (long j = i + 1; j < n; j++) EXPECT_EQ(l[i][j], 0.0);
    expectnear(l * ondrel::transpose(l), a, 1e-12);
  }
}

TEST(InvertGaussJordan, Examples) {
  {
    Square m{{4}};
    ondrel::invert_gauss_jordan(m);
    EXPECT_EQ(m[0][0], 0.25);
  }
  // The inverse of this lower factor has 1 / 2 and 1 / sqrt(2) on the diagonal and -1 / (2
  // sqrt(2)), about -0.35355, below it.
  Square m{{2, 0}, {1, std::sqrt(2.0)}};
  ondrel::invert_gauss_jordan(m);
  EXPECT_EQ(m[0][0], 0.5);
  EXPECT_EQ(m[0][1], 0.0);
  EXPECT_NEAR(m[1][0], -0.35355339059327373, 1e-15);
  EXPECT_NEAR(m[1][1], 0.70710678118654746, 1e-15);
}

TEST(InvertGaussJordan, LowerTriangularFactorStaysTriangular) {
  std::mt19937 gen(11);
  for (long n : {2L, 4L, 7L}) {
    Square l = randomspd(n, gen);
    ondrel::cholesky_semidefinite(l);
    Square inv = l;
    ondrel::invert_gauss_jordan(inv);
    // The zeros above the diagonal must survive the elimination exactly, not merely to within
    // rounding.
    for (long i = 0; i < n; i++)
      for (long j = i + 1; j < n; j++) EXPECT_EQ(inv[i][j], 0.0);
    expectnear(l * inv, Square::identity(n), 1e-12);
  }
}

TEST(InvertGaussJordan, ZeroPivotGivesNonFiniteWithoutStopping) {
  // A zero pivot raises no exception here, so a caller has to look for non-finite entries itself.
  Square m{{0, 0}, {1, 1}};
  ondrel::invert_gauss_jordan(m);
  EXPECT_FALSE(std::isfinite(m[0][0]));
}

TEST(MatrixRoutines, OrderZeroTouchesNothing) {
  Square empty;
  ondrel::cholesky_semidefinite(empty);
  ondrel::invert_gauss_jordan(empty);
  EXPECT_EQ(ondrel::cholesky(empty, ondrel::Definite::positive), empty);
  EXPECT_EQ(ondrel::inverse_from_cholesky(empty), empty);
  EXPECT_EQ(ondrel::logdet_from_cholesky(empty), 0.0);
  // The solution keeps the right-hand side's column count even when there are no rows.
  EXPECT_EQ(ondrel::solve_from_cholesky(empty, Square(0, 3)), Square(0, 3));
}

// Matrix(n, value) would make n rows of `value` columns: it does not compile.
static_assert(!std::is_constructible_v<Square, std::size_t, double>);
static_assert(std::is_constructible_v<Square, int, int>);

TEST(Matrix, ShapesEntriesAndMoves) {
  const Square m{{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(m.rows(), 2u);
  EXPECT_EQ(m.cols(), 3u);
  EXPECT_EQ(m(1, 2), 6.0);
  EXPECT_EQ(m[1][2], 6.0);
  EXPECT_EQ(m.values(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // Round brackets give rows, columns and a fill value, while nested braces list the rows. The
  // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Square(2, 2, 7.0), (Square{{7, 7}, {7, 7}}));
  EXPECT_EQ(Square::identity(2), (Square{{1, 0}, {0, 1}}));
  EXPECT_THROW((Square{{1, 2}, {3}}), std::invalid_argument);
  Square from = m;
  const Square to = std::move(from);
  EXPECT_EQ(to, m);
  EXPECT_EQ(from, Square());  // a matrix moved from is empty, not half-made
  // The target already holds a 1 by 1 matrix, so the move has to replace its shape as well as its
  // entries.
  Square assigned{{9}};
  Square source = m;
  assigned = std::move(source);
  EXPECT_EQ(assigned, m);
  EXPECT_EQ(source, Square());
}

TEST(Matrix, SumsAndProducts) {
  const Square a{{1, 2, 3}, {4, 5, 6}};
  const Square b{{1, 0}, {0, 1}, {2, -1}};
  // The first row is 1 + 2 * 3 = 7 and 2 - 3 = -1; the trace checked below is 7 - 1 = 6.
  EXPECT_EQ(a * b, (Square{{7, -1}, {16, -1}}));
  EXPECT_EQ(ondrel::transpose(a), (Square{{1, 4}, {2, 5}, {3, 6}}));
  EXPECT_EQ(a + a, 2.0 * a);
  EXPECT_EQ(a - a, Square(2, 3));
  EXPECT_EQ(a * std::vector<double>({1, 0, -1}), (std::vector<double>{-2, -2}));
  EXPECT_EQ(ondrel::trace(a * b), 6.0);
}

TEST(Matrix, ShapesThatDoNotFitAreRefused) {
  const Square a(2, 3), b(2, 2);
  EXPECT_THROW(a * a, std::invalid_argument);
  EXPECT_THROW(a + b, std::invalid_argument);
  EXPECT_THROW(a - b, std::invalid_argument);
  EXPECT_THROW(a * std::vector<double>(2), std::invalid_argument);
  EXPECT_THROW(ondrel::cholesky(a, Definite::positive), std::invalid_argument);
  // The factor b is all zeros, yet the mismatch of 2 rows against 3 is what gets reported.
  EXPECT_THROW(ondrel::solve_from_cholesky(b, Square(3, 1)), std::invalid_argument);
  EXPECT_THROW(ondrel::solve_from_cholesky(b, std::vector<double>(3)), std::invalid_argument);
}

// Which matrices each test of definiteness accepts.
TEST(Cholesky, TestsOfDefiniteness) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tests differ on the pivots: 1e-15 is positive but not well clear of zero, and infinity is
  // positive but not finite. The semi-definite case has second pivot 1 - 1 = 0 and the indefinite
  // one 1 - 4 = -3, so each test refuses both.
  struct Case {
    const char* what;
    Square a;
    bool positive, finite_positive, well_clear;
  } cases[] = {
      {"positive definite", {{4, 2}, {2, 3}}, true, true, true},
      {"semi-definite", {{1, 1}, {1, 1}}, false, false, false},
      {"indefinite", {{1, 2}, {2, 1}}, false, false, false},
      {"tiny pivot", {{1, 0}, {0, 1e-15}}, true, true, false},
      {"infinite pivot", {{inf}}, true, false, false},
      {"not a number", {{1, 0}, {0, nan}}, false, false, false},
  };
  for (const Case& c : cases) {
    Square l;
    EXPECT_EQ(ondrel::cholesky(c.a, l, Definite::positive), c.positive) << c.what;
    EXPECT_EQ(ondrel::cholesky(c.a, l, Definite::finite_positive), c.finite_positive) << c.what;
    EXPECT_EQ(ondrel::cholesky(c.a, l, Definite::well_clear), c.well_clear) << c.what;
    EXPECT_EQ(ondrel::positive_definite(c.a, Definite::well_clear), c.well_clear) << c.what;
    // The form that fills l reports a refusal by returning false; the form that returns the factor
    // throws.
    if (!c.finite_positive) {
      EXPECT_THROW(ondrel::cholesky(c.a, Definite::finite_positive), std::domain_error) << c.what;
    }
  }
}

// The tests decide only whether a factor is made, never its digits; the
// upper triangle is not read.
TEST(Cholesky, EveryTestGivesOneFactor) {
  std::mt19937 gen(5);
  for (long n : {1L, 3L, 6L}) {
    Square a = randomspd(n, gen);
    const Square l = ondrel::cholesky(a, Definite::positive);
    EXPECT_EQ(ondrel::cholesky(a, Definite::finite_positive), l);
    EXPECT_EQ(ondrel::cholesky(a, Definite::well_clear), l);
    for (long i = 0; i < n; i++)
      for (long j = i + 1; j < n; j++) {
        EXPECT_EQ(l[i][j], 0.0);
        a[i][j] = 99.0;
      }
    EXPECT_EQ(ondrel::cholesky(a, Definite::positive), l);
    // Symmetry is restored from the lower triangle, since the product below is compared with the
    // whole of a, including the entries set to 99.
    for (long i = 0; i < n; i++)
      for (long j = i + 1; j < n; j++) a[i][j] = a[j][i];
    expectnear(l * ondrel::transpose(l), a, 1e-12);
  }
}

// The two factorisations subtract in different orders, and the results of
// the program depend on which rounding each caller gets.
TEST(Cholesky, TheTwoOrdersRoundDifferently) {
  const Square a{{4.0, 0.5, -1.0}, {0.5, 3.0, -0.1}, {-1.0, -0.1, 2.0}};
  const Square each = ondrel::cholesky(a, Definite::positive);
  Square summed = a;
  ondrel::cholesky_semidefinite(summed);
  // Columns 0 and 1 subtract at most one product per entry, so the order cannot matter there. Only
  // the last pivot subtracts two.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 2; j++) EXPECT_EQ(summed[i][j], each[i][j]) << i << "," << j;
  // Here p0 is 0.25 and p1 about 0.00021. Subtracting them one by one or as a sum rounds
  // differently, so changing the loop order in either routine breaks these equalities.
  const double p0 = each[2][0] * each[2][0], p1 = each[2][1] * each[2][1];
  EXPECT_EQ(each[2][2], std::sqrt((a[2][2] - p0) - p1));
  EXPECT_EQ(summed[2][2], std::sqrt(a[2][2] - (p0 + p1)));
  EXPECT_NE(each[2][2], summed[2][2]);
}

TEST(FromCholesky, InverseSolutionsAndLogDeterminant) {
  // The determinant is 4 * 3 - 2 * 2 = 8, and the factor's diagonal 2, sqrt(2) gives twice the sum
  // of its logs, log 8.
  const Square two{{4, 2}, {2, 3}};
  EXPECT_DOUBLE_EQ(ondrel::logdet_from_cholesky(ondrel::cholesky(two, Definite::positive)),
                   std::log(8.0));
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (long n : {1L, 4L, 7L}) {
    const Square a = randomspd(n, gen);
    const Square l = ondrel::cholesky(a, Definite::well_clear);
    const Square inv = ondrel::inverse_from_cholesky(l);
    EXPECT_EQ(inv, ondrel::transpose(inv));  // exactly symmetric
    expectnear(a * inv, Square::identity(n), 1e-12);
    Square b(n, 2);
    for (long i = 0; i < n; i++)
      for (long j = 0; j < 2; j++) b[i][j] = u(gen);
    const Square x = ondrel::solve_from_cholesky(l, b);
    expectnear(a * x, b, 1e-12);
    // A column of the matrix form has the digits of the vector form.
    std::vector<double> b1(n);
    // The second column is taken, so the matrix form must also step through its columns correctly.
    // Exact equality below requires both forms to do the same arithmetic in the same order.
    for (long i = 0; i < n; i++) b1[i] = b[i][1];
    const std::vector<double> x1 = ondrel::solve_from_cholesky(l, b1);
    for (long i = 0; i < n; i++) EXPECT_EQ(x1[i], x[i][1]);
  }
}
