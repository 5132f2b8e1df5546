#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "ondrel/engine/engine_helper.h"

using testutil::Engine;
using testutil::Square;

namespace {

// Decomposes a copy of `a` into the eig and eigvecs of the engine `e`
// (which must be sized for it); returns the destroyed copy.
Square decompose(Engine& e, const Square& a) {
  EXPECT_EQ(e.eigvecs.n(), a.n());
  Square work = a;
  ondrel::qreigen(work, e.eigvecs, e.eig.data());
  return work;
}

Square randomspd(long n, double scale, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Square g(n), a(n);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) g[i][j] = u(gen);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) {
      double s = 0.0;
      for (long k = 0; k < n; k++) s += g[i][k] * g[j][k];
      a[i][j] = scale * s;
    }
  for (long i = 0; i < n; i++) a[i][i] += scale * 0.05;
  return a;
}

}  // namespace

TEST(Coeffs, RotatesOntoTheFirstAxis) {
  double c, s;
  ondrel::coeffs(3.0, 4.0, &c, &s, 1e-6);
  EXPECT_EQ(c, 0.6);
  EXPECT_EQ(s, 0.8);
  ondrel::coeffs(-2.0, 0.0, &c, &s, 1e-6);
  EXPECT_EQ(c, -1.0);
  EXPECT_EQ(s, 0.0);
  ondrel::coeffs(1e-7, -1e-7, &c, &s, 1e-6);  // shorter than the accuracy
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(s, 0.0);
  EXPECT_FALSE(std::signbit(s));
}

TEST(Givens, LeftThenRightIsASimilarity) {
  Square a{{2, 1}, {1, 2}};
  double c = 0.6, s = 0.8;
  ondrel::givens(a, 1, 2, 2, c, s, 1);
  EXPECT_DOUBLE_EQ(a[0][0], c * 2 + s * 1);
  EXPECT_DOUBLE_EQ(a[1][0], c * 1 - s * 2);
  ondrel::givens(a, 1, 2, 2, c, s, 0);
  EXPECT_NEAR(a[0][1], a[1][0], 1e-15);
  EXPECT_NEAR(a[0][0] + a[1][1], 4.0, 1e-15);
}

TEST(Qreigen, OneByOne) {
  Engine e(1);
  decompose(e, Square{{2.5}});
  EXPECT_EQ(e.eig[0], 2.5);
  EXPECT_EQ(e.eigvecs[0][0], 1.0);
}

TEST(Qreigen, TwoByTwo) {
  Engine e(2);
  decompose(e, Square{{2, 1}, {1, 2}});
  EXPECT_NEAR(e.eig[0], 1.0, 1e-12);
  EXPECT_NEAR(e.eig[1], 3.0, 1e-12);
  EXPECT_NEAR(e.eigvecs[0][0], 0.7071068, 1e-7);
  EXPECT_NEAR(e.eigvecs[0][1], -0.7071068, 1e-7);
  EXPECT_NEAR(e.eigvecs[1][0], 0.7071068, 1e-7);
  EXPECT_NEAR(e.eigvecs[1][1], 0.7071068, 1e-7);
}

TEST(Qreigen, DiagonalMatrixStillGetsOneSweep) {
  // The shift is 3, the first rotation has c = -1 and s = 0, and both
  // eigenvectors change sign; the zeros keep the signs the arithmetic gives.
  Engine e(2);
  Square left = decompose(e, Square{{1, 0}, {0, 3}});
  EXPECT_EQ(e.eig[0], 1.0);
  EXPECT_EQ(e.eig[1], 3.0);
  EXPECT_EQ(e.eigvecs[0][0], -1.0);
  EXPECT_EQ(e.eigvecs[0][1], 0.0);
  EXPECT_FALSE(std::signbit(e.eigvecs[0][1]));
  EXPECT_EQ(e.eigvecs[1][0], 0.0);
  EXPECT_TRUE(std::signbit(e.eigvecs[1][0]));
  EXPECT_EQ(e.eigvecs[1][1], -1.0);
  EXPECT_EQ(left[1][0], 0.0);
}

TEST(Qreigen, ThreeByThree) {
  Engine e(3);
  Square a{{4, 1, 0.5}, {1, 3, 0.2}, {0.5, 0.2, 1}};
  decompose(e, a);
  EXPECT_NEAR(e.eig[0], 4.694283, 5e-7);
  EXPECT_NEAR(e.eig[1], 2.387647, 5e-7);
  EXPECT_NEAR(e.eig[2], 0.918071, 5e-7);
  for (long k = 0; k < 3; k++)  // A v = lambda v for every row of eigvecs
    for (long i = 0; i < 3; i++) {
      double av = 0.0;
      for (long j = 0; j < 3; j++) av += a[i][j] * e.eigvecs[k][j];
      EXPECT_NEAR(av, e.eig[k] * e.eigvecs[k][i], 1e-6);
    }
}

TEST(Qreigen, RandomMatricesGiveOrthonormalEigenvectors) {
  std::mt19937 gen(17);
  for (double scale : {1.0, 1e-3, 1e4, 1e9}) {
    for (long n : {3L, 5L, 9L}) {
      Engine e(n);
      Square a = randomspd(n, scale, gen);
      Square left = decompose(e, a);
      double tol = 1e-9 * scale * n;
      for (long i = 0; i < n; i++)
        for (long k = 0; k < n; k++) {
          double dot = 0.0, vav = 0.0;
          for (long j = 0; j < n; j++) {
            dot += e.eigvecs[i][j] * e.eigvecs[k][j];
            for (long l = 0; l < n; l++)
              vav += e.eigvecs[i][j] * a[j][l] * e.eigvecs[k][l];
          }
          EXPECT_NEAR(dot, i == k ? 1.0 : 0.0, 1e-12 * n) << n << " " << scale;
          if (i == k)
            EXPECT_NEAR(vav, e.eig[i], tol) << n << " " << scale;
          else
            EXPECT_NEAR(vav, 0.0, 1e-6 + tol) << n << " " << scale;
        }
      for (long k = 0; k < n; k++) EXPECT_EQ(e.eig[k], left[k][k]);
    }
  }
}

// Matrices holding infinities, not-a-numbers or values whose squares
// overflow must end the decomposition; a child process with an alarm guards
// against a sweep that never ends.
TEST(QreigenDeathTest, NonFiniteInputEnds) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double big = 1e300;
  for (double bad : {inf, -inf, nan, big, -big}) {
    for (long n : {2L, 3L, 4L}) {
      for (long pos = 0; pos < n * n; pos++) {
        long r = pos / n, c = pos % n;
        if (c > r) continue;
        Square a(n);
        for (long i = 0; i < n; i++) {
          a[i][i] = 2.0 + (double)i;
          if (i + 1 < n) a[i][i + 1] = a[i + 1][i] = 0.5;
        }
        a[r][c] = a[c][r] = bad;
        EXPECT_EXIT(
            {
              alarm(10);
              Engine e(n);
              Square work = a;
              ondrel::qreigen(work, e.eigvecs, e.eig.data());
              std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "value " << bad << " at " << r << "," << c << " n " << n;
      }
    }
  }
}

// Very large variances with two equal eigenvalues: the subdiagonal entry
// cannot get below the absolute accuracy, since the rounding of the diagonal
// exceeds it.  The decomposition must still end, with sound results.
namespace {

[[noreturn]] void decomposelarge() {
  alarm(10);
  Square a{{123762186841936.95, -11973366842716.156, 33397910073590.527},
           {-11973366842716.156, 106033178448763.03, -16828645938655.887},
           {33397910073590.527, -16828645938655.887, 146940982524179.03}};
  Engine e(3);
  Square work = a;
  ondrel::qreigen(work, e.eigvecs, e.eig.data());
  bool sound = true;
  for (long i = 0; i < 3; i++)
    for (long k = 0; k < 3; k++) {
      double dot = 0.0, vav = 0.0;
      for (long j = 0; j < 3; j++) {
        dot += e.eigvecs[i][j] * e.eigvecs[k][j];
        for (long l = 0; l < 3; l++)
          vav += e.eigvecs[i][j] * a[j][l] * e.eigvecs[k][l];
      }
      if (std::fabs(dot - (i == k ? 1.0 : 0.0)) > 1e-12) sound = false;
      if (std::fabs(vav - (i == k ? e.eig[i] : 0.0)) > 1.0) sound = false;
    }
  std::_Exit(sound ? 0 : 1);
}

}  // namespace

TEST(QreigenDeathTest, LargeEntriesWithCloseEigenvaluesEnd) {
  EXPECT_EXIT(decomposelarge(), ::testing::ExitedWithCode(0), "");
}
