// The thresholds of the characters of more than two states in the
// estimation passes: after every sweep each free threshold is drawn anew
// from its distribution given the tips' liabilities, uniform (a flat prior)
// between the highest liability of the state below it and the lowest of the
// state above, and between its neighbouring thresholds.  A Gibbs step, so
// the chain keeps its distribution; the tips' intervals follow.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "cont/flat_tree.h"
#include "ondrel/engine/state.h"

namespace ondrel {

template <class Rng>
void update_thresholds(EngineState& s, const FlatTree& tree, Rng& rng) {
  const long c = s.c, c1 = s.c1;
  const double inf = std::numeric_limits<double>::infinity();
  const double* A = s.A.data();
  for (std::size_t d = 0; d < s.thresholds.size(); d++) {
    std::vector<double>& t = s.thresholds[d];
    const long levels = static_cast<long>(t.size()) + 1;
    if (levels <= 2) continue;
    const long i = c1 + static_cast<long>(d);
    // Per state, the lowest and the highest liability of its tips.
    std::vector<double> low(static_cast<std::size_t>(levels), inf),
        high(static_cast<std::size_t>(levels), -inf);
    for (long k : tree.tips) {
      const Interval& cell = s.cells[k][d];
      if (cell.unbounded()) continue;
      const std::size_t state = std::isfinite(cell.lower) ? static_cast<std::size_t>(cell.lower) + 1 : 0;
      const double* z = s.val.data() + k * c;
      double x = s.pre[static_cast<std::size_t>(s.preindex[k]) + d];
      for (long j = c1; j <= i; j++) x += A[i * c + j] * z[j];
      low[state] = std::min(low[state], x);
      high[state] = std::max(high[state], x);
    }
    for (long a = 1; a + 1 < levels; a++) {
      const double lo = std::max(t[static_cast<std::size_t>(a - 1)], high[static_cast<std::size_t>(a)]);
      double hi = low[static_cast<std::size_t>(a + 1)];
      if (a + 2 < levels) hi = std::min(hi, t[static_cast<std::size_t>(a + 1)]);
      // No room (a tip left outside its interval by the correction of the
      // transform): the threshold stays until the tips move back.
      if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) continue;
      t[static_cast<std::size_t>(a)] = lo + (hi - lo) * randum(rng);
    }
  }
  set_thresholds(s, s.thresholds);
}

}  // namespace ondrel
