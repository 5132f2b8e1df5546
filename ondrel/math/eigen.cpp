// Eigen decomposition of a symmetric matrix by Givens rotations: reduction to
// tridiagonal form, then shifted QR sweeps with deflation from the bottom.
// Every rotation applied to the matrix from the left is applied to the rows
// of `vecs` as well, so that row k of `vecs` ends as the unit
// eigenvector of the eigenvalue left in diagonal position k.
#include <cmath>
#include <stdexcept>

#include "ondrel/math/matrix.h"

namespace ondrel {

// Cosine and sine of the rotation that turns (x, y) onto the first axis.  A
// pair shorter than the accuracy gives the identity rotation (c = 1, s = 0),
// which the callers still apply: it leaves the values as they are, apart from
// the sign of exact zeros.
void coeffs(double x, double y, double* c, double* s, double accuracy) {
  double root = std::sqrt(x * x + y * y);
  if (root < accuracy) {
    *c = 1.0;
    *s = 0.0;
  } else {
    *c = x / root;
    *s = y / root;
  }
}

// Rotates rows (left) or columns (not left) i and j of a, numbered from 1,
// over entries 0 to n - 1.
void givens(Matrix& a, long i, long j, long n, double ctheta, double stheta,
            bool left) {
  for (long k = 0; k < n; k++) {
    if (left) {
      double d = ctheta * a[i - 1][k] + stheta * a[j - 1][k];
      a[j - 1][k] = ctheta * a[j - 1][k] - stheta * a[i - 1][k];
      a[i - 1][k] = d;
    } else {
      double d = ctheta * a[k][i - 1] + stheta * a[k][j - 1];
      a[k][j - 1] = ctheta * a[k][j - 1] - stheta * a[k][i - 1];
      a[k][i - 1] = d;
    }
  }
}

// Givens reduction to tridiagonal form: each rotation in the plane (p, q)
// zeroes a[p-1][q] and, by symmetry, a[q][p-1].
void tridiag(Matrix& a, double accuracy, Matrix& vecs) {
  const long n = static_cast<long>(a.n());
  double c, s;
  for (long p = 1; p <= n - 2; p++) {
    for (long q = p + 1; q <= n - 1; q++) {
      coeffs(a[p - 1][p], a[p - 1][q], &c, &s, accuracy);
      givens(a, p + 1, q + 1, n, c, s, 1);
      givens(a, p + 1, q + 1, n, c, s, 0);
      givens(vecs, p + 1, q + 1, n, c, s, 1);
    }
  }
}

// Shifted QR on the tridiagonal a.  The active block is rows and columns 0
// to m - 1; each block gets at least one sweep, and further sweeps while its
// last subdiagonal entry exceeds the accuracy, then the bottom row is
// deflated.  A not-a-number there fails the comparison and ends the block,
// and an infinity turns into not-a-numbers within the sweep.
// Each sweep is one explicit QR step of a - shift * I: every left rotation
// is followed by its right rotation, which keeps the matrix tridiagonal.
//
// A block converges in a few sweeps (rarely more than ten).  The accuracy is
// absolute, though, and when the diagonal entries are so large that their
// rounding exceeds it (above about 1e10) and two eigenvalues are close, the
// subdiagonal entry settles at rounding level above the accuracy and would
// be swept forever; such a block is taken as converged after `maxsweeps`.
void shiftqr(Matrix& a, double accuracy, Matrix& vecs) {
  const long n = static_cast<long>(a.n());
  const long maxsweeps = 1000;
  double c, s;
  for (long m = n; m > 1; m--) {
    long sweeps = 0;
    do {
      sweeps++;
      double p = a[m - 2][m - 2];
      double q = a[m - 1][m - 1];
      double b = a[m - 1][m - 2];
      double d = std::sqrt((p - q) * (p - q) + b * b);
      double shift;
      if (p > q)
        shift = (p + q - d) / 2.0;
      else
        shift = (p + q + d) / 2.0;
      for (long i = 0; i < m; i++)
        a[i][i] = a[i][i] - shift;
      for (long k = 1; k < m; k++) {
        coeffs(a[k - 1][k - 1], a[k][k - 1], &c, &s, accuracy);
        givens(a, k, k + 1, m, c, s, 1);
        givens(a, k, k + 1, m, c, s, 0);
        givens(vecs, k, k + 1, n, c, s, 1);
      }
      for (long i = 0; i < m; i++)
        a[i][i] = a[i][i] + shift;
    } while (std::fabs(a[m - 1][m - 2]) > accuracy && sweeps < maxsweeps);
  }
}

// Eigenvalues of the symmetric prob into `eig` (in diagonal order,
// unsorted) and its eigenvectors into the rows of `vecs`.  prob is
// destroyed.
void qreigen(Matrix& prob, Matrix& vecs, double* eig) {
  const long n = static_cast<long>(prob.n());
  if (prob.cols() != prob.n() || vecs.n() != prob.n() || vecs.cols() != prob.n())
    throw std::invalid_argument("qreigen: matrices not square of one order");
  for (long i = 0; i < n; i++) {
    for (long j = 0; j < n; j++)
      vecs[i][j] = 0.0;
    vecs[i][i] = 1.0;
  }
  tridiag(prob, 1.0e-6, vecs);
  shiftqr(prob, 1.0e-6, vecs);
  for (long k = 0; k < n; k++)
    eig[k] = prob[k][k];
}

}  // namespace ondrel
