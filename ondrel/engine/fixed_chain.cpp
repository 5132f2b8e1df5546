#include "ondrel/engine/fixed_chain.h"

#include <cmath>
#include <stdexcept>

#include "ondrel/engine/sweep.h"

namespace ondrel {

Matrix lower_factor(const Matrix& m) {
  const long c = m.n();
  Matrix l(c);
  for (long j = 0; j < c; j++) {
    double d = m[j][j];
    for (long k = 0; k < j; k++) d -= l[j][k] * l[j][k];
    if (!(d > 0.0)) throw std::domain_error("matrix not positive definite");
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

FixedChain::FixedChain(const DatasetView& data, const FlatTree& tree,
                       const Matrix& m, double stepsize)
    : tree_(tree), s_(data, tree), m_(m.n()), stepsize_(stepsize), block_(tree),
      contrasts_(tree) {
  // With the identity transform the starting values are characters.
  init_values(s_, data, tree);
  for (long k = 1; k < tree.n; k++)
    if (tree.vdown[k] > 0.0) branches_++;
  if (blocked()) branches_ = contrasts_.count();
  set_matrix(m);
}

void FixedChain::set_matrix(const Matrix& m) {
  const Matrix a = lower_factor(m);
  const long c = s_.c, n = tree_.n;
  const Matrix& old = s_.AA;
  std::vector<double> x(c);
  for (long k = 0; k < n; k++) {
    double* z = s_.val.data() + k * c;
    for (long i = 0; i < c; i++) {
      double sum = 0.0;
      for (long j = 0; j <= i; j++) sum += old[i][j] * z[j];
      x[i] = sum;
    }
    // Forward substitution: z = A^-1 x.
    for (long i = 0; i < c; i++) {
      double r = x[i];
      for (long j = 0; j < i; j++) r -= a[i][j] * z[j];
      z[i] = r / a[i][i];
    }
  }
  s_.AA = a;
  m_ = m;
  set_transform(s_, tree_);
}

void FixedChain::sweep(vornix::Stream& rng) {
  if (blocked()) {
    block_(s_, tree_, rng);
    contrasts_.sums(s_);
    return;
  }
  sweep_staged(s_, tree_, rng, stepsize_);
  clear_covariances(s_);
  add_covariances(s_, tree_);
}

Matrix FixedChain::character_sums() const {
  const long c = s_.c;
  Matrix sz(c);
  for (long i = 0; i < c; i++)
    for (long j = 0; j <= i; j++)
      sz[i][j] = sz[j][i] = s_.acc[s_.rowstart[i] + j];
  const Matrix& a = s_.AA;
  Matrix t(c), out(c);
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) {
      double sum = 0.0;
      for (long k = 0; k <= i; k++) sum += a[i][k] * sz[k][j];
      t[i][j] = sum;
    }
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) {
      double sum = 0.0;
      for (long k = 0; k <= j; k++) sum += t[i][k] * a[j][k];
      out[i][j] = sum;
    }
  return out;
}

double FixedChain::acceptance() const {
  return s_.proposed > 0 ? static_cast<double>(s_.accepted) / s_.proposed : 1.0;
}

}  // namespace ondrel
