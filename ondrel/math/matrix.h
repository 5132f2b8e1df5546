// Dense square matrices and the routines the estimation uses on them: the
// Cholesky factor, the Gauss-Jordan inverse, the inverse with its
// log-determinant, and the symmetric eigen decomposition.
#pragma once

#include <vector>

namespace ondrel {

// An n x n matrix of doubles, held row by row, with row pointers for the
// routines below.  Copies are deep.
class Matrix {
 public:
  explicit Matrix(long n = 0) { resize(n); }
  Matrix(const Matrix& o) : n_(o.n_), data_(o.data_) { rebuild(); }
  Matrix& operator=(const Matrix& o) {
    if (this != &o) {
      n_ = o.n_;
      data_ = o.data_;
      rebuild();
    }
    return *this;
  }
  Matrix(Matrix&& o) noexcept { *this = o; }
  Matrix& operator=(Matrix&& o) noexcept {
    if (this != &o) {
      n_ = o.n_;
      data_.swap(o.data_);
      rebuild();
    }
    return *this;
  }
  void resize(long n) {
    n_ = n;
    data_.assign(static_cast<std::size_t>(n * n), 0.0);
    rebuild();
  }
  long n() const { return n_; }
  double* operator[](long i) { return rows_[static_cast<std::size_t>(i)]; }
  const double* operator[](long i) const {
    return rows_[static_cast<std::size_t>(i)];
  }
  double** rows() { return rows_.data(); }
  const std::vector<double>& values() const { return data_; }
  void set_identity() {
    for (double& v : data_) v = 0.0;
    for (long i = 0; i < n_; i++) (*this)[i][i] = 1.0;
  }

 private:
  void rebuild() {
    rows_.assign(static_cast<std::size_t>(n_) + 1, nullptr);
    for (long i = 0; i < n_; i++) rows_[static_cast<std::size_t>(i)] = data_.data() + i * n_;
  }
  long n_ = 0;
  std::vector<double> data_;
  std::vector<double*> rows_;
};

// The lower Cholesky factor L of a positive definite m (m = L L'): a pivot
// that is not positive and finite is a std::domain_error.  Unlike cholesky
// below, which factors semi-definite matrices without complaint.
Matrix lower_factor(const Matrix& m);

// The routines work on the leading n x n block of row-pointer matrices.

// Replaces the diagonal and lower triangle of m by its Cholesky factor L
// (m = L L') and clears the strict upper triangle.  Semi-definite (or
// slightly indefinite) matrices factor without complaint: a non-positive
// remainder gives a zero pivot, and a pivot below 1e-12 zeros under it.
void cholesky(double** m, long n);
// Gauss-Jordan inversion in place, without pivoting; a zero pivot yields
// infinities or not-a-numbers.
void invert(double** m, long n);
// As invert, returning the sum of the logarithms of the pivots (the natural
// log-determinant of a positive-definite matrix).  A pivot below 1e-37 in
// magnitude throws std::domain_error.
double logdet(double** m, long n);

// Eigenvalues of the symmetric prob (destroyed) into eig, in diagonal order,
// unsorted, and the unit eigenvectors into the rows of vecs.
void qreigen(double** prob, long n, double** vecs, double* eig);
void tridiag(double** a, long n, double accuracy, double** vecs);
void shiftqr(double** a, long n, double accuracy, double** vecs);
void givens(double** a, long i, long j, long n, double ctheta, double stheta,
            bool left);
void coeffs(double x, double y, double* c, double* s, double accuracy);

}  // namespace ondrel
