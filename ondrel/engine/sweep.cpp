// The covariance sums of a chain, over the lower triangle only.
#include "ondrel/engine/sweep.h"

namespace ondrel {

void clear_covariances(EngineState& s) {
  for (double& a : s.acc) a = 0.0;
}

namespace {

// The sums for C values per node (C = 0: any number, given by c); fixed
// small counts let the compiler unroll the rows.
template <long C>
void covariances(EngineState& s, const FlatTree& ft, long c) {
  if (C != 0) c = C;
  const long n = ft.n;
  const double* val = s.val.data();
  double* acc = s.acc.data();
  const long* rowstart = s.rowstart.data();
  double* d = s.xs.data();
  for (long k = 1; k < n; k++) {
    const double v = ft.vdown[k];
    if (!(v > 0.0)) continue;
    const double* pv = val + k * c;
    const double* m = val + ft.par[k] * c;
#if defined(__SSE2__)
    // The changes are formed and stored in pairs, so that the pairs read
    // below come straight from those stores; the value after the last is
    // a spare and lands only in padding.
    for (long i = 0; i < c; i += 2)
      _mm_storeu_pd(d + i, _mm_sub_pd(_mm_loadu_pd(pv + i), _mm_loadu_pd(m + i)));
    // Two entries at a time, each the same product and division as one at
    // a time; the padding entry of an odd row is computed and never read.
    const __m128d vv = _mm_set1_pd(v);
    for (long i = 0; i < c; i++) {
      const __m128d dv = _mm_set1_pd(d[i]);
      double* a = acc + rowstart[i];
      for (long j = 0; j <= i; j += 2) {
        __m128d t = _mm_div_pd(_mm_mul_pd(dv, _mm_loadu_pd(d + j)), vv);
        _mm_storeu_pd(a + j, _mm_add_pd(t, _mm_loadu_pd(a + j)));
      }
    }
#else
    for (long i = 0; i < c; i++) d[i] = pv[i] - m[i];
    for (long i = 0; i < c; i++) {
      const double di = d[i];
      double* a = acc + rowstart[i];
      for (long j = 0; j <= i; j++) a[j] = (di * d[j]) / v + a[j];
    }
#endif
  }
}

}  // namespace

void add_covariances(EngineState& s, const FlatTree& tree) {
  switch (s.c) {
    case 1: covariances<1>(s, tree, 1); break;
    case 2: covariances<2>(s, tree, 2); break;
    case 3: covariances<3>(s, tree, 3); break;
    case 4: covariances<4>(s, tree, 4); break;
    case 5: covariances<5>(s, tree, 5); break;
    case 6: covariances<6>(s, tree, 6); break;
    case 7: covariances<7>(s, tree, 7); break;
    case 8: covariances<8>(s, tree, 8); break;
    default: covariances<0>(s, tree, s.c); break;
  }
}

void covariances_to_matrix(EngineState& s) {
  const long c = s.c;
  for (long i = 0; i < c; i++) {
    const double* a = s.acc.data() + s.rowstart[i];
    for (long j = 0; j <= i; j++) s.CC[i][j] = s.CC[j][i] = a[j];
  }
}

}  // namespace ondrel
