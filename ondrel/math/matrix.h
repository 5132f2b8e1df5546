// Dense matrices of doubles held by value, and the linear algebra the
// estimation does with them: sums and products, Cholesky factors, inverses,
// log-determinants, solutions of positive-definite systems and the symmetric
// eigen decomposition.
//
// Every sum runs over its index in increasing order, so that results are the
// same bit for bit on every build.  Where two routines do one job (two
// Cholesky factorisations, two inverses) they round differently, and the
// digits of the program's results depend on which one a caller uses: each
// keeps its own order of operations, and its name says which it is.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace ondrel {

// A rows by cols matrix, held row by row in one contiguous block: m[i] is
// the start of row i, so m[i][j] and m(i, j) are the same entry.
class Matrix {
 public:
  Matrix() = default;
  // An n by n matrix of zeros.
  explicit Matrix(std::size_t n) : Matrix(n, n) {}
  // A rows by cols matrix, every entry `fill`.
  Matrix(std::size_t rows, std::size_t cols, double fill = 0.0)
      : rows_(rows), cols_(cols), a_(rows * cols, fill) {}
  // Matrix(n, value) would read the value as a column count: a square
  // matrix filled with a value is Matrix(n, n, value).
  template <class F, std::enable_if_t<std::is_floating_point_v<F>, int> = 0>
  Matrix(std::size_t, F) = delete;
  // Row by row, e.g. Matrix{{1, 0.5}, {0.5, 2}}; rows of unequal length are
  // a std::invalid_argument.
  Matrix(std::initializer_list<std::initializer_list<double>> rows);

  Matrix(const Matrix&) = default;
  Matrix& operator=(const Matrix&) = default;
  // A matrix moved from is left empty (0 by 0).
  Matrix(Matrix&& o) noexcept;
  Matrix& operator=(Matrix&& o) noexcept;

  static Matrix identity(std::size_t n);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  // The order of a square matrix.
  std::size_t n() const { return rows_; }
  double& operator()(std::size_t i, std::size_t j) { return a_[i * cols_ + j]; }
  double operator()(std::size_t i, std::size_t j) const { return a_[i * cols_ + j]; }
  double* operator[](std::size_t i) { return a_.data() + i * cols_; }
  const double* operator[](std::size_t i) const { return a_.data() + i * cols_; }
  // Every entry, row by row.
  const std::vector<double>& values() const { return a_; }
  // Ones on the diagonal, zeros elsewhere, keeping the shape.
  void set_identity();

  bool operator==(const Matrix& o) const {
    return rows_ == o.rows_ && cols_ == o.cols_ && a_ == o.a_;
  }
  bool operator!=(const Matrix& o) const { return !(*this == o); }

 private:
  std::size_t rows_ = 0, cols_ = 0;
  std::vector<double> a_;
};

// Shapes that do not fit are a std::invalid_argument.
Matrix operator*(const Matrix& a, const Matrix& b);
Matrix operator+(const Matrix& a, const Matrix& b);
Matrix operator-(const Matrix& a, const Matrix& b);
Matrix operator*(double s, const Matrix& a);
std::vector<double> operator*(const Matrix& a, const std::vector<double>& x);
Matrix transpose(const Matrix& a);
double trace(const Matrix& a);

// How strictly a Cholesky factorisation checks that its matrix is positive
// definite.  Each pivot, the diagonal entry less the squares before it in
// its row of the factor, must be
enum class Definite {
  positive,         // above 0 (a not-a-number fails)
  finite_positive,  // above 0 and finite
  well_clear,       // above 1e-14 times the largest |diagonal entry|
};

// The lower Cholesky factor L of the square a (a = L Lᵀ), column by column:
// each entry less each product before it in turn, a_ij - p_1 - p_2 - ...,
// then divided by the pivot's square root.  Only the diagonal and lower
// triangle of a are read; the strict upper triangle of L is zero.  Returns
// false, with `l` of no use, when a pivot fails `test`.
bool cholesky(const Matrix& a, Matrix& l, Definite test);
// As above; a pivot that fails `test` is a std::domain_error.
Matrix cholesky(const Matrix& a, Definite test);
// Whether the factor above exists.
bool positive_definite(const Matrix& a, Definite test);

// The lower Cholesky factor in place, row by row, the products before an
// entry summed first and the sum subtracted from it, a_ij - (p_1 + p_2 +
// ...), which rounds differently from `cholesky`.  Nothing is refused: a
// remainder on the diagonal that is not positive gives a zero pivot, and a
// pivot below 1e-12 zeros the column under it, so semi-definite (or slightly
// indefinite) matrices factor.  Only the diagonal and lower triangle are
// read; the strict upper triangle is cleared.
void cholesky_semidefinite(Matrix& m);

// Gauss-Jordan inversion of the square m in place, pivoting on the diagonal
// in order, without row exchanges and without a test: a zero pivot yields
// infinities or not-a-numbers.  A lower triangular matrix gives its lower
// triangular inverse.
void invert_gauss_jordan(Matrix& m);

// From the Cholesky factor l of a positive-definite a:
// log|a| = 2 Σ log l_ii.
double logdet_from_cholesky(const Matrix& l);
// a⁻¹ = L⁻ᵀ L⁻¹, with L⁻¹ by forward substitution column by column; the
// lower triangle is formed and mirrored, so the inverse is exactly symmetric.
Matrix inverse_from_cholesky(const Matrix& l);
// a⁻¹ b by forward then back substitution, column by column of b; a column
// gives the same digits as the vector form.
Matrix solve_from_cholesky(const Matrix& l, const Matrix& b);
std::vector<double> solve_from_cholesky(const Matrix& l, const std::vector<double>& b);
// log|a| and a⁻¹ b by the factor of `cholesky` with Definite::positive (a
// pivot that fails is a std::domain_error).
double logdet_spd(const Matrix& a);
Matrix solve_spd(const Matrix& a, const Matrix& b);

// Eigenvalues of the symmetric square prob (destroyed) into eig, in diagonal
// order, unsorted, and the unit eigenvectors into the rows of vecs (of the
// same order as prob).
void qreigen(Matrix& prob, Matrix& vecs, double* eig);
void tridiag(Matrix& a, double accuracy, Matrix& vecs);
void shiftqr(Matrix& a, double accuracy, Matrix& vecs);
void givens(Matrix& a, long i, long j, long n, double ctheta, double stheta, bool left);
void coeffs(double x, double y, double* c, double* s, double accuracy);

}  // namespace ondrel
