// The dense matrix and its sums, products, factorisations, inverses and
// solutions.  The eigen decomposition is in eigen.cpp.
#include "ondrel/math/matrix.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace ondrel {

// The first row sets the width, and an empty list gives a 0 × 0 matrix.
Matrix::Matrix(std::initializer_list<std::initializer_list<double>> rows)
    : rows_(rows.size()), cols_(rows.size() > 0 ? rows.begin()->size() : 0) {
  a_.reserve(rows_ * cols_);
  for (const auto& row : rows) {
    // The entries are stored row after row, so a row of another length would shift all that follow
    // it.
    if (row.size() != cols_) throw std::invalid_argument("Matrix: rows of unequal length");
    for (double x : row) a_.push_back(x);
  }
}

// The source is left as a valid 0 × 0 matrix: its counts are zeroed along with its storage, so the
// two still agree.
Matrix::Matrix(Matrix&& o) noexcept
    : rows_(std::exchange(o.rows_, 0)), cols_(std::exchange(o.cols_, 0)), a_(std::move(o.a_)) {
  o.a_.clear();
}

Matrix& Matrix::operator=(Matrix&& o) noexcept {
  // Without this test a move onto itself would clear the storage while the counts kept their old
  // values.
  if (this != &o) {
    rows_ = std::exchange(o.rows_, 0);
    cols_ = std::exchange(o.cols_, 0);
    a_ = std::move(o.a_);
    o.a_.clear();
  }
  return *this;
}

Matrix Matrix::identity(std::size_t n) {
  Matrix m(n);
  m.set_identity();
  return m;
}

void Matrix::set_identity() {
  for (double& v : a_) v = 0.0;
  // A matrix that is not square gets ones as far as its shorter side reaches.
  for (std::size_t i = 0; i < rows_ && i < cols_; i++) (*this)(i, i) = 1.0;
}

namespace {

void need(bool fits, const char* what) {
  if (!fits) throw std::invalid_argument(what);
}

void need_square(const Matrix& a, const char* what) { need(a.rows() == a.cols(), what); }

}  // namespace

// Each entry is the product of a row of a and a column of b, written to a new matrix, so a and b
// may be the same object. An inner size of 0 gives zeros.
Matrix operator*(const Matrix& a, const Matrix& b) {
  need(a.cols() == b.rows(), "matrix product: sizes differ");
  Matrix c(a.rows(), b.cols());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < b.cols(); j++) {
      double s = 0.0;
      for (std::size_t k = 0; k < a.cols(); k++) s = s + a(i, k) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

Matrix operator+(const Matrix& a, const Matrix& b) {
  need(a.rows() == b.rows() && a.cols() == b.cols(), "matrix sum: sizes differ");
  Matrix c(a.rows(), a.cols());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) c(i, j) = a(i, j) + b(i, j);
  return c;
}

Matrix operator-(const Matrix& a, const Matrix& b) {
  need(a.rows() == b.rows() && a.cols() == b.cols(), "matrix difference: sizes differ");
  Matrix c(a.rows(), a.cols());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) c(i, j) = a(i, j) - b(i, j);
  return c;
}

Matrix operator*(double s, const Matrix& a) {
  Matrix c(a.rows(), a.cols());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) c(i, j) = s * a(i, j);
  return c;
}

std::vector<double> operator*(const Matrix& a, const std::vector<double>& x) {
  need(a.cols() == x.size(), "matrix times vector: sizes differ");
  std::vector<double> y(a.rows(), 0.0);
  for (std::size_t i = 0; i < a.rows(); i++) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.cols(); k++) s = s + a(i, k) * x[k];
    y[i] = s;
  }
  return y;
}

Matrix transpose(const Matrix& a) {
  Matrix t(a.cols(), a.rows());
  for (std::size_t i = 0; i < a.rows(); i++)
    for (std::size_t j = 0; j < a.cols(); j++) t(j, i) = a(i, j);
  return t;
}

double trace(const Matrix& a) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.rows() && i < a.cols(); i++) s = s + a(i, i);
  return s;
}

// Builds L column by column from the lower triangle of a and returns false at the first pivot that
// fails, leaving l partly filled. Since l is replaced before a is read, the two must not be the
// same matrix.
bool cholesky(const Matrix& a, Matrix& l, Definite test) {
  need_square(a, "cholesky: matrix not square");
  const std::size_t n = a.n();
  l = Matrix(n);
  double floor = 0.0;
  if (test == Definite::well_clear) {
    double big = 0.0;
    for (std::size_t i = 0; i < n; i++)
      if (std::fabs(a(i, i)) > big) big = std::fabs(a(i, i));
    // The bound grows with the matrix: a largest diagonal entry of 100 asks for pivots above
    // 1e-12. The other tests only ask for more than 0.
    floor = 1e-14 * big;
  }
  for (std::size_t j = 0; j < n; j++) {
    double d = a(j, j);
    // For rows (4, 2) and (2, 5) the first column of L is 2, 1; the second pivot is then 5 - 1·1 =
    // 4 and its root 2.
    for (std::size_t k = 0; k < j; k++) d = d - l(j, k) * l(j, k);
    // Written so that a not-a-number fails every test.
    if (!(d > floor)) return false;
    // An infinite pivot passes the comparison above, so it needs a test of its own.
    if (test == Definite::finite_positive && !std::isfinite(d)) return false;
    const double piv = std::sqrt(d);
    l(j, j) = piv;
    for (std::size_t i = j + 1; i < n; i++) {
      double s = a(i, j);
      for (std::size_t k = 0; k < j; k++) s = s - l(i, k) * l(j, k);
      l(i, j) = s / piv;
    }
  }
  return true;
}

Matrix cholesky(const Matrix& a, Definite test) {
  Matrix l;
  if (!cholesky(a, l, test)) throw std::domain_error("cholesky: matrix not positive definite");
  return l;
}

// Runs the whole factorisation and drops the factor; a caller that needs L as well should call
// cholesky directly.
bool positive_definite(const Matrix& a, Definite test) {
  Matrix l;
  return cholesky(a, l, test);
}

// Replaces m by its lower factor in place, reading only the lower triangle. Unlike cholesky it
// does not fail on a pivot with nothing left, but gives it a zero column.
void cholesky_semidefinite(Matrix& m) {
  need_square(m, "cholesky: matrix not square");
  const std::size_t n = m.n();
  for (std::size_t i = 0; i < n; i++) {
    double sum = 0.0;
    for (std::size_t j = 0; j < i; j++)
      sum = sum + m[i][j] * m[i][j];
    double temp;
    // Rounding can carry the sum past the diagonal entry, and the root would then be not a number.
    // For rows (1, 1) and (1, 1) the second pivot has sum 1 >= 1 and becomes 0.
    if (sum >= m[i][i])
      temp = 0.0;
    else
      temp = std::sqrt(m[i][i] - sum);
    m[i][i] = temp;
    for (std::size_t k = i + 1; k < n; k++) {
      sum = 0.0;
      for (std::size_t l = 0; l < i; l++)
        sum = sum + m[i][l] * m[k][l];
      // Dividing by a pivot this small would blow rounding errors up into large entries.
      if (std::fabs(temp) < 1.0e-12)
        m[k][i] = 0.0;
      else
        m[k][i] = (m[k][i] - sum) / temp;
      // The entry above the diagonal is never read here, so it can be cleared at once.
      m[i][k] = 0.0;
    }
  }
}

// Each step pivots on m[i][i].  Setting the pivot position to 1 before
// scaling its row lets the matrix accumulate the columns of the inverse
// where the pivots were, so no second matrix is needed.
void invert_gauss_jordan(Matrix& m) {
  need_square(m, "invert: matrix not square");
  const std::size_t n = m.n();
  for (std::size_t i = 0; i < n; i++) {
    // Rows are not exchanged, so every pivot must be non-zero when it is reached, as it is for a
    // positive-definite matrix.
    double temp = 1.0 / m[i][i];
    m[i][i] = 1.0;
    for (std::size_t k = 0; k < n; k++)
      m[i][k] = m[i][k] * temp;
    for (std::size_t j = 0; j < n; j++) {
      if (j != i) {
        // The factor is saved before its place is zeroed; the subtraction then leaves the
        // inverse's entry in that place.
        temp = m[j][i];
        m[j][i] = 0.0;
        for (std::size_t k = 0; k < n; k++)
          m[j][k] = m[j][k] - m[i][k] * temp;
      }
    }
  }
}

double logdet_from_cholesky(const Matrix& l) {
  double s = 0.0;
  // The determinant of a is the squared product of L's diagonal. A diagonal of 2, 2 gives 2(log 2
  // + log 2) = log 16, and adding logarithms avoids overflow of the product.
  for (std::size_t i = 0; i < l.n(); i++) s = s + std::log(l(i, i));
  return 2.0 * s;
}

Matrix inverse_from_cholesky(const Matrix& l) {
  const std::size_t n = l.n();
  // Inverse of L by forward substitution, column by column.
  Matrix li(n);
  for (std::size_t j = 0; j < n; j++) {
    li(j, j) = 1.0 / l(j, j);
    for (std::size_t i = j + 1; i < n; i++) {
      double s = 0.0;
      // The sum can start at j because the inverse of L is also lower triangular, with zeros above
      // its diagonal.
      for (std::size_t k = j; k < i; k++) s = s + l(i, k) * li(k, j);
      li(i, j) = -s / l(i, i);
    }
  }
  // a^-1 = L^-T L^-1; only the lower triangle is computed and mirrored.
  Matrix inv(n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j <= i; j++) {
      double s = 0.0;
      // Since j <= i, both factors can be non-zero only from row i down.
      for (std::size_t k = i; k < n; k++) s = s + li(k, i) * li(k, j);
      inv(i, j) = s;
      inv(j, i) = s;
    }
  return inv;
}

namespace {

// Solves L Lᵀ x = b in place for the column x[0], x[stride], x[2 stride], ...
void solve_column(const Matrix& l, double* x, std::size_t stride) {
  const std::size_t n = l.n();
  // Both passes overwrite x, each reading only entries already solved. With L of rows (2, 0) and
  // (1, 2) and b = (6, 7), the first gives y = (3, 2) and the second, from the bottom up, x = (1,
  // 1).
  for (std::size_t i = 0; i < n; i++) {  // L y = b
    double s = x[i * stride];
    for (std::size_t k = 0; k < i; k++) s = s - l(i, k) * x[k * stride];
    x[i * stride] = s / l(i, i);
  }
  for (std::size_t i = n; i-- > 0;) {  // Lᵀ x = y
    double s = x[i * stride];
    for (std::size_t k = i + 1; k < n; k++) s = s - l(k, i) * x[k * stride];
    x[i * stride] = s / l(i, i);
  }
}

}  // namespace

Matrix solve_from_cholesky(const Matrix& l, const Matrix& b) {
  need(b.rows() == l.n(), "solve: sizes differ");
  Matrix x = b;
  // Without rows there is no row 0 for the pointer below to start from.
  if (x.rows() == 0) return x;
  // Column c starts at offset c and steps by the row width: in a 3 × 2 matrix column 1 lies at
  // offsets 1, 3 and 5.
  for (std::size_t c = 0; c < x.cols(); c++) solve_column(l, x[0] + c, x.cols());
  return x;
}

std::vector<double> solve_from_cholesky(const Matrix& l, const std::vector<double>& b) {
  need(b.size() == l.n(), "solve: sizes differ");
  std::vector<double> x = b;
  solve_column(l, x.data(), 1);
  return x;
}

// A matrix that is not positive definite throws std::domain_error from cholesky before any
// logarithm is taken; closed_form_test relies on this to report a singular estimate.
double logdet_spd(const Matrix& a) { return logdet_from_cholesky(cholesky(a, Definite::positive)); }

Matrix solve_spd(const Matrix& a, const Matrix& b) {
  return solve_from_cholesky(cholesky(a, Definite::positive), b);
}

}  // namespace ondrel
