// Faster and steadier EM iterations on a parameter vector theta, given the
// map F (one EM step: a chain of sweeps and the M-step).  F may be
// stochastic; nothing here evaluates it more often than stated.
//
// Squared extrapolation (step length variant S3).  From theta:
//     theta1 = F(theta),  theta2 = F(theta1),
//     r = theta1 - theta,  v = theta2 - 2 theta1 + theta,
//     alpha = ||r|| / ||v||, kept within [1, step_max],
//     theta' = theta + 2 alpha r + alpha^2 v,
// then one more step next = F(theta') steadies the extrapolated point.
// alpha = 1 gives theta' = theta2 itself (plain EM, two steps), so the
// method falls back by moving alpha towards 1: while theta' is not
// admissible (`ok`, e.g. "the matrix is positive definite"), alpha becomes
// (alpha + 1) / 2, and after eight halvings theta2 is taken.  With a merit
// function (higher is better, e.g. the observed log-likelihood where it can
// be computed) the extrapolated cycle must not end below the merit of
// theta; otherwise theta2 is taken.  step_max starts at `step_max0` and is
// multiplied by `mstep` whenever ||r|| / ||v|| reached it and the cycle
// went through (with step_max = 1 that cycle is the plain double step); a
// cycle held at step_max that had to back off or failed the merit divides
// it again (not below step_max0).
// Without a merit function a stochastic F is fine: the admissibility check
// is the only guard.
//
// Averaged iteration (stochastic approximation).  For a noisy F, plain
// steps are taken for the first `burn` calls, then
//     theta_{k+1} = theta_k + gamma_k (F(theta_k) - theta_k),
//     gamma_k = (k - burn + 1)^-rho,  k >= burn,  rho in (1/2, 1],
// and the reported estimate is the mean of the iterates theta_k from the
// burn-in on (Polyak-Ruppert averaging), whose noise falls like 1/k
// instead of staying at the noise of one chain.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace ondrel {
namespace mle {

using Vector = std::vector<double>;
using Map = std::function<Vector(const Vector&)>;
using Admissible = std::function<bool(const Vector&)>;
using Merit = std::function<double(const Vector&)>;

struct SquaremOptions {
  double step_max0 = 1.0;
  double mstep = 4.0;
};

class Squarem {
 public:
  explicit Squarem(SquaremOptions options = SquaremOptions());

  struct Step {
    Vector next;
    double alpha = 1.0;         // the step length used (1: plain steps)
    bool extrapolated = false;  // whether next came from the extrapolated point
    int evaluations = 0;        // calls of F
  };

  // One cycle from theta.  `ok` may be empty (everything admissible), so may
  // `merit` (no merit check).
  Step step(const Vector& theta, const Map& f, const Admissible& ok = Admissible(),
            const Merit& merit = Merit());

  double step_max() const { return step_max_; }

 private:
  SquaremOptions options_;
  double step_max_;
};

class AveragedIteration {
 public:
  AveragedIteration(std::size_t burn, double rho = 0.6);

  // Given theta_k and F(theta_k), returns theta_{k+1} and updates the mean.
  Vector step(const Vector& theta, const Vector& f_theta);

  // The mean of the iterates passed to step from the burn-in on (empty
  // before that).
  const Vector& average() const { return average_; }
  std::size_t steps() const { return k_; }

 private:
  std::size_t burn_;
  double rho_;
  std::size_t k_ = 0;
  std::size_t averaged_ = 0;
  Vector average_;
};

}  // namespace mle
}  // namespace ondrel
