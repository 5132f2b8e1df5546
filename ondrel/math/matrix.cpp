// Dense in-place matrix routines on the leading n x n block: the Cholesky
// factor, the Gauss-Jordan inverse and the inverse with its log-determinant.
#include <cmath>
#include <stdexcept>
#include <cstdio>

#include "ondrel/math/matrix.h"

namespace ondrel {

// Replaces the diagonal and lower triangle of m by its Cholesky factor L
// (m = L * L transposed) and clears the strict upper triangle.  Only the
// diagonal and lower triangle are read.  A non-positive remainder on the
// diagonal gives a zero pivot, and a pivot below 1e-12 gives zeros under it,
// so semi-definite (or slightly indefinite) matrices factor without complaint.
Matrix lower_factor(const Matrix& m) {
  const long c = m.n();
  Matrix l(c);
  for (long j = 0; j < c; j++) {
    double d = m[j][j];
    for (long k = 0; k < j; k++) d -= l[j][k] * l[j][k];
    if (!(d > 0.0) || !std::isfinite(d)) throw std::domain_error("matrix not positive definite");
    const double r = std::sqrt(d);
    l[j][j] = r;
    for (long i = j + 1; i < c; i++) {
      double e = m[i][j];
      for (long k = 0; k < j; k++) e -= l[i][k] * l[j][k];
      l[i][j] = e / r;
    }
  }
  return l;
}

void cholesky(double** m, long n) {
  for (long i = 0; i < n; i++) {
    double sum = 0.0;
    for (long j = 0; j < i; j++)
      sum = sum + m[i][j] * m[i][j];
    double temp;
    if (sum >= m[i][i])
      temp = 0.0;
    else
      temp = std::sqrt(m[i][i] - sum);
    m[i][i] = temp;
    for (long k = i + 1; k < n; k++) {
      sum = 0.0;
      for (long l = 0; l < i; l++)
        sum = sum + m[i][l] * m[k][l];
      if (std::fabs(temp) < 1.0e-12)
        m[k][i] = 0.0;
      else
        m[k][i] = (m[k][i] - sum) / temp;
      m[i][k] = 0.0;
    }
  }
}

namespace {

// One step of the Gauss-Jordan sweep: pivot on m[i][i].  Setting the pivot
// position to 1 before scaling its row lets the matrix accumulate the
// columns of the inverse where the pivots were.
void pivot(double** m, long n, long i) {
  double temp = 1.0 / m[i][i];
  m[i][i] = 1.0;
  for (long k = 0; k < n; k++)
    m[i][k] = m[i][k] * temp;
  for (long j = 0; j < n; j++) {
    if (j != i) {
      temp = m[j][i];
      m[j][i] = 0.0;
      for (long k = 0; k < n; k++)
        m[j][k] = m[j][k] - m[i][k] * temp;
    }
  }
}

}  // namespace

// Gauss-Jordan inversion in place, without pivoting.  A zero pivot is not
// tested for; it yields infinities or not-a-numbers.
void invert(double** m, long n) {
  for (long i = 0; i < n; i++)
    pivot(m, n, i);
}

// As invert, and returns the sum of the logarithms of the pivots, which for
// a positive-definite matrix is its natural log-determinant.  A pivot below
// 1e-37 in magnitude throws std::domain_error.
double logdet(double** m, long n) {
  double ld = 0.0;
  for (long i = 0; i < n; i++) {
    if (std::fabs(m[i][i]) < 1.0e-37) {
      throw std::domain_error("function logdet tried to invert singular matrix.");
    }
    ld = ld + std::log(m[i][i]);
    pivot(m, n, i);
  }
  return ld;
}

}  // namespace ondrel
