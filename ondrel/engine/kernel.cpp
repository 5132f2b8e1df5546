// The sweep, the covariance sums and the re-expression of node values on the
// flattened tree.  Nodes are held in the pre-order of the sweep, so a sweep
// is one pass over the arrays and every subtree follows its root; the values
// of a fork are held once instead of in every record of its ring.
#include "ondrel/engine/kernel.h"

#include <cmath>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ondrel {

boolean plainkernel = 0;
long long kernel_normals = 0, kernel_uniforms = 0;

namespace {

struct flattree {
  long n = 0;       // nodes, in pre-order; node 0 is the root
  long c = 0;       // values per node
  long c1 = 0;      // continuous variables come first
  std::vector<node*> rec;        // tip record, or the fork's bottom record
  std::vector<long> par;         // parent node, -1 at the root
  std::vector<unsigned char> istip;
  std::vector<const char*> obs;  // observed states of a tip's species
  std::vector<double> vdown;     // branch length held by the node's record
  std::vector<double> vup;       // the same branch, held by the parent's record
  std::vector<long> kidbeg, kidend;  // children, in ring order, in kids[]
  std::vector<long> kids;
  std::vector<double> kidw;      // 1/length of each child, 1e9 for length <= 0
  std::vector<double> W, sd;     // a fork's total weight and spread
  std::vector<unsigned char> copiesparent;  // non-root fork of length <= 0
  std::vector<double> val;       // n * c values
  std::vector<double> A;         // the transform, row-major c * c
  std::vector<double> pre;       // per tip and liability: the threshold sum
                                 // over the tip's continuous variables
  std::vector<long> preindex;    // a tip's offset into pre[]
  std::vector<double> acc;       // lower triangle of the covariance sums,
                                 // row i at rowstart[i], padded to an even
                                 // length so that rows go two at a time
  std::vector<long> rowstart;
  std::vector<double> xs, zs;    // scratch
  // The sweep in three stages (see sweep_staged).
  std::vector<long> tips;        // tips, in pre-order
  std::vector<long> forksbefore; // non-copying forks between a tip and the
                                 // tip before it in pre-order
  long forksafter = 0;           // non-copying forks after the last tip
  std::vector<long> forks;       // forks, in pre-order
  std::vector<double> fz;        // the forks' deviates of one sweep
  std::vector<double> tz;        // proposed liabilities of each tip
  std::vector<double> tu;        // uniform deviate of each tip
  std::vector<unsigned char> tpass;  // proposal met the observed states
};

flattree ft;

inline double childweight(double len) { return (len <= 0.0) ? 1e9 : 1.0 / len; }

void quadterm(const double* a, const double* b, double v, boolean negative) {
  const long c = ft.c;
  double* d = ft.zs.data();
  for (long i = 0; i < c; i++) d[i] = a[i] - b[i];
  double s = 0.0;
  for (long i = 0; i < c; i++) {
    const double* Fi = FF[i];
    for (long j = 0; j < c; j++) s -= Fi[j] * (d[i] * d[j]) / v;
  }
  if (negative)
    sumloglrt += -0.5 * s;
  else
    sumloglrt += 0.5 * s;
}

// A fork's new values from its parent's values, its children's and its
// deviates z[0..c-1], two variables at a time where the machine allows;
// each lane computes its own variable in the written order.
inline void drawfork(long k, double* val, const double* z) {
  const long c = ft.c;
  double* pv = val + k * c;
  const long kb = ft.kidbeg[k], ke = ft.kidend[k];
  const long* kids = ft.kids.data();
  const double* kw = ft.kidw.data();
  const double W = ft.W[k], sd = ft.sd[k];
  const double* m = (k != 0) ? val + ft.par[k] * c : nullptr;
  const double vp = ft.vdown[k];
  long i = 0;
#if defined(__SSE2__)
  const __m128d Wv = _mm_set1_pd(W), sdv = _mm_set1_pd(sd);
  for (; i + 1 < c; i += 2) {
    __m128d S = (m != nullptr)
                    ? _mm_div_pd(_mm_loadu_pd(m + i), _mm_set1_pd(vp))
                    : _mm_setzero_pd();
    for (long s = kb; s < ke; s++)
      S = _mm_add_pd(S, _mm_mul_pd(_mm_set1_pd(kw[s]),
                                   _mm_loadu_pd(val + kids[s] * c + i)));
    _mm_storeu_pd(pv + i, _mm_add_pd(_mm_div_pd(S, Wv),
                                     _mm_mul_pd(sdv, _mm_loadu_pd(z + i))));
  }
#endif
  for (; i < c; i++) {
    double S = (m != nullptr) ? m[i] / vp : 0.0;
    for (long s = kb; s < ke; s++) S += kw[s] * val[kids[s] * c + i];
    pv[i] = S / W + sd * z[i];
  }
}

// A fork on a branch of length 0 or less takes its parent's values.
inline void copyparent(long k, double* val) {
  const long c = ft.c;
  const double* m = val + ft.par[k] * c;
  double* pv = val + k * c;
  for (long i = 0; i < c; i++) pv[i] = m[i];
}

// Proposes new liabilities for tip k, with values pv, into z (liability i at
// z[i - c1]) one variable at a time, and stops at the first whose
// liability falls on the wrong side of the threshold for the observed
// state.  Returns whether the whole proposal fits; adds the deviates drawn
// to normals.
inline bool proposetip(long k, const double* pv, double* z, rngstate& r,
                       long long& normals) {
  const long c = ft.c, c1 = ft.c1;
  const double* A = ft.A.data();
  const char* obs = ft.obs[k];
  const double* pre = ft.pre.data() + ft.preindex[k];
  for (long i = c1; i < c; i++) {
    z[i - c1] = pv[i] + stepsize * normrand(r);
    const double* Ai = A + i * c;
    double L = pre[i - c1];
    for (long j = c1; j <= i; j++) L += Ai[j] * z[j - c1];
    char o = obs[i - c1];
    if ((o == '0' && L > 0.0) || (o == '1' && L < 0.0)) {
      normals += i - c1 + 1;
      return false;
    }
  }
  normals += c - c1;
  return true;
}

// The change in half the squared distance from the parent's values m over
// the branch length v, from the tip's values pv to the proposal z.
inline double densitychange(const double* pv, const double* m, const double* z,
                            double v) {
  const long c = ft.c, c1 = ft.c1;
  const double twov = 2 * v;
  double D = 0.0;
  for (long i = c1; i < c; i++) {
    const double zi = z[i - c1];
    D += (zi - pv[i]) * ((zi + pv[i]) - 2 * m[i]) / twov;
  }
  return D;
}

}  // namespace

void release_kernel() { ft = flattree(); }

void build_kernel() {
  ft = flattree();
  ft.c = chars;
  ft.c1 = chars1;
  // Pre-order walk with an explicit stack: children pushed in reverse ring
  // order so that they come off in ring order.
  std::vector<std::pair<node*, long>> stack;
  stack.push_back({root, -1});
  while (!stack.empty()) {
    node* p = stack.back().first;
    long parent = stack.back().second;
    stack.pop_back();
    long k = ft.n++;
    ft.rec.push_back(p);
    ft.par.push_back(parent);
    ft.istip.push_back(p->tip ? 1 : 0);
    ft.obs.push_back(p->tip && yy != nullptr ? yy[p->index - 1] : nullptr);
    ft.vdown.push_back(p->v);
    ft.vup.push_back(parent >= 0 ? p->back->v : 0.0);
    if (!p->tip) {
      std::vector<node*> members;
      for (node* q = p->next; q != p; q = q->next) members.push_back(q->back);
      for (auto it = members.rbegin(); it != members.rend(); ++it)
        stack.push_back({*it, k});
    }
  }
  const long n = ft.n, c = ft.c;
  ft.kidbeg.assign(n, 0);
  ft.kidend.assign(n, 0);
  std::vector<long> nkids(n, 0);
  for (long k = 1; k < n; k++) nkids[ft.par[k]]++;
  long pos = 0;
  for (long k = 0; k < n; k++) {
    ft.kidbeg[k] = ft.kidend[k] = pos;
    pos += nkids[k];
  }
  ft.kids.assign(pos, 0);
  ft.kidw.assign(pos, 0.0);
  // Pre-order visits the children of a fork in ring order.
  for (long k = 1; k < n; k++) {
    long p = ft.par[k];
    long slot = ft.kidend[p]++;
    ft.kids[slot] = k;
    ft.kidw[slot] = childweight(ft.vdown[k]);
  }
  ft.W.assign(n, 0.0);
  ft.sd.assign(n, 0.0);
  ft.copiesparent.assign(n, 0);
  long npre = 0;
  ft.preindex.assign(n, -1);
  for (long k = 0; k < n; k++) {
    if (ft.istip[k]) {
      ft.preindex[k] = npre;
      npre += c - ft.c1;
      continue;
    }
    if (k != 0 && ft.vdown[k] <= 0.0) {
      ft.copiesparent[k] = 1;
      continue;
    }
    double W = (k != 0) ? 1.0 / ft.vdown[k] : 0.0;
    for (long s = ft.kidbeg[k]; s < ft.kidend[k]; s++) W += ft.kidw[s];
    ft.W[k] = W;
    ft.sd[k] = sqrt(1.0 / W);
  }
  ft.pre.assign(npre, 0.0);
  long pending = 0;
  for (long k = 0; k < n; k++) {
    if (ft.istip[k]) {
      ft.tips.push_back(k);
      ft.forksbefore.push_back(pending);
      pending = 0;
    } else {
      ft.forks.push_back(k);
      if (!ft.copiesparent[k]) pending++;
    }
  }
  ft.forksafter = pending;
  ft.fz.assign(ft.forks.size() * c, 0.0);
  ft.tz.assign(ft.tips.size() * (c - ft.c1), 0.0);
  ft.tu.assign(ft.tips.size(), 0.0);
  ft.tpass.assign(ft.tips.size(), 0);
  // Two spare values at the end: the covariance sums read values in pairs.
  ft.val.assign(n * c + 2, 0.0);
  ft.A.assign(c * c, 0.0);
  ft.rowstart.assign(c + 1, 0);
  for (long i = 0; i < c; i++) ft.rowstart[i + 1] = ft.rowstart[i] + ((i + 2) & ~1L);
  ft.acc.assign(ft.rowstart[c], 0.0);
  // Spare slots after the last value: the covariance sums go in pairs.
  ft.xs.assign(c + 2, 0.0);
  ft.zs.assign(c + 2, 0.0);
}

void kernel_initliabilities() {
  const long n = ft.n, c = ft.c, c1 = ft.c1;
  // Children come after their parent in pre-order, so going backwards
  // finishes every subtree before its fork.
  for (long k = n - 1; k >= 0; k--) {
    double* pv = ft.val.data() + k * c;
    if (ft.istip[k]) {
      long s = ft.rec[k]->index - 1;
      for (long kk = 0; kk < chars2; kk++) pv[c1 + kk] = startliability(yy[s][kk]);
      for (long i = 0; i < c1; i++) pv[i] = x[s][i];
      continue;
    }
    for (long i = 0; i < c; i++) sumnumerator[i] = 0.0;
    sumdenominator = 0.0;
    for (long s = ft.kidbeg[k]; s < ft.kidend[k]; s++) {
      long q = ft.kids[s];
      double w = childweight(ft.vup[q]);
      const double* cv = ft.val.data() + q * c;
      for (long i = 0; i < c; i++) sumnumerator[i] += w * cv[i];
      sumdenominator += w;
    }
    for (long i = 0; i < c; i++) pv[i] = sumnumerator[i] / sumdenominator;
  }
}

void kernel_settransform() {
  const long c = ft.c, c1 = ft.c1;
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) ft.A[i * c + j] = AA[i][j];
  for (long k = 0; k < ft.n; k++) {
    if (!ft.istip[k]) continue;
    const double* pv = ft.val.data() + k * c;
    double* pre = ft.pre.data() + ft.preindex[k];
    for (long i = c1; i < c; i++) {
      const double* Ai = ft.A.data() + i * c;
      double L = 0.0;
      for (long j = 0; j < c1; j++) L += Ai[j] * pv[j];
      pre[i - c1] = L;
    }
  }
}

// The sweep as one walk in pre-order, with the test's bookkeeping, whose
// sums follow the order of the walk (the final chain of the constrained
// pass).
static void sweep_withtest() {
  const long n = ft.n, c = ft.c, c1 = ft.c1;
  double* z = ft.zs.data();
  double* val = ft.val.data();
  rngstate r = rng;
  long long normals = 0, uniforms = 0;
  for (long k = 0; k < n; k++) {
    double* pv = val + k * c;
    if (ft.istip[k]) {
      const double v = ft.vdown[k];
      const double* m = val + ft.par[k] * c;
      if (!firstquad) quadterm(pv, m, v, true);
      if (v > 0.0) {
        proposed++;
        if (proposetip(k, pv, z, r, normals)) {
          uniforms++;
          double D = densitychange(pv, m, z, v);
          double u = randum(r);
          // exp(-D) >= 1 > u whenever D <= 0.
          if (D <= 0.0 || exp(-D) > u) {
            accepted++;
            for (long i = c1; i < c; i++) pv[i] = z[i - c1];
          }
        }
      }
      quadterm(pv, m, v, false);
      if (!firstquad && c1 < c) sumsteps += 1;
      continue;
    }
    if (ft.copiesparent[k]) {
      copyparent(k, val);
    } else {
      normals += c;
      // The deviates come in variable order whatever the arithmetic does
      // with them, so they are drawn first.
      for (long i = 0; i < c; i++) z[i] = normrand(r);
      drawfork(k, val, z);
    }
    if (firstquad) {
      for (long s = ft.kidbeg[k]; s < ft.kidend[k]; s++) {
        long q = ft.kids[s];
        quadterm(pv, val + q * c, ft.vup[q], false);
      }
    } else {
      sumlrt += exp(sumloglrt);
      sumsteps += 1;
    }
  }
  rng = r;
  kernel_normals += normals;
  kernel_uniforms += uniforms;
}

// The sweep in three stages, giving the same values and drawing the same
// deviates in the same order as the walk in pre-order:
//  1. the deviates, in pre-order: a fork's normals, and a tip's proposal,
//     which depends only on the tip's own values (its threshold test reads
//     the transform and the proposal), with its uniform when it passed;
//  2. the forks in pre-order, each from its parent's new values and its
//     children's values of the previous sweep, as in the walk;
//  3. the tips' acceptance tests, against their parents' new values.
static void sweep_staged() {
  const long c = ft.c, c1 = ft.c1, c2 = c - c1;
  double* val = ft.val.data();
  rngstate r = rng;
  long long normals = 0, uniforms = 0, nproposed = 0;
  // Stage 1.
  double* fz = ft.fz.data();
  const long ntips = static_cast<long>(ft.tips.size());
  for (long t = 0; t < ntips; t++) {
    const long before = ft.forksbefore[t] * c;
    normrand_fill(r, fz, before);
    fz += before;
    const long k = ft.tips[t];
    ft.tpass[t] = 0;
    if (!(ft.vdown[k] > 0.0)) continue;
    nproposed++;
    double* zt = ft.tz.data() + t * c2;
    if (!proposetip(k, val + k * c, zt, r, normals)) continue;
    uniforms++;
    ft.tu[t] = randum(r);
    ft.tpass[t] = 1;
  }
  normrand_fill(r, fz, ft.forksafter * c);
  rng = r;
  // Stage 2.
  fz = ft.fz.data();
  for (long k : ft.forks) {
    if (ft.copiesparent[k]) {
      copyparent(k, val);
      continue;
    }
    normals += c;
    drawfork(k, val, fz);
    fz += c;
  }
  // Stage 3.  Without branches on the random outcomes: every tip's test is
  // evaluated, and the outcome selects the values; a tip whose proposal
  // failed its threshold test, or that was not proposed, is never accepted.
  long long naccepted = 0;
  for (long t = 0; t < ntips; t++) {
    const long k = ft.tips[t];
    double* pv = val + k * c;
    const double* m = val + ft.par[k] * c;
    const double* zt = ft.tz.data() + t * c2;
    const double D = densitychange(pv, m, zt, ft.vdown[k]);
    // exp(-D) >= 1 > u whenever D <= 0.
    const double e = exp(-D);
    const bool take = ft.tpass[t] & ((D <= 0.0) | (e > ft.tu[t]));
    naccepted += take;
    for (long i = c1; i < c; i++) pv[i] = take ? zt[i - c1] : pv[i];
  }
  proposed += nproposed;
  accepted += naccepted;
  kernel_normals += normals;
  kernel_uniforms += uniforms;
}

void kernel_sweep() {
  if (lasttime && nullchains)
    sweep_withtest();
  else
    sweep_staged();
}

void kernel_startcovariances() {
  for (double& a : ft.acc) a = 0.0;
}

// The covariance sums for C values per node (C = 0: any number, read from
// the tree); fixed small counts let the compiler unroll the rows.
template <long C>
static void covariances(long n, long c) {
  if (C != 0) c = C;
  const double* val = ft.val.data();
  double* acc = ft.acc.data();
  const long* rowstart = ft.rowstart.data();
  double* d = ft.xs.data();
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

void kernel_covariances() {
  const long n = ft.n, c = ft.c;
  switch (c) {
    case 1: covariances<1>(n, c); break;
    case 2: covariances<2>(n, c); break;
    case 3: covariances<3>(n, c); break;
    case 4: covariances<4>(n, c); break;
    case 5: covariances<5>(n, c); break;
    case 6: covariances<6>(n, c); break;
    case 7: covariances<7>(n, c); break;
    case 8: covariances<8>(n, c); break;
    default: covariances<0>(n, c); break;
  }
}

long kernel_branches() { return ft.n - 1; }

void kernel_endcovariances() {
  const long c = ft.c;
  for (long i = 0; i < c; i++) {
    const double* a = ft.acc.data() + ft.rowstart[i];
    for (long j = 0; j <= i; j++) CC[i][j] = CC[j][i] = a[j];
  }
}

void kernel_foreachnode(void (*f)(double* values)) {
  const long c = ft.c;
  for (long k = 0; k < ft.n; k++) f(ft.val.data() + k * c);
}

}  // namespace ondrel
