#include "ondrel/engine/replicate.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace ondrel {

Dataset simulate_replicate(const FlatTree& tree, const Matrix& r,
                           const std::vector<double>& root,
                           const DatasetView& pattern, vornix::Stream& rng,
                           const std::vector<std::vector<double>>& thresholds) {
  const long c = pattern.chars(), c1 = pattern.chars1, c2 = pattern.chars2;
  if (static_cast<long>(r.n()) != c || static_cast<long>(root.size()) != c)
    throw std::invalid_argument("simulate_replicate: shapes do not match");
  // The lower Cholesky factor L of r: a change over a branch of length v is
  // sqrt(v) L z with z independent standard normal deviates.
  const Matrix l = cholesky(r, Definite::finite_positive);
  std::vector<double> x(static_cast<std::size_t>(tree.n * c), 0.0);
  for (long i = 0; i < c; i++) x[static_cast<std::size_t>(i)] = root[static_cast<std::size_t>(i)];
  std::vector<double> z(static_cast<std::size_t>(c));
  for (long k = 1; k < tree.n; k++) {
    for (long i = 0; i < c; i++) z[static_cast<std::size_t>(i)] = rng.normal();
    const double v = tree.vdown[k];
    const double sd = v > 0.0 ? std::sqrt(v) : 0.0;
    const double* m = x.data() + tree.par[k] * c;
    double* xk = x.data() + k * c;
    for (long i = 0; i < c; i++) {
      double s = 0.0;
      for (long j = 0; j <= i; j++) s += l[i][j] * z[static_cast<std::size_t>(j)];
      xk[i] = m[i] + sd * s;
    }
  }
  // Every cell the pattern bounds takes the simulated value's: a
  // measurement its value, a binary state its sign; a cell the pattern has
  // unbounded stays so.
  const long species = pattern.species;
  std::vector<Interval> cells(static_cast<std::size_t>(species * c));
  for (long k = 0; k < tree.n; k++) {
    if (!tree.istip[k]) continue;
    const long s = tree.species[k];
    if (s < 0 || s >= species) continue;
    const double* xk = x.data() + k * c;
    Interval* row = cells.data() + s * c;
    for (long i = 0; i < c; i++) {
      if (pattern.missing(s, i)) continue;
      if (i < c1) {
        row[i] = measurement(xk[i]);
        continue;
      }
      const std::size_t d = static_cast<std::size_t>(i - c1);
      char state = '0';
      if (d < thresholds.size()) {
        for (double t : thresholds[d])
          if (xk[i] > t) state++;
      } else if (xk[i] > 0.0) {
        state = '1';
      }
      row[i] = ordered_state(state, pattern.states(i - c1));
    }
  }
  std::vector<long> levels;
  if (pattern.levels != nullptr) levels.assign(pattern.levels, pattern.levels + c2);
  return Dataset(species, c1, c2, std::move(cells), {}, std::move(levels));
}

}  // namespace ondrel
