// Dense matrix value type and its positive-definite routines.
#include "ondrel/math/mle_matrix.h"

#include <cmath>
#include <stdexcept>

namespace ondrel {
namespace mle {

Matrix::Matrix(std::initializer_list<std::initializer_list<double>> rows) : n_(rows.size()), a_() {
  a_.reserve(n_ * n_);
  for (const auto& row : rows) {
    if (row.size() != n_) throw std::invalid_argument("Matrix: rows of unequal length");
    for (double x : row) a_.push_back(x);
  }
}

Matrix Matrix::identity(std::size_t n) {
  Matrix m(n);
  for (std::size_t i = 0; i < n; i++) m(i, i) = 1.0;
  return m;
}

// The order comes from a; b must have the same order, as element access does no bounds check.
Matrix operator*(const Matrix& a, const Matrix& b) {
  std::size_t n = a.n();
  Matrix c(n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) {
      double s = 0.0;
      for (std::size_t k = 0; k < n; k++) s = s + a(i, k) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

Matrix operator+(const Matrix& a, const Matrix& b) {
  Matrix c(a.n());
  for (std::size_t i = 0; i < a.n(); i++)
    for (std::size_t j = 0; j < a.n(); j++) c(i, j) = a(i, j) + b(i, j);
  return c;
}

Matrix operator-(const Matrix& a, const Matrix& b) {
  Matrix c(a.n());
  for (std::size_t i = 0; i < a.n(); i++)
    for (std::size_t j = 0; j < a.n(); j++) c(i, j) = a(i, j) - b(i, j);
  return c;
}

Matrix operator*(double s, const Matrix& a) {
  Matrix c(a.n());
  for (std::size_t i = 0; i < a.n(); i++)
    for (std::size_t j = 0; j < a.n(); j++) c(i, j) = s * a(i, j);
  return c;
}

// x must hold at least a.n() entries; further ones are ignored.
std::vector<double> operator*(const Matrix& a, const std::vector<double>& x) {
  std::vector<double> y(a.n(), 0.0);
  for (std::size_t i = 0; i < a.n(); i++) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.n(); k++) s = s + a(i, k) * x[k];
    y[i] = s;
  }
  return y;
}

Matrix transpose(const Matrix& a) {
  Matrix t(a.n());
  for (std::size_t i = 0; i < a.n(); i++)
    for (std::size_t j = 0; j < a.n(); j++) t(j, i) = a(i, j);
  return t;
}

// Works column by column, each entry using only finished columns to its left. a and l must be
// different objects, because l is reset to zeros before a is read. An order-0 matrix succeeds.
bool cholesky(const Matrix& a, Matrix& l) {
  std::size_t n = a.n();
  l = Matrix(n);
  double big = 0.0;
  for (std::size_t i = 0; i < n; i++)
    if (std::fabs(a(i, i)) > big) big = std::fabs(a(i, i));
  // The limit scales with the matrix: a largest diagonal entry of 100 gives 1e-12. An all-zero
  // matrix has limit 0 and still fails, the comparison being strict.
  double floor = 1e-14 * big;
  for (std::size_t j = 0; j < n; j++) {
    double d = a(j, j);
    for (std::size_t k = 0; k < j; k++) d = d - l(j, k) * l(j, k);
    if (!(d > floor)) return false;  // also catches not-a-number
    double piv = std::sqrt(d);
    l(j, j) = piv;
    // For {{4, 2}, {2, 3}} column 0 gives 2 and 1, and the next pivot is sqrt(3 - 1). Entries
    // above the diagonal keep their zeros.
    for (std::size_t i = j + 1; i < n; i++) {
      double s = a(i, j);
      for (std::size_t k = 0; k < j; k++) s = s - l(i, k) * l(j, k);
      l(i, j) = s / piv;
    }
  }
  return true;
}

// The upper triangle is not looked at, so asymmetry goes unnoticed.
bool positive_definite(const Matrix& a) {
  Matrix l;
  return cholesky(a, l);
}

// Summing logarithms avoids overflow or underflow in the product of the pivots. Pivots 2 and
// sqrt(2) give 3 log 2 = log 8.
double logdet_from_cholesky(const Matrix& l) {
  double s = 0.0;
  for (std::size_t i = 0; i < l.n(); i++) s = s + std::log(l(i, i));
  return 2.0 * s;
}

// Expects a factor for which cholesky returned true, so that the diagonal divisors are positive.
Matrix inverse_from_cholesky(const Matrix& l) {
  std::size_t n = l.n();
  // Inverse of L by forward substitution, column by column.
  Matrix li(n);
  for (std::size_t j = 0; j < n; j++) {
    li(j, j) = 1.0 / l(j, j);
    for (std::size_t i = j + 1; i < n; i++) {
      double s = 0.0;
      for (std::size_t k = j; k < i; k++) s = s + l(i, k) * li(k, j);
      // Off the diagonal L times its inverse is zero, so l(i, i) * li(i, j) must cancel s.
      li(i, j) = -s / l(i, i);
    }
  }
  // a^-1 = L^-T L^-1; only the lower triangle is computed and mirrored.
  Matrix inv(n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j <= i; j++) {
      double s = 0.0;
      // Starting at i loses nothing: li(k, i) is zero for k < i.
      for (std::size_t k = i; k < n; k++) s = s + li(k, i) * li(k, j);
      inv(i, j) = s;
      inv(j, i) = s;
    }
  return inv;
}

// Solves L y = b downwards, then L transposed x = y upwards. With the factor of {{4, 2}, {2, 3}}
// and b = (8, 7), y starts with 4 and x is (1.25, 1.5).
std::vector<double> solve_from_cholesky(const Matrix& l, const std::vector<double>& b) {
  std::size_t n = l.n();
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; i++) {
    double s = b[i];
    for (std::size_t k = 0; k < i; k++) s = s - l(i, k) * y[k];
    y[i] = s / l(i, i);
  }
  std::vector<double> x(n);
  // The decrement inside the test lets an unsigned index reach 0 and stop, also when n is 0.
  for (std::size_t ii = n; ii-- > 0;) {
    double s = y[ii];
    // l(k, ii) with k > ii reads the lower triangle as the transposed factor.
    for (std::size_t k = ii + 1; k < n; k++) s = s - l(k, ii) * x[k];
    x[ii] = s / l(ii, ii);
  }
  return x;
}

}  // namespace mle
}  // namespace ondrel
