// The chi-square tail by the regularized incomplete gamma function, the F
// tail by the regularized incomplete beta function.
#include "ondrel/math/chisquare.h"

#include <cmath>
#include <limits>

namespace ondrel {

double gammaq(double a, double x) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (std::isnan(a) || std::isnan(x) || !(a > 0.0)) return nan;
  if (x <= 0.0) return 1.0;
  if (std::isinf(x)) return 0.0;
  const double eps = 1e-16;
  const double tiny = 1e-300;
  // Logarithm of the factor x^a e^-x / Γ(a) common to both forms.
  const double lfactor = a * std::log(x) - x - std::lgamma(a);
  if (x < a + 1.0) {
    // P(a, x) = x^a e^-x / Γ(a) · Σ x^n / (a (a+1) ... (a+n)).
    double ap = a;
    double term = 1.0 / a;
    double sum = term;
    for (int n = 0; n < 10000; n++) {
      ap += 1.0;
      term *= x / ap;
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * eps) break;
    }
    double p = sum * std::exp(lfactor);
    return p >= 1.0 ? 0.0 : 1.0 - p;
  }
  // Q(a, x) = x^a e^-x / Γ(a) · 1/(x+1-a- 1·(1-a)/(x+3-a- 2·(2-a)/(x+5-a- ...))),
  // by the modified Lentz method.
  double b = x + 1.0 - a;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 10000; i++) {
    double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < eps) break;
  }
  return std::exp(lfactor) * h;
}

double chisquarep(double statistic, long df) {
  // An infinite statistic comes from unusable estimates (the report warns of
  // it), so it has no p-value either.
  if (df < 1 || !std::isfinite(statistic))
    return std::numeric_limits<double>::quiet_NaN();
  if (statistic <= 0.0) return 1.0;
  return gammaq(0.5 * static_cast<double>(df), 0.5 * statistic);
}

namespace {

// log Γ(x) for x > 0, from products and logarithms alone (so that it gives
// the same digits wherever the logarithm does, which the library's log Γ
// and log(1 + x) do not on every platform): Γ(x) = Γ(x + n) / (x (x + 1) ... (x + n - 1))
// with x + n >= 15, and Stirling's series there, whose first omitted term
// is below 1e-19.
double log_gamma(double x) {
  double product = 1.0;
  while (x < 15.0) {
    product *= x;
    x += 1.0;
  }
  const double z = 1.0 / x, z2 = z * z;
  const double series =
      z * (1.0 / 12 -
           z2 * (1.0 / 360 -
                 z2 * (1.0 / 1260 -
                       z2 * (1.0 / 1680 - z2 * (1.0 / 1188 - z2 * (691.0 / 360360 - z2 / 156))))));
  const double half_log_two_pi = 0.91893853320467274178;
  return (x - 0.5) * std::log(x) - x + half_log_two_pi + series - std::log(product);
}

// The continued fraction of I_x(a, b) (without its leading factor), by the
// modified Lentz method; it converges fast for x < (a + 1) / (a + b + 2).
double beta_fraction(double a, double b, double x) {
  const double eps = 1e-16;
  const double tiny = 1e-300;
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m < 10000; m++) {
    const double m2 = 2.0 * m;
    // The even step, then the odd one.
    double an = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
    d = 1.0 + an * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    h *= d * c;
    an = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
    d = 1.0 + an * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < eps) break;
  }
  return h;
}

}  // namespace

double betai(double a, double b, double x) {
  if (!(a > 0.0) || !(b > 0.0) || !(x >= 0.0) || !(x <= 1.0))
    return std::numeric_limits<double>::quiet_NaN();
  if (x == 0.0 || x == 1.0) return x;
  // Logarithm of x^a (1 - x)^b / B(a, b).
  const double lfactor = log_gamma(a + b) - log_gamma(a) - log_gamma(b) + a * std::log(x) +
                         b * std::log(1.0 - x);
  if (x < (a + 1.0) / (a + b + 2.0)) return std::exp(lfactor) * beta_fraction(a, b, x) / a;
  return 1.0 - std::exp(lfactor) * beta_fraction(b, a, 1.0 - x) / b;
}

double fisherp(double f, double d1, double d2) {
  if (!std::isfinite(f) || !(d1 > 0.0) || !(d2 > 0.0))
    return std::numeric_limits<double>::quiet_NaN();
  if (f <= 0.0) return 1.0;
  return betai(0.5 * d2, 0.5 * d1, d2 / (d2 + d1 * f));
}

}  // namespace ondrel
