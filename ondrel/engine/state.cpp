#include "ondrel/engine/state.h"

namespace ondrel {

EngineState::EngineState(const DatasetView& data, const FlatTree& tree)
    : c(data.chars()), c1(data.chars1), AA(c), BB(c), CC(c), MM(c) {
  const long n = tree.n;
  bounds.assign(n, nullptr);
  preindex.assign(n, -1);
  long npre = 0;
  for (long k = 0; k < n; k++) {
    if (!tree.istip[k]) continue;
    bounds[k] = data.row(tree.species[k]) + c1;
    preindex[k] = npre;
    npre += c - c1;
  }
  pre.assign(npre, 0.0);
  fz.assign(tree.forks.size() * c, 0.0);
  tz.assign(tree.tips.size() * (c - c1), 0.0);
  tu.assign(tree.tips.size(), 0.0);
  tpass.assign(tree.tips.size(), 0);
  // Two spare values at the end: the covariance sums read values in pairs.
  val.assign(n * c + 2, 0.0);
  A.assign(c * c, 0.0);
  rowstart.assign(c + 1, 0);
  for (long i = 0; i < c; i++) rowstart[i + 1] = rowstart[i] + ((i + 2) & ~1L);
  acc.assign(rowstart[c], 0.0);
  xs.assign(c + 2, 0.0);
  zs.assign(c + 2, 0.0);
  liabvars.assign(c, 0.0);
  AA.set_identity();
}

// 0.79788456 is the mean of a standard normal deviate restricted to one
// sign: the start of a liability whose state is observed.
double startliability(const Interval& state) {
  if (state.lower >= 0.0) return 0.79788456;
  if (state.upper <= 0.0) return -0.79788456;
  return 0.0;
}

long held_tips(const DatasetView& data, const FlatTree& tree) {
  if (data.chars2 == 0) return 0;
  long held = 0;
  for (long k : tree.tips)
    if (!(tree.vdown[k] > 0.0)) held++;
  return held;
}

void init_values(EngineState& s, const DatasetView& data, const FlatTree& tree) {
  const long n = tree.n, c = s.c, c1 = s.c1;
  std::vector<double> sumnumerator(c, 0.0);
  // Children come after their parent in pre-order, so going backwards
  // finishes every subtree before its fork.
  for (long k = n - 1; k >= 0; k--) {
    double* pv = s.val.data() + k * c;
    if (tree.istip[k]) {
      const Interval* cells = data.row(tree.species[k]);
      for (long kk = 0; kk < data.chars2; kk++) pv[c1 + kk] = startliability(cells[c1 + kk]);
      for (long i = 0; i < c1; i++) pv[i] = cells[i].lower;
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
    for (long i = 0; i < c; i++) pv[i] = sumnumerator[i] / sumdenominator;
  }
}

void set_transform(EngineState& s, const FlatTree& tree) {
  const long c = s.c, c1 = s.c1;
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) s.A[i * c + j] = s.AA[i][j];
  for (long k : tree.tips) {
    const double* pv = s.val.data() + k * c;
    double* pre = s.pre.data() + s.preindex[k];
    for (long i = c1; i < c; i++) {
      const double* Ai = s.A.data() + i * c;
      double L = 0.0;
      for (long j = 0; j < c1; j++) L += Ai[j] * pv[j];
      pre[i - c1] = L;
    }
  }
}

}  // namespace ondrel
