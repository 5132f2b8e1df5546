/*
 * Sizes and fills the sampler's working state for one dataset on one tree: bounds and starting
 * values at the tips, values at the forks, and what is derived from the transform. The constructor
 * lays out the arrays and places starting thresholds, init_values then fills val from the bounds
 * and the data, and set_transform copies AA into A and refreshes the sums that depend on it. That
 * order matters, since the threshold sums read the values at the tips. Nodes are in pre-order,
 * each parent before its children, and several loops rely on it. After a change of AA,
 * set_transform has to run again.
 */
#include "ondrel/engine/state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "ondrel/model/dataset.h"
#include "vornix/stream.h"

namespace ondrel {

EngineState::EngineState(const DatasetView& data, const FlatTree& tree)
    : c(data.chars()), c1(data.chars1), AA(c), BB(c), CC(c), MM(c) {
  const long n = tree.n;
  bounds.assign(n, nullptr);
  cells.assign(n, nullptr);
  preindex.assign(n, -1);
  long npre = 0;
  for (long k = 0; k < n; k++) {
    if (!tree.istip[k]) continue;
    // cells points into the data's own rows, past the continuous characters, so that memory has to
    // outlive the state. Forks keep a null pointer and a preindex of -1.
    cells[k] = data.row(tree.species[k]) + c1;
    preindex[k] = npre;
    // Each tip takes one slot for each discrete character: with three of them the tips start at 0,
    // 3, 6 and so on.
    npre += c - c1;
  }
  tipbounds.assign(npre, Interval{});
  // The pointers are taken only once tipbounds has its final size; a later resize could move the
  // storage and leave them dangling.
  for (long k = 0; k < n; k++)
    if (tree.istip[k]) bounds[k] = tipbounds.data() + preindex[k];
  ordered = data.any_ordered();
  // Needs cells, preindex and tipbounds in place, as it translates the first through the second
  // into the third.
  set_thresholds(*this, starting_thresholds(data, tree));
  pre.assign(npre, 0.0);
  fz.assign(tree.forks.size() * c, 0.0);
  tz.assign(tree.tips.size() * (c - c1), 0.0);
  tu.assign(tree.tips.size(), 0.0);
  tpass.assign(tree.tips.size(), 0);
  // Two spare values at the end: the covariance sums read values in pairs.
  val.assign(n * c + 2, 0.0);
  A.assign(c * c, 0.0);
  rowstart.assign(c + 1, 0);
  // Row i of a lower triangle has i + 1 entries, rounded up here to an even number so that every
  // row starts at an even offset. Rows of 1, 2, 3 and 4 entries take 2, 2, 4 and 4 places and
  // start at 0, 2, 4 and 8.
  for (long i = 0; i < c; i++) rowstart[i + 1] = rowstart[i] + ((i + 2) & ~1L);
  acc.assign(rowstart[c], 0.0);
  xs.assign(c + 2, 0.0);
  zs.assign(c + 2, 0.0);
  liabvars.assign(c, 0.0);
  // A stays all zero until set_transform copies AA into it.
  AA.set_identity();
  // The tips with missing measurements, grouped by their patterns.
  std::map<std::vector<long>, long> seen;
  for (long k : tree.tips) {
    std::vector<long> missing;
    for (long i = 0; i < c1; i++)
      if (data.missing(tree.species[k], i)) missing.push_back(i);
    if (missing.empty()) continue;
    if (!(tree.vdown[k] > 0.0)) continue;  // held (held_gaps)
    // Tips lacking the same measurements share one pattern, so its matrices are computed once.
    // Missing lists {1}, {0, 2}, {1} get patterns 0, 1, 0; the number is the size of patterns
    // before the new one is added.
    auto found = seen.find(missing);
    if (found == seen.end()) {
      found = seen.emplace(missing, static_cast<long>(patterns.size())).first;
      GapPattern p;
      p.missing = missing;
      // Runs over all c characters, so the liabilities always count as known, even where the tip's
      // state was not observed.
      for (long i = 0; i < c; i++)
        if (std::find(missing.begin(), missing.end(), i) == missing.end()) p.known.push_back(i);
      patterns.push_back(p);
    }
    // The square root turns the branch length, a variance, into the scale of a normal draw.
    gaps.push_back({k, found->second, std::sqrt(tree.vdown[k])});
    gz.resize(gz.size() + missing.size());
  }
  if (!gaps.empty()) gx.assign(2 * c, 0.0);
}

// 0.79788456 is the mean of a standard normal deviate restricted to one
// sign: the start of a liability whose state is observed.
double startliability(const Interval& state) {
  // Each case gives a value inside the interval: bounds 0 and 1.2 start at 0.6, a lower bound of 0
  // alone at about 0.798, and an unknown state at 0.
  const bool below = std::isfinite(state.lower), above = std::isfinite(state.upper);
  if (below && above) return 0.5 * (state.lower + state.upper);
  if (below) return state.lower + 0.79788456;
  if (above) return state.upper - 0.79788456;
  return 0.0;
}

void set_thresholds(EngineState& s, const mle::Thresholds& t) {
  s.thresholds = t;
  const long c2 = s.c - s.c1;
  // A bound of a cell counts the thresholds: bound a is threshold a.
  auto map = [&](long k, double b) {
    // An infinite bound passes through unchanged, since it has no threshold to look up. With
    // thresholds 0 and 1.3, the cell (0, 1) becomes (0, 1.3) and (1, inf) becomes (1.3, inf).
    // Values already in val are not moved to fit the new bounds.
    return std::isfinite(b) ? t[static_cast<std::size_t>(k)][static_cast<std::size_t>(b)] : b;
  };
  for (std::size_t k = 0; k < s.cells.size(); k++) {
    const Interval* cell = s.cells[k];
    if (cell == nullptr) continue;
    Interval* out = s.tipbounds.data() + s.preindex[k];
    for (long i = 0; i < c2; i++) out[i] = Interval{map(i, cell[i].lower), map(i, cell[i].upper)};
  }
}

namespace {

// The standard normal quantile by a rational approximation (relative error
// below 1.2e-9, ample for starting values), with the stream's own logarithm
// so that every build starts from the same digits.
double probit(double p) {
  using vornix::streamdetail::portable_log;
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                             -2.759285104469687e+02, 1.383577518672690e+02,
                             -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                             -1.556989798598866e+02, 6.680131188771972e+01,
                             -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                             -2.400758277161838e+00, -2.549732539343734e+00,
                             4.374664141464968e+00, 2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                             2.445134137142996e+00, 3.754408661907416e+00};
  // p has to lie strictly between 0 and 1, which the caller's clamping ensures. The lower tail has
  // its own formula, and the upper tail is mirrored onto it by the recursion below, which goes one
  // level deep.
  if (p < 0.02425) {
    const double q = std::sqrt(-2.0 * portable_log(p));
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  }
  if (p > 1.0 - 0.02425) return -probit(1.0 - p);
  const double q = p - 0.5, r = q * q;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
}

}  // namespace

mle::Thresholds starting_thresholds(const DatasetView& data, const FlatTree& tree) {
  // Every discrete character starts with a single threshold at 0, and those with two states keep
  // it.
  mle::Thresholds t(static_cast<std::size_t>(data.chars2), std::vector<double>{0.0});
  if (!data.any_ordered()) return t;
  // The tips' mean depth from the root.
  std::vector<double> depth(static_cast<std::size_t>(tree.n), 0.0);
  double total = 0.0;
  // The root has no parent and stays at depth 0. Pre-order guarantees that the parent's depth is
  // final when a child adds its branch to it.
  for (long k = 1; k < tree.n; k++) {
    const double v = tree.vdown[k] > 0.0 ? tree.vdown[k] : 0.0;
    depth[static_cast<std::size_t>(k)] = depth[static_cast<std::size_t>(tree.par[k])] + v;
    if (tree.istip[k]) total += depth[static_cast<std::size_t>(k)];
  }
  // Under Brownian motion at unit rate a tip's variance is its depth, so this is a typical
  // standard deviation of a liability. The floor keeps it above 0 even when all branches have
  // length 0, and with it the gaps between thresholds.
  const double spread = std::sqrt(std::max(total / std::max(tree.ntips(), 1L), 1e-12));
  for (long k = 0; k < data.chars2; k++) {
    const long levels = data.states(k);
    if (levels <= 2) continue;
    std::vector<double> count(static_cast<std::size_t>(levels), 0.0);
    double known = 0.0;
    for (long tip : tree.tips) {
      const Interval& cell = data.cell(tree.species[tip], data.chars1 + k);
      if (cell.unbounded()) continue;
      // A state is known by the threshold below it: no lower bound is state 0, lower bound 0 is
      // state 1, lower bound 1 is state 2.
      const long s = std::isfinite(cell.lower) ? static_cast<long>(cell.lower) + 1 : 0;
      count[static_cast<std::size_t>(s)] += 1.0;
      known += 1.0;
    }
    std::vector<double>& tk = t[static_cast<std::size_t>(k)];
    tk.assign(static_cast<std::size_t>(levels - 1), 0.0);
    double below = 0.0, first = 0.0;
    for (long a = 0; a + 1 < levels; a++) {
      below += count[static_cast<std::size_t>(a)];
      // The cumulative share is held half an observation away from 0 and 1, where the quantile
      // would be infinite: with 10 known tips it stays within 0.05 and 0.95. With none known it is
      // 0.5.
      const double f = std::min(std::max(below / std::max(known, 1.0), 0.5 / std::max(known, 1.0)),
                                1.0 - 0.5 / std::max(known, 1.0));
      const double z = probit(f) * spread;
      if (a == 0) first = z;
      // Shifted so that the first threshold is exactly 0. Counts of 5, 3 and 2 give shares 0.5 and
      // 0.8, hence thresholds 0 and about 0.84 * spread.
      double v = z - first;
      // A state that no tip shows would get two equal thresholds and so an empty interval; a least
      // gap of 0.05 * spread keeps them strictly increasing.
      if (a > 0 && !(v > tk[static_cast<std::size_t>(a - 1)] + 0.05 * spread))
        v = tk[static_cast<std::size_t>(a - 1)] + 0.05 * spread;
      tk[static_cast<std::size_t>(a)] = a == 0 ? 0.0 : v;
    }
  }
  return t;
}

long held_tips(const DatasetView& data, const FlatTree& tree) {
  // Without discrete characters there are no liabilities to hold, whatever the branch lengths.
  if (data.chars2 == 0) return 0;
  long held = 0;
  for (long k : tree.tips)
    if (!(tree.vdown[k] > 0.0)) held++;
  return held;
}

long held_gaps(const DatasetView& data, const FlatTree& tree) {
  long held = 0;
  for (long k : tree.tips) {
    if (tree.vdown[k] > 0.0) continue;
    for (long i = 0; i < data.chars1; i++)
      if (data.missing(tree.species[k], i)) {
        held++;
        // Counts tips and not measurements, so the first gap found is enough. These are the tips
        // the constructor leaves out of gaps.
        break;
      }
  }
  return held;
}

void init_values(EngineState& s, const DatasetView& data, const FlatTree& tree) {
  const long n = tree.n, c = s.c, c1 = s.c1;
  std::vector<double> sumnumerator(c, 0.0);
  // A missing measurement starts at the mean of the character's values.
  std::vector<double> fill(static_cast<std::size_t>(c1), 0.0);
  if (has_missing_measurements(data))
    for (long i = 0; i < c1; i++) {
      double sum = 0.0;
      long count = 0;
      for (long sp = 0; sp < data.species; sp++)
        if (!data.missing(sp, i)) {
          sum += data.value(sp, i);
          count++;
        }
      // A character with no measurement at all starts at 0.
      fill[static_cast<std::size_t>(i)] = count > 0 ? sum / static_cast<double>(count) : 0.0;
    }
  // Children come after their parent in pre-order, so going backwards
  // finishes every subtree before its fork.
  for (long k = n - 1; k >= 0; k--) {
    double* pv = s.val.data() + k * c;
    if (tree.istip[k]) {
      const Interval* cells = data.row(tree.species[k]);
      // Reads the translated bounds, so the thresholds have to be set before this runs.
      for (long kk = 0; kk < data.chars2; kk++) pv[c1 + kk] = startliability(s.bounds[k][kk]);
      // An observed measurement is stored in its cell's lower bound.
      for (long i = 0; i < c1; i++)
        pv[i] = cells[i].unbounded() ? fill[static_cast<std::size_t>(i)] : cells[i].lower;
      continue;
    }
    for (long i = 0; i < c; i++) sumnumerator[i] = 0.0;
    double sumdenominator = 0.0;
    for (long q = tree.kidbeg[k]; q < tree.kidend[k]; q++) {
      const long kid = tree.kids[q];
      const double w = childweight(tree.vup[kid]);
      const double* cv = s.val.data() + kid * c;
      for (long i = 0; i < c; i++) sumnumerator[i] += w * cv[i];
      sumdenominator += w;
    }
    // A fork starts at its children's weighted mean: values 3 and 6 with weights 2 and 1 give 12 /
    // 3 = 4. It needs at least one child, or this is 0 / 0.
    for (long i = 0; i < c; i++) pv[i] = sumnumerator[i] / sumdenominator;
  }
}

void set_threshold_sums(EngineState& s, long k) {
  const long c = s.c, c1 = s.c1;
  const double* pv = s.val.data() + k * c;
  double* pre = s.pre.data() + s.preindex[k];
  for (long i = c1; i < c; i++) {
    const double* Ai = s.A.data() + i * c;
    double L = 0.0;
    // The part of each liability's row of A times the values that comes from the continuous
    // characters alone. It goes stale when A or one of the tip's continuous values changes, and
    // then has to be computed again.
    for (long j = 0; j < c1; j++) L += Ai[j] * pv[j];
    pre[i - c1] = L;
  }
}

namespace {

// What the draws of each pattern of missing measurements take from
// m = A A' (see EngineState::GapPattern).
void set_gap_patterns(EngineState& s) {
  const std::size_t c = static_cast<std::size_t>(s.c);
  Matrix a(c, c);
  for (std::size_t i = 0; i < c; i++)
    for (std::size_t j = 0; j < c; j++) a(i, j) = s.A[i * c + j];
  const Matrix m = a * transpose(a);
  auto part = [&m](const std::vector<long>& rows, const std::vector<long>& cols) {
    Matrix out(rows.size(), cols.size());
    for (std::size_t r = 0; r < rows.size(); r++)
      for (std::size_t q = 0; q < cols.size(); q++)
        out(r, q) = m(static_cast<std::size_t>(rows[r]), static_cast<std::size_t>(cols[q]));
    return out;
  };
  for (EngineState::GapPattern& p : s.patterns) {
    const Matrix mqk = part(p.missing, p.known);
    Matrix gain(p.missing.size(), p.known.size());
    Matrix l(p.missing.size(), p.missing.size());
    try {
      Matrix cond = part(p.missing, p.missing);
      // With nothing known there is nothing to condition on: gain stays empty and cond is the
      // plain covariance of the missing characters.
      if (!p.known.empty()) {
        // The regression of the missing on the known characters, m_qk m_kk^-1, found by solving
        // with the symmetric m_kk and transposing. With a missing variance of 4, a known variance
        // of 1 and a covariance of 1, gain is 1, the remaining variance 4 - 1 = 3, and l is the
        // square root of 3.
        gain = transpose(solve_spd(part(p.known, p.known), transpose(mqk)));
        cond = cond - gain * transpose(mqk);
      }
      l = cholesky(cond, Definite::positive);
    } catch (const std::domain_error&) {
      // A transform that is not of full rank (estimates that are not
      // finite): the draws are not numbers either, and the pass says so.
      const double nan = std::numeric_limits<double>::quiet_NaN();
      gain = Matrix(p.missing.size(), p.known.size(), nan);
      l = Matrix(p.missing.size(), p.missing.size(), nan);
    }
    p.gain.assign(gain.rows() * gain.cols(), 0.0);
    for (std::size_t r = 0; r < gain.rows(); r++)
      for (std::size_t q = 0; q < gain.cols(); q++) p.gain[r * gain.cols() + q] = gain(r, q);
    // Both matrices are stored by rows; spread is lower triangular, with zeros kept above its
    // diagonal.
    p.spread.assign(l.rows() * l.cols(), 0.0);
    for (std::size_t r = 0; r < l.rows(); r++)
      for (std::size_t q = 0; q <= r; q++) p.spread[r * l.cols() + q] = l(r, q);
  }
}

}  // namespace

void set_transform(EngineState& s, const FlatTree& tree) {
  const long c = s.c;
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) s.A[i * c + j] = s.AA[i][j];
  // Comes after the copy, since the sums read A, and covers every tip, as a new transform makes
  // all of them stale.
  for (long k : tree.tips) set_threshold_sums(s, k);
  if (!s.patterns.empty()) set_gap_patterns(s);
}

}  // namespace ondrel
