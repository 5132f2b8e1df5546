#include "ondrel/engine/block_sweep.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ondrel/math/truncnorm.h"

namespace ondrel {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Narrows [lo, hi] to the values of t for which x + a t lies in the
// interval b of the observed state; ia is 1 / a.
inline void narrow(const Interval& b, double x, double a, double ia, double& lo, double& hi) {
  if (a == 0.0) return;
  const bool rising = a > 0.0;
  if (b.lower > -kInf) {
    const double t = (b.lower - x) * ia;  // where x + a t crosses the lower bound
    if (rising) {
      if (t > lo) lo = t;
    } else if (t < hi) {
      hi = t;
    }
  }
  if (b.upper < kInf) {
    const double t = (b.upper - x) * ia;
    if (rising) {
      if (t < hi) hi = t;
    } else if (t > lo) {
      lo = t;
    }
  }
}

// c ? x : y, by the bits, so that no branch waits on c.
inline double pick(bool c, double x, double y) {
  std::uint64_t bx, by;
  std::memcpy(&bx, &x, sizeof bx);
  std::memcpy(&by, &y, sizeof by);
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(c);
  const std::uint64_t r = (bx & mask) | (by & ~mask);
  double out;
  std::memcpy(&out, &r, sizeof out);
  return out;
}

// The same as narrow without a branch on which bounds the state has, which
// varies from tip to tip: an infinite bound crosses at an infinity (or,
// for an infinite x, at no number), which leaves [lo, hi] as it is.
inline void narrow_staged(const Interval& b, double x, double a, double ia, double& lo,
                          double& hi) {
  if (a == 0.0) return;
  const bool rising = a > 0.0;
  const double tl = (b.lower - x) * ia, tu = (b.upper - x) * ia;
  const double below = pick(rising, tl, tu), above = pick(rising, tu, tl);
  lo = below > lo ? below : lo;
  hi = above < hi ? above : hi;
}

template <bool Staged>
inline void narrow_by(const Interval& b, double x, double a, double ia, double& lo,
                      double& hi) {
  if constexpr (Staged)
    narrow_staged(b, x, a, ia, lo, hi);
  else
    narrow(b, x, a, ia, lo, hi);
}

}  // namespace

BlockSweep::BlockSweep(const FlatTree& tree)
    : weight_(tree.n, 0.0), var_(tree.n, 0.0) {
  const long n = tree.n;
  for (long k = 0; k < n; k++)
    if (tree.istip[k] && !(tree.vdown[k] > 0.0)) usable_ = false;
  if (!usable_) return;
  // Children follow their parent in pre-order: going backwards finishes
  // every subtree before its fork.
  for (long k = n - 1; k >= 0; k--) {
    if (!tree.istip[k]) {
      double precision = 0.0;
      for (long q = tree.kidbeg[k]; q < tree.kidend[k]; q++) precision += weight_[tree.kids[q]];
      var_[k] = 1.0 / precision;
    }
    if (k != 0) {
      const double v = tree.vdown[k] > 0.0 ? tree.vdown[k] : 0.0;
      weight_[k] = 1.0 / (var_[k] + v);
    }
  }
  sd_branch_.assign(n, 0.0);
  inv_branch_.assign(n, 0.0);
  for (long k = 1; k < n; k++)
    if (tree.vdown[k] > 0.0) {
      sd_branch_[k] = std::sqrt(tree.vdown[k]);
      inv_branch_[k] = 1.0 / sd_branch_[k];
    }
  fp_.assign(n, 0.0);
  fm_.assign(n, 0.0);
  sd_.assign(n, 0.0);
  sd_[0] = std::sqrt(var_[0]);
  for (long k = 1; k < n; k++) {
    const double v = tree.vdown[k];
    if (!tree.istip[k] && v > 0.0) {
      const double precision = 1.0 / v + 1.0 / var_[k];
      fp_[k] = (1.0 / v) / precision;
      fm_[k] = (1.0 / var_[k]) / precision;
      sd_[k] = std::sqrt(1.0 / precision);
    }
  }
}

void BlockSweep::forks_walk(EngineState& s, const FlatTree& tree, vornix::Stream* rng,
                            long from, long to) {
  const long n = tree.n, c = s.c;
  double* val = s.val.data();
  mu_.resize(static_cast<std::size_t>(n * c));
  // Messages from the leaves up...
  for (long k = n - 1; k >= 0; k--) {
    if (tree.istip[k]) continue;
    double* m = mu_.data() + k * c;
    for (long i = from; i < to; i++) m[i] = 0.0;
    for (long q = tree.kidbeg[k]; q < tree.kidend[k]; q++) {
      const long kid = tree.kids[q];
      const double w = weight_[kid];
      const double* in = tree.istip[kid] ? val + kid * c : mu_.data() + kid * c;
      for (long i = from; i < to; i++) m[i] += w * in[i];
    }
    for (long i = from; i < to; i++) m[i] *= var_[k];
  }
  // ... then the draws (or the means) from the root down.
  for (long k = 0; k < n; k++) {
    if (tree.istip[k]) continue;
    double* pv = val + k * c;
    const double* m = mu_.data() + k * c;
    const double sd = sd_[k];
    if (k == 0) {
      for (long i = from; i < to; i++) pv[i] = m[i] + (rng ? sd * normrand(*rng) : 0.0);
      continue;
    }
    const double* p = val + tree.par[k] * c;
    if (!(tree.vdown[k] > 0.0)) {
      for (long i = from; i < to; i++) pv[i] = p[i];
      continue;
    }
    const double fp = fp_[k], fm = fm_[k];
    for (long i = from; i < to; i++)
      pv[i] = fp * p[i] + fm * m[i] + (rng ? sd * normrand(*rng) : 0.0);
  }
}

// Whether the sweep has liabilities to move, after checking that
// set_transform has been called, with the scratch sized.
bool BlockSweep::ready(const EngineState& s, const FlatTree& tree) {
  const long n = tree.n, c = s.c, c2 = c - s.c1;
  if (c2 == 0) return false;
  if (ia_.size() != static_cast<std::size_t>(c * c))
    throw std::logic_error("BlockSweep: set_transform was not called for this state");
  x_.resize(static_cast<std::size_t>(c2));
  xs_.resize(static_cast<std::size_t>(n * c2));
  lo_.resize(static_cast<std::size_t>(n));
  hi_.resize(static_cast<std::size_t>(n));
  shift_.resize(static_cast<std::size_t>(n));
  return true;
}

template <bool Staged>
void BlockSweep::tips(EngineState& s, const FlatTree& tree, vornix::Stream& rng) {
  const long c = s.c, c1 = s.c1, c2 = c - c1;
  double* val = s.val.data();
  const double* A = s.A.data();
  const double* ia = ia_.data();
  for (long k : tree.tips) {
    double* pv = val + k * c;
    const double* p = val + tree.par[k] * c;
    const double sd = sd_branch_[k];
    const Interval* sg = s.bounds[k];
    const double* pre = s.pre.data() + s.preindex[k];
    // The liabilities x_i = pre_i + sum_{c1 <= j <= i} A_ij z_j.
    for (long i = c1; i < c; i++) {
      double sum = pre[i - c1];
      for (long j = c1; j <= i; j++) sum += A[i * c + j] * pv[j];
      x_[i - c1] = sum;
    }
    for (long m = c1; m < c; m++) {
      double lo = -kInf, hi = kInf;
      const double old = pv[m];
      for (long i = m; i < c; i++) {
        const double a = A[i * c + m];
        narrow_by<Staged>(sg[i - c1], x_[i - c1] - a * old, a, ia[i * c + m], lo, hi);
      }
      if (!(lo < hi)) continue;  // no room (rounding): keep the value
      const double z = truncated_normal(p[m], sd, inv_branch_[k], lo, hi, rng);
      pv[m] = z;
      for (long i = m; i < c; i++) x_[i - c1] += A[i * c + m] * (z - old);
    }
    for (long i = 0; i < c2; i++) xs_[k * c2 + i] = x_[i];
  }
}

void BlockSweep::walk(EngineState& s, const FlatTree& tree, vornix::Stream& rng) {
  const long n = tree.n, c = s.c, c1 = s.c1, c2 = c - c1;
  // 1. The forks' liabilities given the tips.  Their continuous variables
  // are independent of the liabilities' given the tips (the tips' are
  // data), and no step below reads them: they keep their means (see
  // set_transform).
  forks_walk(s, tree, &rng, c1, c);
  if (!ready(s, tree)) return;
  double* val = s.val.data();
  const double* A = s.A.data();
  const double* ia = ia_.data();

  // 2. Each tip's liabilities given its parent, one variable at a time.
  tips<false>(s, tree, rng);

  // 3. For each liability variable, the shift of every clade: the values
  // of a fork and of all below it moved by one amount t, drawn from the
  // density of the branch above the fork restricted to the amounts that
  // keep every tip of the clade's signs; at the root, whose clade is the
  // whole tree and has no branch above it, uniformly over those amounts.
  // From the leaves up, so that each fork's interval is its children's,
  // moved by their shifts; then the shifts are passed down.
  for (long m = c1; m < c; m++) {
    for (long k = n - 1; k >= 0; k--) {
      double lo = -kInf, hi = kInf;
      if (tree.istip[k]) {
        const Interval* sg = s.bounds[k];
        const double* x = xs_.data() + k * c2;
        for (long i = m; i < c; i++)
          narrow(sg[i - c1], x[i - c1], A[i * c + m], ia[i * c + m], lo, hi);
        lo_[k] = lo;
        hi_[k] = hi;
        shift_[k] = 0.0;
        continue;
      }
      for (long q = tree.kidbeg[k]; q < tree.kidend[k]; q++) {
        const long kid = tree.kids[q];
        if (lo_[kid] - shift_[kid] > lo) lo = lo_[kid] - shift_[kid];
        if (hi_[kid] - shift_[kid] < hi) hi = hi_[kid] - shift_[kid];
      }
      double t = 0.0;
      if (k == 0) {
        // Unbounded on a side (every tip of one state): no proper draw.
        if (std::isfinite(lo) && std::isfinite(hi) && lo < hi) t = lo + (hi - lo) * randum(rng);
      } else if (tree.vdown[k] > 0.0 && lo < hi) {
        const double d = val[k * c + m] - val[tree.par[k] * c + m];
        t = truncated_normal(-d, sd_branch_[k], inv_branch_[k], lo, hi, rng);
      }
      lo_[k] = lo;
      hi_[k] = hi;
      shift_[k] = t;
    }
    // Every node moves by its own shift and its ancestors' (tips by their
    // ancestors').
    val[m] += shift_[0];
    for (long k = 1; k < n; k++) {
      const double above = shift_[tree.par[k]];
      if (tree.istip[k]) {
        shift_[k] = above;
        double* x = xs_.data() + k * c2;
        for (long i = m; i < c; i++) x[i - c1] += A[i * c + m] * above;
      } else {
        shift_[k] += above;
      }
      val[k * c + m] += shift_[k];
    }
  }
}

void BlockSweep::forks(EngineState& s, const FlatTree& tree, vornix::Stream* rng, long from,
                       long to) {
  const long n = tree.n, c = s.c;
  const std::vector<long>& forks = tree.forks;
  const long nf = static_cast<long>(forks.size());
  double* val = s.val.data();
  mu_.resize(static_cast<std::size_t>(n * c));
  double* mu = mu_.data();
  // Messages from the leaves up (forks follow their parent in pre-order)...
  for (long f = nf - 1; f >= 0; f--) {
    const long k = forks[f];
    double* m = mu + k * c;
    for (long i = from; i < to; i++) m[i] = 0.0;
    for (long q = tree.kidbeg[k]; q < tree.kidend[k]; q++) {
      const long kid = tree.kids[q];
      const double w = weight_[kid];
      const double* in = (tree.istip[kid] ? val : mu) + kid * c;
      for (long i = from; i < to; i++) m[i] += w * in[i];
    }
    const double v = var_[k];
    for (long i = from; i < to; i++) m[i] *= v;
  }
  // ... then the draws (or the means) from the root down.
  for (long f = 0; f < nf; f++) {
    const long k = forks[f];
    double* pv = val + k * c;
    const double* m = mu + k * c;
    const double sd = sd_[k];
    if (k == 0) {
      for (long i = from; i < to; i++) pv[i] = m[i] + (rng ? sd * normrand(*rng) : 0.0);
      continue;
    }
    const double* p = val + tree.par[k] * c;
    if (!(tree.vdown[k] > 0.0)) {
      for (long i = from; i < to; i++) pv[i] = p[i];
      continue;
    }
    const double fp = fp_[k], fm = fm_[k];
    if (rng)
      for (long i = from; i < to; i++) pv[i] = fp * p[i] + fm * m[i] + sd * normrand(*rng);
    else
      for (long i = from; i < to; i++) pv[i] = fp * p[i] + fm * m[i] + 0.0;
  }
}

void BlockSweep::operator()(EngineState& s, const FlatTree& tree, vornix::Stream& rng) {
  // A tree of one node has no fork above its tip.
  if (tree.n < 2) return walk(s, tree, rng);
  const long c = s.c, c1 = s.c1, c2 = c - c1;
  // 1. The forks' liabilities given the tips (see walk).
  forks(s, tree, &rng, c1, c);
  if (!ready(s, tree)) return;
  // 2. Each tip's liabilities given its parent, one variable at a time.
  tips<true>(s, tree, rng);

  // 3. The clades' shifts, variable by variable (see walk).  The bounds of
  // a tip's shift come first, all in one pass; then the forks' shifts from
  // the leaves up, each bounded by its children's bounds less their
  // shifts (kept in lo_ and hi_ as such); then the shifts passed down, to
  // the forks and then to the tips.
  double* val = s.val.data();
  const double* A = s.A.data();
  const double* ia = ia_.data();
  const std::vector<long>& forks = tree.forks;
  const long nf = static_cast<long>(forks.size());
  double* lo_of = lo_.data();
  double* hi_of = hi_.data();
  double* shift = shift_.data();
  for (long m = c1; m < c; m++) {
    for (long k : tree.tips) {
      double lo = -kInf, hi = kInf;
      const Interval* sg = s.bounds[k];
      const double* x = xs_.data() + k * c2;
      for (long i = m; i < c; i++)
        narrow_staged(sg[i - c1], x[i - c1], A[i * c + m], ia[i * c + m], lo, hi);
      lo_of[k] = lo;
      hi_of[k] = hi;
    }
    for (long f = nf - 1; f >= 0; f--) {
      const long k = forks[f];
      double lo = -kInf, hi = kInf;
      for (long q = tree.kidbeg[k]; q < tree.kidend[k]; q++) {
        const long kid = tree.kids[q];
        lo = lo_of[kid] > lo ? lo_of[kid] : lo;
        hi = hi_of[kid] < hi ? hi_of[kid] : hi;
      }
      double t = 0.0;
      if (k == 0) {
        if (std::isfinite(lo) && std::isfinite(hi) && lo < hi) t = lo + (hi - lo) * randum(rng);
      } else if (tree.vdown[k] > 0.0 && lo < hi) {
        const double d = val[k * c + m] - val[tree.par[k] * c + m];
        t = truncated_normal(-d, sd_branch_[k], inv_branch_[k], lo, hi, rng);
      }
      lo_of[k] = lo - t;
      hi_of[k] = hi - t;
      shift[k] = t;
    }
    for (long f = 0; f < nf; f++) {
      const long k = forks[f];
      if (k != 0) shift[k] += shift[tree.par[k]];
      val[k * c + m] += shift[k];
    }
    for (long k : tree.tips) {
      const double above = shift[tree.par[k]];
      double* x = xs_.data() + k * c2;
      for (long i = m; i < c; i++) x[i - c1] += A[i * c + m] * above;
      val[k * c + m] += above;
    }
  }
}

void BlockSweep::set_transform(EngineState& s, const FlatTree& tree) {
  if (!usable_) return;
  const long c = s.c, c1 = s.c1;
  forks(s, tree, nullptr, 0, c1);
  const double* A = s.A.data();
  ia_.assign(static_cast<std::size_t>(c * c), 0.0);
  for (long i = c1; i < c; i++)
    for (long m = c1; m <= i; m++)
      if (A[i * c + m] != 0.0) ia_[i * c + m] = 1.0 / A[i * c + m];
}

}  // namespace ondrel
