#include "ondrel/engine/diagnostic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ondrel {

namespace {

// Fewer chains give no judgement.
constexpr std::size_t kLeastChains = 8;
// How far the early half's energy must stand above the noise's for a trend,
// and the noise's allowance in the late half's, in standard deviations of
// the noise's energy; the factor for modes slower than the window shows;
// the standard errors of the window's mean in the noise's distance.
constexpr double kTrend = 4.0;
constexpr double kNoiseAllowance = 2.0;
constexpr double kSlowerModes = 1.5;
constexpr double kMeanErrors = 5.0;
// Steps that move one way by this many standard deviations of their noise
// tell the side of the limit.
constexpr double kClearMove = 3.0;
// The longest window of all the steps.
constexpr std::size_t kLongestWhole = 40;
// A rate from here on cannot be told from 1.
constexpr double kNoRate = 0.999;

// The correlations after each chain, one series per pair i > j.
std::vector<std::vector<double>> correlation_series(const std::vector<Matrix>& ms) {
  std::vector<std::vector<double>> series;
  const long c = ms.empty() ? 0 : ms[0].n();
  for (long i = 1; i < c; i++)
    for (long j = 0; j < i; j++) {
      std::vector<double> s;
      for (const Matrix& m : ms) s.push_back(m[i][j] / std::sqrt(m[i][i] * m[j][j]));
      series.push_back(std::move(s));
    }
  return series;
}

// What one series adds to the window's sums.
struct Sums {
  double early = 0.0, late = 0.0;  // energies of the two halves' steps
  double noise = 0.0;              // summed noise variance of a step
  double largest_noise = 0.0;      // the largest of one correlation
  double floor = 0.0;              // the largest distance the noise allows
  double bound = 0.0;              // the largest 1 + |x_last|
};

void add_series(const std::vector<double>& x, std::size_t h, bool floor, Sums& s) {
  const std::size_t m = x.size(), ne = h / 2;
  std::vector<double> d(h);
  for (std::size_t k = 0; k < h; k++) d[k] = x[m - h + k] - x[m - h + k - 1];
  double dd = 0.0;
  for (std::size_t k = 1; k < h; k++) dd += (d[k] - d[k - 1]) * (d[k] - d[k - 1]);
  const double s2 = dd / (2.0 * static_cast<double>(h - 1));
  s.noise += s2;
  s.largest_noise = std::max(s.largest_noise, s2);
  for (std::size_t k = 0; k < h; k++) (k < ne ? s.early : s.late) += d[k] * d[k];
  // The window's iterates: how far the last may be from their mean (over
  // the last half only: over all chains the early ones say nothing of the
  // noise).
  const std::size_t n = h + 1;
  const double dn = static_cast<double>(n);
  double mean = 0.0;
  for (std::size_t k = m - n; k < m; k++) mean += x[k];
  mean /= dn;
  double var = 0.0, lag = 0.0;
  for (std::size_t k = m - n; k < m; k++) var += (x[k] - mean) * (x[k] - mean);
  for (std::size_t k = m - n + 1; k < m; k++) lag += (x[k] - mean) * (x[k - 1] - mean);
  // The limit lies in [-1, 1], and beyond the last iterate in the
  // direction the late steps clearly move.
  const double last = x[m - 1];
  double moved = 0.0;
  for (std::size_t k = ne; k < h; k++) moved += d[k];
  const double clear = kClearMove * std::sqrt(static_cast<double>(h - ne) * s2);
  const double bound = moved > clear ? 1.0 - last : moved < -clear ? 1.0 + last : 1.0 + std::fabs(last);
  s.bound = std::max(s.bound, bound);
  if (floor && var > 0.0) {
    var /= dn - 1.0;
    // The lag-1 autocorrelation of a short window of a slow series falls
    // short; the steps' noise against the spread (an AR(1) step has the
    // variance 2 (1 - rho) var) tells it too, and the larger counts.
    const double rho = std::clamp(std::max(lag / (var * (dn - 1.0)), 1.0 - s2 / (2.0 * var)),
                                  0.0, 0.99);
    const double se = std::sqrt(var * (1.0 + rho) / ((1.0 - rho) * dn));
    s.floor = std::max(s.floor, std::fabs(last - mean) + kMeanErrors * se);
  }
}

// The distance and the rate from the last h steps of the series.
struct Judged {
  double distance = 0.0;
  double rate = std::numeric_limits<double>::quiet_NaN();
};

// With `floor`, a window without a trend has the noise's distance (else
// none).
Judged judge(const std::vector<std::vector<double>>& series, std::size_t h, bool floor) {
  Sums s;
  for (const std::vector<double>& x : series) add_series(x, h, floor, s);
  const double ne = static_cast<double>(h / 2), nl = static_cast<double>(h - h / 2);
  const double z = kNoiseAllowance;
  Judged out;
  out.distance = s.floor;
  if (s.early > ne * s.noise + kTrend * std::sqrt(2.0 * ne) * s.noise) {
    const double early = s.early - ne * s.noise;
    const double late = std::max(s.late - nl * s.noise, 0.0) + z * std::sqrt(2.0 * nl) * s.noise;
    const double rate = std::pow(late / early, 1.0 / static_cast<double>(h));
    if (rate >= kNoRate) {
      out.distance = s.bound;
    } else {
      out.rate = rate;
      const double delta = std::sqrt(late / nl);
      out.distance = kSlowerModes * delta * rate / (1.0 - rate) +
                     2.0 * std::sqrt(s.largest_noise / (1.0 - rate * rate));
    }
  }
  out.distance = std::min(out.distance, s.bound);
  return out;
}

}  // namespace

PassConvergence diagnose_chains(const std::vector<Matrix>& covariances, double tolerance) {
  PassConvergence out;
  out.tolerance = tolerance;
  out.rate = std::numeric_limits<double>::quiet_NaN();
  out.mc_error = std::numeric_limits<double>::quiet_NaN();
  out.distance = std::numeric_limits<double>::infinity();
  const std::size_t m = covariances.size();
  if (m < kLeastChains) return out;
  out.known = true;
  const std::vector<std::vector<double>> series = correlation_series(covariances);
  for (const std::vector<double>& x : series)
    for (double v : x)
      if (!std::isfinite(v)) {
        out.distance = 2.0;
        return out;
      }
  // The last half of the steps, where the slow modes show, and all of
  // them (up to kLongestWhole), whose early steps tell a slow rate that the
  // noise of the late ones hides; the larger distance counts.
  Judged worst = judge(series, std::max<std::size_t>(4, (m - 1) / 2), true);
  const Judged all = judge(series, std::min(m - 1, kLongestWhole), false);
  if (all.distance > worst.distance) worst = all;
  out.distance = worst.distance;
  out.rate = worst.rate;
  out.converged = out.distance <= tolerance;
  return out;
}

}  // namespace ondrel
