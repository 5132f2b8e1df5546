#include "ondrel/engine/fixed_chain.h"

#include <cmath>
#include <stdexcept>

#include "ondrel/engine/sweep.h"

namespace ondrel {

FixedChain::FixedChain(const DatasetView& data, const FlatTree& tree,
                       const Matrix& m, double stepsize)
    : tree_(tree), data_(data), s_(data, tree), m_(m.n()), stepsize_(stepsize), block_(tree),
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
    if (tree_.istip[k])
      for (long i = 0; i < s_.c1; i++) x[i] = data_.values[tree_.species[k]][i];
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

void FixedChain::advance(vornix::Stream& rng) {
  if (blocked())
    block_(s_, tree_, rng);
  else
    sweep_staged(s_, tree_, rng, stepsize_);
}

void FixedChain::sweep(vornix::Stream& rng) {
  advance(rng);
  if (blocked()) {
    contrasts_.sums(s_);
    return;
  }
  clear_covariances(s_);
  add_covariances(s_, tree_);
}

std::vector<double> FixedChain::root() const {
  const long c = s_.c;
  std::vector<double> x(static_cast<std::size_t>(c), 0.0);
  for (long i = 0; i < c; i++)
    for (long j = 0; j <= i; j++) x[static_cast<std::size_t>(i)] += s_.AA[i][j] * s_.val[j];
  return x;
}

void FixedChain::character_statistic(std::vector<double>& lower) {
  const long c = s_.c;
  u_.resize(static_cast<std::size_t>(c * c));
  au_.resize(static_cast<std::size_t>(c * c));
  lower.resize(mle::tri_size(static_cast<std::size_t>(c)));
  for (long i = 0; i < c; i++) {
    const double* row = s_.acc.data() + s_.rowstart[i];
    for (long j = 0; j <= i; j++) u_[i * c + j] = u_[j * c + i] = row[j];
  }
  // A U A' with A lower triangular.
  const Matrix& a = s_.AA;
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) {
      double sum = 0.0;
      for (long k = 0; k <= i; k++) sum += a[i][k] * u_[k * c + j];
      au_[i * c + j] = sum;
    }
  for (long i = 0; i < c; i++)
    for (long j = 0; j <= i; j++) {
      double sum = 0.0;
      for (long k = 0; k <= j; k++) sum += au_[i * c + k] * a[j][k];
      lower[mle::tri_index(static_cast<std::size_t>(i), static_cast<std::size_t>(j))] = sum;
    }
}

Matrix FixedChain::character_sums() {
  std::vector<double> lower;
  character_statistic(lower);
  const long c = s_.c;
  Matrix out(c);
  for (long i = 0; i < c; i++)
    for (long j = 0; j <= i; j++)
      out[i][j] = out[j][i] =
          lower[mle::tri_index(static_cast<std::size_t>(i), static_cast<std::size_t>(j))];
  return out;
}

double FixedChain::acceptance() const {
  return s_.proposed > 0 ? static_cast<double>(s_.accepted) / s_.proposed : 1.0;
}

}  // namespace ondrel
