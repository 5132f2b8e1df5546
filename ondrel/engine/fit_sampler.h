// The sampler of a fit at a matrix R that changes from chain to chain.
#pragma once

#include <vector>

#include "ondrel/engine/block_sweep.h"
#include "ondrel/engine/state.h"
#include "ondrel/engine/tip_contrasts.h"
#include "ondrel/engine/sweep.h"
#include "ondrel/math/mle.h"
#include "ondrel/model/case_input.h"

namespace ondrel {

// The sampler of one fit: the engine's state with the transform set to the
// lower Cholesky factor of R (its liability rows have unit length, since
// the liability variances are 1), and the values kept in the characters'
// scale whenever R changes.
class FitSampler {
 public:
  explicit FitSampler(const CaseInput& in)
      : in_(in), s_(in.data, in.tree), a_(s_.c), block_(in.tree), contrasts_(in.tree) {
    init_values(s_, in.data, in.tree);
    s_.AA.set_identity();
    set_transform(s_, in.tree);
    a_.set_identity();
    for (long k = 1; k < in.tree.n; k++)
      if (in.tree.vdown[k] > 0.0) branches_++;
    if (blocked()) branches_ = contrasts_.count();
  }

  // The blocked sampler, with the tips' contrasts as the statistic, where
  // the tree suits them; else the passes' sweep and the branch sums.
  bool blocked() const { return block_.usable() && contrasts_.usable(); }

  long branches() const { return branches_; }
  EngineState& state() { return s_; }
  long long proposed() const { return s_.proposed; }
  long long accepted() const { return s_.accepted; }

  // The values stay the same characters; the continuous values of the
  // tips are taken from the data again, so that no rounding accumulates.
  void set_matrix(const mle::Matrix& r) {
    const long c = s_.c, c1 = s_.c1;
    mle::Matrix l;
    mle::cholesky(r, l);
    Matrix next(c);
    for (long i = 0; i < c; i++)
      for (long j = 0; j <= i; j++)
        next[i][j] = l(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    std::vector<double> x(c);
    for (long k = 0; k < in_.tree.n; k++) {
      double* v = s_.val.data() + k * c;
      for (long i = 0; i < c; i++) {
        double sum = 0.0;
        for (long j = 0; j <= i; j++) sum += a_[i][j] * v[j];
        x[i] = sum;
      }
      if (in_.tree.istip[k])
        for (long i = 0; i < c1; i++) x[i] = in_.data.values[in_.tree.species[k]][i];
      for (long i = 0; i < c; i++) {
        double sum = x[i];
        for (long j = 0; j < i; j++) sum -= next[i][j] * v[j];
        v[i] = sum / next[i][i];
      }
    }
    a_ = next;
    s_.AA = next;
    set_transform(s_, in_.tree);
  }

  // n sweeps; with `moments`, each sweep's statistic in the characters'
  // scale is added to them (and to `also`).
  // The spread of the tips' proposals (the settings' at the start).
  void set_stepsize(double step) { step_ = step; }
  double stepsize() const { return step_; }

  template <class Rng>
  void run(long n, Rng& rng, mle::SweepMoments* moments, mle::SweepMoments* also = nullptr) {
    const long c = s_.c;
    std::vector<double> u(static_cast<std::size_t>(c * c));
    std::vector<double> au(static_cast<std::size_t>(c * c));
    std::vector<double> lower(mle::tri_size(static_cast<std::size_t>(c)));
    for (long t = 0; t < n; t++) {
      if (blocked())
        block_(s_, in_.tree, rng);
      else
        sweep(s_, in_.tree, rng, step_);
      if (moments == nullptr) continue;
      if (blocked()) {
        contrasts_.sums(s_);
      } else {
        clear_covariances(s_);
        add_covariances(s_, in_.tree);
      }
      for (long i = 0; i < c; i++) {
        const double* a = s_.acc.data() + s_.rowstart[i];
        for (long j = 0; j <= i; j++) u[i * c + j] = u[j * c + i] = a[j];
      }
      // A U A' with A lower triangular.
      for (long i = 0; i < c; i++)
        for (long j = 0; j < c; j++) {
          double sum = 0.0;
          for (long k = 0; k <= i; k++) sum += a_[i][k] * u[k * c + j];
          au[i * c + j] = sum;
        }
      for (long i = 0; i < c; i++)
        for (long j = 0; j <= i; j++) {
          double sum = 0.0;
          for (long k = 0; k <= j; k++) sum += au[i * c + k] * a_[j][k];
          lower[mle::tri_index(static_cast<std::size_t>(i), static_cast<std::size_t>(j))] = sum;
        }
      moments->add(lower);
      if (also != nullptr) also->add(lower);
    }
  }

 private:
  const CaseInput& in_;
  EngineState s_;
  Matrix a_;  // the transform: characters = a_ values
  long branches_ = 0;
  double step_ = in_.settings.stepsize;
  BlockSweep block_;
  TipContrasts contrasts_;
};

}  // namespace ondrel
