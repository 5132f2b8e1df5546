// The sampler of a fit: a chain at a matrix R that changes from chain to
// chain (FixedChain, with R's liability variances 1), yielding each sweep's
// statistic in the characters' scale.
#pragma once

#include <vector>

#include "ondrel/engine/fixed_chain.h"
#include "ondrel/math/mle.h"
#include "ondrel/model/case_input.h"

namespace ondrel {

class FitSampler {
 public:
  FitSampler(const CaseInput& in, const mle::Model& model)
      : chain_(in.data, in.tree, Matrix::identity(in.data.chars()), in.settings.stepsize),
        model_(model) {}

  long branches() const { return chain_.branches(); }
  long long proposed() const { return chain_.proposed(); }
  long long accepted() const { return chain_.accepted(); }
  // The spread of the tips' proposals (the settings' at the start).
  void set_stepsize(double step) { chain_.set_stepsize(step); }
  double stepsize() const { return chain_.stepsize(); }
  // The root's characters.
  std::vector<double> root() const { return chain_.root(); }

  void set_matrix(const Matrix& r) { chain_.set_matrix(r); }
  // The chain at the model's parameters theta.
  void set(const mle::Model& model, const std::vector<double>& theta) {
    chain_.set_matrix(model.matrix(theta));
    if (model.m() > 0) chain_.set_thresholds(model.thresholds(theta));
  }

  // n sweeps; with `moments`, each sweep's statistic in the characters'
  // scale, A S_z A' (with free thresholds the model's statistic), is added
  // to them (and to `also`).
  template <class Rng>
  void run(long n, Rng& rng, mle::SweepMoments* moments, mle::SweepMoments* also = nullptr) {
    for (long t = 0; t < n; t++) {
      if (moments == nullptr) {
        chain_.advance(rng);
        continue;
      }
      chain_.sweep(rng);
      chain_.model_statistic(model_, lower_);
      moments->add(lower_);
      if (also != nullptr) also->add(lower_);
    }
  }

 private:
  FixedChain chain_;
  const mle::Model& model_;
  std::vector<double> lower_;  // one sweep's statistic
};

}  // namespace ondrel
