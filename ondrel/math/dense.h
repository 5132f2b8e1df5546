// A small dense matrix of doubles held by value, with the few routines the
// contrasts, the path-sampling integrand and their tests need: products,
// Cholesky factors, inverses and log-determinants of symmetric
// positive-definite matrices.  Every sum runs in index order, so results are
// the same on every build.
#pragma once

#include <cstddef>
#include <vector>

namespace ondrel::math {

class Matrix {
 public:
  Matrix() = default;
  Matrix(std::size_t rows, std::size_t cols, double fill = 0.0)
      : rows_(rows), cols_(cols), a_(rows * cols, fill) {}
  static Matrix identity(std::size_t n);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  double& operator()(std::size_t i, std::size_t j) { return a_[i * cols_ + j]; }
  double operator()(std::size_t i, std::size_t j) const { return a_[i * cols_ + j]; }

 private:
  std::size_t rows_ = 0, cols_ = 0;
  std::vector<double> a_;
};

Matrix operator*(const Matrix& a, const Matrix& b);
Matrix operator+(const Matrix& a, const Matrix& b);
Matrix operator-(const Matrix& a, const Matrix& b);
Matrix operator*(double s, const Matrix& a);
Matrix transpose(const Matrix& a);
double trace(const Matrix& a);

// The lower-triangular L with a = L Lᵀ; throws std::domain_error when a is
// not positive definite (a pivot that is not positive).  Only the lower
// triangle of a is read.
Matrix cholesky(const Matrix& a);
// log |a| of a symmetric positive-definite matrix, by its Cholesky factor.
double logdet_spd(const Matrix& a);
// a⁻¹ b for symmetric positive-definite a.
Matrix solve_spd(const Matrix& a, const Matrix& b);
Matrix inverse_spd(const Matrix& a);

}  // namespace ondrel::math
