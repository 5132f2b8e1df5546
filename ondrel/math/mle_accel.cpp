// Squared extrapolation and averaged stochastic iteration; see mle_accel.h.
#include "ondrel/math/mle_accel.h"

#include <cmath>
#include <stdexcept>

namespace ondrel {
namespace mle {

Squarem::Squarem(SquaremOptions options) : options_(options), step_max_(options.step_max0) {}

// One cycle costs two calls of f, or three when an extrapolated point is tried. step_max_ carries
// over between calls, so the result depends on earlier cycles as well as on theta.
Squarem::Step Squarem::step(const Vector& theta, const Map& f, const Admissible& ok,
                            const Merit& merit) {
  Step out;
  Vector t1 = f(theta);
  Vector t2 = f(t1);
  out.evaluations = 2;
  std::size_t n = theta.size();
  if (t1.size() != n || t2.size() != n)
    throw std::invalid_argument("Squarem: F changed the length");
  Vector r(n), v(n);
  double rr = 0.0, vv = 0.0;
  for (std::size_t i = 0; i < n; i++) {
    r[i] = t1[i] - theta[i];
    v[i] = t2[i] - 2.0 * t1[i] + theta[i];
    rr = rr + r[i] * r[i];
    vv = vv + v[i] * v[i];
  }
  // A zero v, as at an exact fixed point, would divide by zero; ratio 1 selects the plain double
  // step instead.
  double raw = vv > 0.0 ? std::sqrt(rr / vv) : 1.0;
  double alpha = raw >= 1.0 ? raw : 1.0;
  // Recorded before any halving, since only a cycle that began at the cap may change the cap. With
  // cap 4 and ratio 6, alpha becomes 4 and at_max is true.
  bool at_max = alpha >= step_max_;
  if (at_max) alpha = step_max_;

  auto extrapolate = [&](double a) {
    Vector x(n);
    for (std::size_t i = 0; i < n; i++) x[i] = theta[i] + 2.0 * a * r[i] + a * a * v[i];
    return x;
  };
  Vector prime = extrapolate(alpha);
  bool backed = false;
  // Halving shrinks the excess over 1: 4, 2.5, 1.75 and so on. At alpha 1 the loop ends, so ok is
  // not asked about t2.
  for (int halving = 0; alpha > 1.0 && ok && !ok(prime); halving++) {
    backed = true;
    if (halving == 8) {
      alpha = 1.0;
      break;
    }
    alpha = 0.5 * (alpha + 1.0);
    prime = extrapolate(alpha);
  }
  if (backed && at_max) step_max_ = std::fmax(options_.step_max0, step_max_ / options_.mstep);
  if (alpha == 1.0) {
    // The plain double step; a step length held back only by step_max
    // lets step_max grow.
    if (at_max && !backed) step_max_ = options_.mstep * step_max_;
    out.next = t2;
    return out;
  }
  Vector next = f(prime);
  out.evaluations++;
  bool good = next.size() == n && (!ok || ok(next));
  // A not-a-number merit fails this comparison and falls back to t2.
  if (good && merit) good = merit(next) >= merit(theta);
  if (!good) {
    // A cycle that backed off has already lowered the cap above, hence the test of backed.
    if (at_max && !backed) step_max_ = std::fmax(options_.step_max0, step_max_ / options_.mstep);
    out.next = t2;
    return out;
  }
  if (at_max && !backed) step_max_ = options_.mstep * step_max_;
  out.next = next;
  out.alpha = alpha;
  out.extrapolated = true;
  return out;
}

AveragedIteration::AveragedIteration(std::size_t burn, double rho) : burn_(burn), rho_(rho) {
  // The negated test also rejects a not-a-number rho.
  if (!(rho > 0.5 && rho <= 1.0))
    throw std::invalid_argument("AveragedIteration: rho not in (1/2, 1]");
}

Vector AveragedIteration::step(const Vector& theta, const Vector& f_theta) {
  std::size_t n = theta.size();
  if (f_theta.size() != n) throw std::invalid_argument("AveragedIteration: F changed the length");
  // The mean takes in theta, not the point returned, so average() lags the newest iterate by one.
  if (k_ >= burn_) {
    if (averaged_ == 0) average_.assign(n, 0.0);
    averaged_++;
    for (std::size_t i = 0; i < n; i++)
      average_[i] = average_[i] + (theta[i] - average_[i]) / static_cast<double>(averaged_);
  }
  // The first damped call still has gamma 1; with rho 0.6 the next has about 0.66. Testing k_
  // first keeps the unsigned difference from wrapping.
  double gamma = k_ < burn_ ? 1.0 : std::pow(static_cast<double>(k_ - burn_ + 1), -rho_);
  k_++;
  Vector next(n);
  for (std::size_t i = 0; i < n; i++) next[i] = theta[i] + gamma * (f_theta[i] - theta[i]);
  return next;
}

}  // namespace mle
}  // namespace ondrel
