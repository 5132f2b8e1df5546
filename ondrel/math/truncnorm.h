// Exact draws from a normal distribution restricted to an interval, by
// rejection from whichever proposal accepts often for that interval: the
// normal itself (wide intervals about the mean), the half-normal, a uniform
// on the interval (narrow ones), or a shifted exponential (tails).  Every
// proposal accepts with probability bounded away from 0, wherever the
// interval lies, so a draw takes a few deviates on average, in the far
// tails too, where inverting the distribution function loses all accuracy.
//
// Templates on the stream: any stream with normrand(r) and randum(r)
// (uniform on (0, 1), never 0) can drive them.  The logarithms and
// exponentials are the stream's own, so that every build draws the same
// digits.
#pragma once

#include <cmath>
#include <limits>

#include "vornix/stream.h"

namespace ondrel {
namespace truncnorm_detail {

// exp(x) for x <= 0; 0 below the range of the portable exponential.
inline double expneg(double x) {
  return x < -700.0 ? 0.0 : vornix::streamdetail::portable_exp(x);
}

// Whether a uniform u accepts with probability exp(x), x <= 0: since
// exp(x) >= 1 + x, most u are settled without the exponential.
inline bool accept(double u, double x) { return u <= 1.0 + x || u <= expneg(x); }

// Beyond this lower bound the restricted normal lies within 1 / a of a,
// which is less than a rounding step of a: the draw is a itself (and a * a
// would overflow below).
constexpr double kFarTail = 1e150;

// A standard normal restricted to [a, b], 0 <= a < b (b may be infinite).
template <class Rng>
double right(double a, double b, Rng& r) {
  if (a > kFarTail) return a;
  // Narrow: a uniform on [a, b], accepted with exp((a^2 - z^2) / 2), which
  // is at least 1/e here.
  if (std::isfinite(b) && (b - a) * (b + a) <= 2.0) {
    for (;;) {
      const double z = a + (b - a) * randum(r);
      if (accept(randum(r), 0.5 * (a * a - z * z))) return z;
    }
  }
  // Near the mean: the half-normal, accepted when it falls in [a, b].
  if (a < 0.45) {
    for (;;) {
      const double z = std::fabs(normrand(r));
      if (z >= a && z <= b) return z;
    }
  }
  // The tail: a + an exponential deviate of the optimal rate.
  const double lambda = 0.5 * (a + std::sqrt(a * a + 4.0));
  for (;;) {
    const double z = a - vornix::streamdetail::portable_log(randum(r)) / lambda;
    if (z > b) continue;
    const double e = z - lambda;
    if (accept(randum(r), -0.5 * e * e)) return z;
  }
}

}  // namespace truncnorm_detail

// A standard normal deviate restricted to [a, b], a < b (either may be
// infinite).  An interval with a bound that is not a number, or that lies
// wholly at one infinity, holds no draw: the result is NaN, drawn from no
// deviate, so that every sampler meeting such a bound ends its sweep.
template <class Rng>
double standard_truncated_normal(double a, double b, Rng& r) {
  using truncnorm_detail::right;
  // a < 0 < b and wide (an infinite bound makes b - a infinite): the
  // normal itself, which falls in [a, b] with probability at least about
  // one half.  The commonest case, told from the others by one branch.
  if ((a < 0.0) & (b > 0.0) & (b - a >= 2.5)) {
    for (;;) {
      const double z = normrand(r);
      if (z >= a && z <= b) return z;
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  if (std::isnan(a) || std::isnan(b) || a == inf || b == -inf)
    return std::numeric_limits<double>::quiet_NaN();
  if (a >= 0.0) return right(a, b, r);
  if (b <= 0.0) return -right(-b, -a, r);
  // a < 0 < b, narrow about the mean: a uniform, accepted with
  // exp(-z^2 / 2).
  for (;;) {
    const double z = a + (b - a) * randum(r);
    if (truncnorm_detail::accept(randum(r), -0.5 * z * z)) return z;
  }
}

// A normal deviate of mean mu and spread sd > 0 restricted to [lo, hi],
// lo < hi; inv is 1 / sd (callers drawing often from one spread keep it).
template <class Rng>
double truncated_normal(double mu, double sd, double inv, double lo, double hi, Rng& r) {
  const double x = mu + sd * standard_truncated_normal((lo - mu) * inv, (hi - mu) * inv, r);
  // Rounding in the scaling may step just outside the interval.
  return x < lo ? lo : (x > hi ? hi : x);
}

}  // namespace ondrel
