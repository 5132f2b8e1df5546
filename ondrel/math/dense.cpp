/*
 * Implements the dense matrix arithmetic and the solvers for symmetric positive-definite matrices.
 * The log-determinant and the solve each compute their own Cholesky factor, and the inverse is a
 * solve against the identity, so a matrix that is not positive definite makes all three throw
 * std::domain_error. Mismatched sizes throw std::invalid_argument. Results are new matrices;
 * arguments are left unchanged.
 */
#include "ondrel/math/dense.h"

#include <cmath>
#include <stdexcept>

namespace ondrel::math {

Matrix Matrix::identity(std::size_t n) {
  Matrix m(n, n);
  for (std::size_t i = 0; i < n; i++) m(i, i) = 1.0;
  return m;
}

Matrix operator*(const Matrix& a, const Matrix& b) {
  if (a.cols() != b.rows()) throw std::invalid_argument("matrix product: sizes differ");
  Matrix c(a.rows(), b.cols());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < b.cols(); j++) {
      double s = 0.0;
      for (std::size_t k = 0; k < a.cols(); k++) s += a(i, k) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

namespace {

Matrix combine(const Matrix& a, const Matrix& b, double sign) {
  if (a.rows() != b.rows() || a.cols() != b.cols())
    throw std::invalid_argument("matrix sum: sizes differ");
  Matrix c(a.rows(), a.cols());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) c(i, j) = a(i, j) + sign * b(i, j);
  return c;
}

}  // namespace

Matrix operator+(const Matrix& a, const Matrix& b) { return combine(a, b, 1.0); }
Matrix operator-(const Matrix& a, const Matrix& b) { return combine(a, b, -1.0); }

Matrix operator*(double s, const Matrix& a) {
  Matrix c = a;
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) c(i, j) = s * a(i, j);
  return c;
}

Matrix transpose(const Matrix& a) {
  Matrix t(a.cols(), a.rows());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) t(j, i) = a(i, j);
  return t;
}

double trace(const Matrix& a) {
  double s = 0.0;
  // Stops at the shorter side, so a matrix that is not square is accepted.
  for (std::size_t i = 0; i < a.rows() && i < a.cols(); i++) s += a(i, i);
  return s;
}

Matrix cholesky(const Matrix& a) {
  if (a.rows() != a.cols()) throw std::invalid_argument("cholesky: matrix not square");
  std::size_t n = a.rows();
  Matrix l(n, n);
  // Works column by column, as each entry needs the finished columns to its left. For rows (4, 2)
  // and (2, 5), L has rows (2, 0) and (1, 2): the second pivot is 5 - 1 = 4.
  for (std::size_t j = 0; j < n; j++) {
    double d = a(j, j);
    for (std::size_t k = 0; k < j; k++) d -= l(j, k) * l(j, k);
    // The negated test also catches a not-a-number pivot.
    if (!(d > 0.0)) throw std::domain_error("cholesky: matrix not positive definite");
    double root = std::sqrt(d);
    l(j, j) = root;
    for (std::size_t i = j + 1; i < n; i++) {
      double s = a(i, j);
      for (std::size_t k = 0; k < j; k++) s -= l(i, k) * l(j, k);
      l(i, j) = s / root;
    }
  }
  return l;
}

double logdet_spd(const Matrix& a) {
  Matrix l = cholesky(a);
  double s = 0.0;
  for (std::size_t i = 0; i < l.rows(); i++) s += std::log(l(i, i));
  // The determinant is the squared product of L's diagonal, hence the factor 2; summing logarithms
  // avoids overflow of that product.
  return 2.0 * s;
}

Matrix solve_spd(const Matrix& a, const Matrix& b) {
  Matrix l = cholesky(a);
  std::size_t n = l.rows();
  if (b.rows() != n) throw std::invalid_argument("solve: sizes differ");
  Matrix x = b;
  for (std::size_t c = 0; c < b.cols(); c++) {
    // Solves in place: entries above i already hold y, while entry i still holds b.
    for (std::size_t i = 0; i < n; i++) {  // L y = b
      double s = x(i, c);
      for (std::size_t k = 0; k < i; k++) s -= l(i, k) * x(k, c);
      x(i, c) = s / l(i, i);
    }
    // Runs upward from the last row, where entries below i are already final. Reading l(k, i)
    // takes L's column as a row of its transpose.
    for (std::size_t i = n; i-- > 0;) {  // Lᵀ x = y
      double s = x(i, c);
      for (std::size_t k = i + 1; k < n; k++) s -= l(k, i) * x(k, c);
      x(i, c) = s / l(i, i);
    }
  }
  return x;
}

Matrix inverse_spd(const Matrix& a) { return solve_spd(a, Matrix::identity(a.rows())); }

}  // namespace ondrel::math
