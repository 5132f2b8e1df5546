// A small dense square matrix as a value (row-major std::vector<double>),
// with the few operations the estimation code needs: products, the Cholesky
// factor, the inverse and the log-determinant of a positive-definite matrix,
// and the solution of a positive-definite system.  Every sum runs over its
// index in increasing order, so results are the same bit for bit on every
// build.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace ondrel {
namespace mle {

class Matrix {
 public:
  Matrix() = default;
  // An n by n matrix filled with `fill`.
  explicit Matrix(std::size_t n, double fill = 0.0) : n_(n), a_(n * n, fill) {}
  // Row by row, e.g. Matrix{{1, 0.5}, {0.5, 2}}; every row must have as many
  // entries as there are rows.
  Matrix(std::initializer_list<std::initializer_list<double>> rows);

  static Matrix identity(std::size_t n);

  std::size_t n() const { return n_; }
  double& operator()(std::size_t i, std::size_t j) { return a_[i * n_ + j]; }
  double operator()(std::size_t i, std::size_t j) const { return a_[i * n_ + j]; }
  const std::vector<double>& values() const { return a_; }

  bool operator==(const Matrix& o) const { return n_ == o.n_ && a_ == o.a_; }
  bool operator!=(const Matrix& o) const { return !(*this == o); }

 private:
  std::size_t n_ = 0;
  std::vector<double> a_;
};

Matrix operator*(const Matrix& a, const Matrix& b);
Matrix operator+(const Matrix& a, const Matrix& b);
Matrix operator-(const Matrix& a, const Matrix& b);
Matrix operator*(double s, const Matrix& a);
std::vector<double> operator*(const Matrix& a, const std::vector<double>& x);
Matrix transpose(const Matrix& a);

// The lower Cholesky factor L of a (a = L L transposed), reading only the
// diagonal and lower triangle of a.  Returns false, with `l` of no use,
// when a is not numerically positive definite: a pivot that is not positive,
// or one below 1e-14 times the largest diagonal entry of a.
bool cholesky(const Matrix& a, Matrix& l);

// Whether a symmetric matrix is positive definite (its Cholesky factor
// exists in the sense above).
bool positive_definite(const Matrix& a);

// log|a| = 2 sum log L_ii from the Cholesky factor.
double logdet_from_cholesky(const Matrix& l);

// The inverse of a positive-definite matrix from its Cholesky factor:
// a^-1 = L^-T L^-1, made exactly symmetric.
Matrix inverse_from_cholesky(const Matrix& l);

// Solves a x = b given the Cholesky factor of a.
std::vector<double> solve_from_cholesky(const Matrix& l, const std::vector<double>& b);

}  // namespace mle
}  // namespace ondrel
