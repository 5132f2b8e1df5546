// The convergence diagnostic of the Monte Carlo EM; the method is described
// in mle_converge.h.
#include "ondrel/math/mle_converge.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace ondrel {
namespace mle {

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> rate_grid() {
  std::vector<double> g;
  for (int k = 1; k <= 99; k++) g.push_back(k / 100.0);
  for (int k = 991; k <= 999; k++) g.push_back(k / 1000.0);
  return g;
}

struct Fit {
  double rss = 0.0;
  double distance = 0.0;  // |b| lambda^(n-1)
};

// Least squares of y_k = c + b lambda^k, k = 0..n-1.
Fit fit(const std::vector<double>& y, double lambda) {
  std::size_t n = y.size();
  std::vector<double> x(n);
  double p = 1.0;
  for (std::size_t k = 0; k < n; k++, p = p * lambda) x[k] = p;
  double mx = 0.0, my = 0.0;
  for (std::size_t k = 0; k < n; k++) {
    mx = mx + x[k];
    my = my + y[k];
  }
  mx = mx / static_cast<double>(n);
  my = my / static_cast<double>(n);
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  for (std::size_t k = 0; k < n; k++) {
    sxx = sxx + (x[k] - mx) * (x[k] - mx);
    sxy = sxy + (x[k] - mx) * (y[k] - my);
    syy = syy + (y[k] - my) * (y[k] - my);
  }
  Fit f;
  if (!(sxx > 0.0)) {
    f.rss = syy;
    f.distance = kInf;
    return f;
  }
  double b = sxy / sxx;
  f.rss = std::fmax(0.0, syy - b * sxy);
  f.distance = std::fabs(b) * x[n - 1];
  return f;
}

// The fits of one window of every series.
struct Analysis {
  bool significant = false;
  std::size_t best = 0;                // grid index of lambda-hat
  std::vector<bool> plausible;         // the profile interval of lambda
  std::vector<std::vector<Fit>> fits;  // [grid][series]
  std::vector<double> rss_const;       // sum of squares about the mean
};

const double kProfile = 6.63;  // 99% point of chi-square, 1 degree of freedom

Analysis analyse(const std::vector<std::vector<double>>& ys, const std::vector<double>& grid) {
  std::size_t nj = ys.size(), w = ys[0].size();
  double dw = static_cast<double>(w);
  Analysis a;
  std::vector<double> weight(nj);
  a.rss_const.assign(nj, 0.0);
  for (std::size_t j = 0; j < nj; j++) {
    const auto& y = ys[j];
    double s2 = 0.0, mean = 0.0;
    for (std::size_t k = 0; k + 2 < w; k++) {
      double d2 = y[k + 2] - 2.0 * y[k + 1] + y[k];
      s2 = s2 + d2 * d2;
    }
    s2 = s2 / (6.0 * (dw - 2.0));
    for (double v : y) mean = mean + v;
    mean = mean / dw;
    double ss = 0.0;
    for (double v : y) ss = ss + (v - mean) * (v - mean);
    a.rss_const[j] = ss;
    // A series on an exact straight line has no second differences; its
    // spread is its scale then; a constant one has no weight.
    if (!(s2 > 0.0)) s2 = ss / dw;
    weight[j] = s2 > 0.0 ? 1.0 / s2 : 0.0;
  }
  a.fits.assign(grid.size(), std::vector<Fit>(nj));
  std::vector<double> crit(grid.size(), 0.0);
  for (std::size_t g = 0; g < grid.size(); g++) {
    for (std::size_t j = 0; j < nj; j++) {
      a.fits[g][j] = fit(ys[j], grid[g]);
      crit[g] = crit[g] + a.fits[g][j].rss * weight[j];
    }
    if (crit[g] < crit[a.best]) a.best = g;
  }
  double cconst = 0.0;
  for (std::size_t j = 0; j < nj; j++) cconst = cconst + a.rss_const[j] * weight[j];
  double phi = crit[a.best] / (static_cast<double>(nj) * (dw - 2.0));
  if (!(phi > 1e-300)) phi = 1e-300;
  double jj = static_cast<double>(nj);
  double dof = static_cast<double>(nj) * (dw - 2.0);
  double threshold = (jj + 2.0 + 5.0 * std::sqrt(2.0 * jj + 2.0)) * (1.0 + 10.0 / dof);
  a.significant = (cconst - crit[a.best]) / phi > threshold;
  a.plausible.assign(grid.size(), false);
  for (std::size_t g = 0; g < grid.size(); g++)
    a.plausible[g] = (crit[g] - crit[a.best]) / phi <= kProfile;
  return a;
}

// The last w iterates of the series `which`.
std::vector<std::vector<double>> windows(const std::vector<std::vector<double>>& series,
                                         const std::vector<std::size_t>& which, std::size_t w) {
  std::vector<std::vector<double>> ys;
  for (std::size_t j : which)
    ys.emplace_back(series[j].end() - static_cast<long>(w), series[j].end());
  return ys;
}

}  // namespace

Convergence diagnose(const std::vector<std::vector<double>>& series, double tol,
                     const ConvergenceOptions& options) {
  Convergence out;
  out.distance = kInf;
  out.rate = kNaN;
  out.noise = kNaN;
  out.step_noise = kNaN;
  std::size_t m = series.empty() ? 0 : series[0].size();
  for (const auto& s : series)
    if (s.size() != m) throw std::invalid_argument("diagnose: series of unequal length");
  std::size_t least = options.min_iterates < 5 ? 5 : options.min_iterates;
  if (series.empty() || m < least) return out;
  out.known = true;

  std::size_t w = options.window < least ? least : options.window;
  if (w > m) w = m;
  // The series that move at all in the window.
  std::vector<std::size_t> which;
  for (std::size_t j = 0; j < series.size(); j++) {
    bool moves = false;
    for (std::size_t k = m - w; k < m; k++)
      if (series[j][k] != series[j][m - w]) moves = true;
    if (moves) which.push_back(j);
  }
  out.distance = 0.0;
  out.noise = 0.0;
  out.step_noise = 0.0;
  if (which.empty()) {
    out.rate = 0.0;
    out.converged = true;
    return out;
  }
  std::size_t nj = which.size();
  std::vector<double> grid = rate_grid();
  std::vector<double> distance(nj, 0.0), noise(nj, 0.0);
  // Windows of w, 2w, 4w, ... iterates (the last ones); each gives a
  // distance and the largest counts.
  bool first = true;
  for (std::size_t len = w; len <= m && len <= options.longest; len *= 2) {
    double dw = static_cast<double>(len);
    Analysis a = analyse(windows(series, which, len), grid);
    if (first) out.noise_dominated = !a.significant;
    // The rate is that of the longest window that shows a trend.
    if (a.significant) out.rate = grid[a.best];
    for (std::size_t j = 0; j < nj; j++) {
      double sd, d = 0.0;
      if (a.significant) {
        sd = std::sqrt(a.fits[a.best][j].rss / (dw - 2.0));
        for (std::size_t g = 0; g < grid.size(); g++)
          if (a.plausible[g]) d = std::fmax(d, a.fits[g][j].distance);
      } else {
        sd = std::sqrt(a.rss_const[j] / (dw - 1.0));
      }
      // The noise of an iterate is judged on the shortest window.
      if (first) noise[j] = sd;
      distance[j] = std::fmax(distance[j], std::fmax(d, first ? sd : 0.0));
    }
    first = false;
    if (m < 2 * len) break;
  }
  for (std::size_t j = 0; j < nj; j++) {
    if (distance[j] > out.distance || j == 0) {
      out.distance = distance[j];
      out.worst = which[j];
    }
    if (noise[j] > out.noise) out.noise = noise[j];
  }
  out.step_noise = std::sqrt(2.0) * out.noise;
  out.converged = out.distance <= tol;
  return out;
}

Convergence diagnose_correlations(const std::vector<Matrix>& iterates, double tol,
                                  const ConvergenceOptions& options) {
  std::size_t p = iterates.empty() ? 0 : iterates[0].n();
  std::vector<std::vector<double>> series;
  for (std::size_t i = 1; i < p; i++)
    for (std::size_t j = 0; j < i; j++) {
      std::vector<double> s;
      s.reserve(iterates.size());
      for (const Matrix& r : iterates) {
        if (r.n() != p)
          throw std::invalid_argument("diagnose_correlations: matrices of unequal order");
        s.push_back(r(i, j) / std::sqrt(r(i, i) * r(j, j)));
      }
      series.push_back(s);
    }
  if (series.empty()) {
    Convergence out;
    out.known = iterates.size() >= options.min_iterates;
    out.converged = out.known;
    return out;
  }
  return diagnose(series, tol, options);
}

}  // namespace mle
}  // namespace ondrel
