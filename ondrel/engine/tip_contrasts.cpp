/*
 * Plans from the tree alone the pairwise merges that turn tip values into independent contrasts,
 * then replays that plan for each set of values. The constructor stores rows, weights and scales;
 * merge_all runs them in order and hands each contrast to a callback, with which sums and sums_of
 * add up products. The work buffers are members, so calls on one object must not overlap.
 */
#include "ondrel/engine/tip_contrasts.h"

#include <algorithm>
#include <cmath>

namespace ondrel {

TipContrasts::TipContrasts(const FlatTree& tree) {
  const long n = tree.n;
  std::vector<long> row(n, -1);     // the row holding a node's merged value
  std::vector<double> extra(n, 0);  // the variance its estimate adds above it
  for (long k = 0; k < n; k++)
    if (tree.istip[k] && !(tree.vdown[k] > 0.0)) usable_ = false;
  if (!usable_) return;
  // Children follow their parent in pre-order: backwards, every subtree is
  // done before its fork.
  for (long k = n - 1; k >= 0; k--) {
    if (tree.istip[k]) {
      row[k] = k;
      continue;
    }
    long cur = -1;
    double ext = 0.0;  // variance of the merged value about the fork
    for (long q = tree.kidbeg[k]; q < tree.kidend[k]; q++) {
      const long kid = tree.kids[q];
      const double v = (tree.vdown[kid] > 0.0 ? tree.vdown[kid] : 0.0) + extra[kid];
      if (cur < 0) {
        cur = row[kid];
        ext = v;
        continue;
      }
      // Branches 1 and 3 give total 4, weights 3/4 and 1/4, scale 1/2 and a remaining variance of
      // 3/4: the nearer child counts more.
      const double total = ext + v;
      merges_.push_back({cur, row[kid], k, tree.istip[cur] != 0, tree.istip[row[kid]] != 0,
                         v / total, ext / total, 1.0 / std::sqrt(total)});
      cur = k;
      ext = ext * v / total;
    }
    // A fork with one child makes no merge and passes on the child's row, which may be a tip's;
    // hence a_tip and b_tip test the row, not the child.
    row[k] = cur;
    extra[k] = ext;
  }
  count_ = static_cast<long>(merges_.size());
  nodes_ = n;
  work_.assign(static_cast<std::size_t>(n), 0.0);
}

template <class Add>
void TipContrasts::merge_all(const double* val, long c, Add add) {
  double* w = work_.data();
  double* u = u_.data();
  for (const Merge& m : merges_) {
    const double* xa = (m.a_tip ? val : w) + m.a * c;
    const double* xb = (m.b_tip ? val : w) + m.b * c;
    double* out = w + m.out * c;
    // From a fork's second merge on, out is the row xa points to, so the contrast must be taken
    // before out is written.
    for (long i = 0; i < c; i++) u[i] = (xa[i] - xb[i]) * m.scale;
    for (long i = 0; i < c; i++) out[i] = m.wa * xa[i] + m.wb * xb[i];
    add(u);
  }
}

void TipContrasts::sums(EngineState& s) {
  const long c = s.c;
  work_.resize(s.val.size());
  u_.resize(static_cast<std::size_t>(c));
  for (double& a : s.acc) a = 0.0;
  merge_all(s.val.data(), c, [&](const double* u) {
    for (long i = 0; i < c; i++) {
      double* acc = s.acc.data() + s.rowstart[i];
      for (long j = 0; j <= i; j++) acc[j] += u[i] * u[j];
    }
  });
}

void TipContrasts::sums_of(const double* val, long width, std::vector<double>& lower) {
  work_.resize(std::max(work_.size(), static_cast<std::size_t>(width * nodes_)));
  u_.resize(static_cast<std::size_t>(width));
  lower.assign(static_cast<std::size_t>(width * (width + 1) / 2), 0.0);
  merge_all(val, width, [&](const double* u) {
    double* acc = lower.data();
    for (long i = 0; i < width; i++, acc += i)
      for (long j = 0; j <= i; j++) acc[j] += u[i] * u[j];
  });
}

}  // namespace ondrel
