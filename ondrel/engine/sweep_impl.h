// The kernels' bodies (templates on the random stream).
#pragma once

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ondrel {
namespace kernel_detail {

// A fork's new values from its parent's values, its children's and its
// deviates z[0..c-1], two variables at a time where the machine allows;
// each lane computes its own variable in the written order.
inline void drawfork(const FlatTree& ft, long k, long c, double* val,
                     const double* z) {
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
    for (long q = kb; q < ke; q++)
      S = _mm_add_pd(S, _mm_mul_pd(_mm_set1_pd(kw[q]),
                                   _mm_loadu_pd(val + kids[q] * c + i)));
    _mm_storeu_pd(pv + i, _mm_add_pd(_mm_div_pd(S, Wv),
                                     _mm_mul_pd(sdv, _mm_loadu_pd(z + i))));
  }
#endif
  for (; i < c; i++) {
    double S = (m != nullptr) ? m[i] / vp : 0.0;
    for (long q = kb; q < ke; q++) S += kw[q] * val[kids[q] * c + i];
    pv[i] = S / W + sd * z[i];
  }
}

// A fork on a branch of length 0 or less takes its parent's values.
inline void copyparent(const FlatTree& ft, long k, long c, double* val) {
  const double* m = val + ft.par[k] * c;
  double* pv = val + k * c;
  for (long i = 0; i < c; i++) pv[i] = m[i];
}

// Proposes new liabilities for tip k, with values pv, into z (liability i at
// z[i - c1]) one variable at a time, the deviate of variable i from
// deviate(i - c1), and stops at the first whose liability falls outside its
// interval (on the wrong side of the threshold for the observed state).
// Returns whether the whole proposal fits; adds the deviates used to
// normals.
template <class Deviate>
[[gnu::always_inline]] inline bool proposal(const EngineState& s, long k, const double* pv,
                                            double* z, Deviate deviate, double stepsize,
                                            long long& normals) {
  const long c = s.c, c1 = s.c1;
  const double* A = s.A.data();
  const Interval* bounds = s.bounds[k];
  const double* pre = s.pre.data() + s.preindex[k];
  for (long i = c1; i < c; i++) {
    z[i - c1] = pv[i] + stepsize * deviate(i - c1);
    const double* Ai = A + i * c;
    double L = pre[i - c1];
    for (long j = c1; j <= i; j++) L += Ai[j] * z[j - c1];
    const Interval& b = bounds[i - c1];
    if (L > b.upper || L < b.lower) {
      normals += i - c1 + 1;
      return false;
    }
  }
  normals += c - c1;
  return true;
}

// The proposal with deviates drawn one at a time from r, as many as it
// uses.
template <class Rng>
[[gnu::always_inline]] inline bool proposetip(const EngineState& s, long k, const double* pv,
                                              double* z, Rng& r, double stepsize,
                                              long long& normals) {
  return proposal(s, k, pv, z, [&r](long) { return normrand(r); }, stepsize, normals);
}

// Whether a stream draws every sweep's deviates in one block, in a fixed
// pattern, instead of one at a time as the sweep goes.  A counter-based
// stream gives its deviates far more cheaply many at a time; the program's
// single stream keeps its order.
template <class Rng>
inline constexpr bool draws_in_blocks = false;
template <>
inline constexpr bool draws_in_blocks<vornix::Stream> = true;

// The block of one sweep: c normal deviates for every fork that draws (in
// pre-order) into fz, c - c1 for every tip (in the order of the tips) into
// tz, then one uniform for every tip into tu, whether or not the tip is
// proposed and its proposal uses them.  Counts them.
template <class Rng>
void drawblock(EngineState& s, const FlatTree& ft, Rng& r, long long& normals,
               long long& uniforms) {
  const long c = s.c, c2 = s.c - s.c1, ntips = ft.ntips();
  long drawing = ft.forksafter;
  for (long t = 0; t < ntips; t++) drawing += ft.forksbefore[t];
  normrand_fill(r, s.fz.data(), drawing * c);
  normrand_fill(r, s.tz.data(), ntips * c2);
  randum_fill(r, s.tu.data(), ntips);
  normals += drawing * c + ntips * c2;
  uniforms += ntips;
}

// The change in half the squared distance from the parent's values m over
// the branch length v, from the tip's values pv to the proposal z.
inline double densitychange(long c1, long c, const double* pv, const double* m,
                            const double* z, double v) {
  const double twov = 2 * v;
  double D = 0.0;
  for (long i = c1; i < c; i++) {
    const double zi = z[i - c1];
    D += (zi - pv[i]) * ((zi + pv[i]) - 2 * m[i]) / twov;
  }
  return D;
}

// The missing measurements of every tip that has some (EngineState::gaps),
// drawn from their distribution given the parent's new values and the
// tip's other values (its measurements and liabilities, held as
// characters): the tip's characters x = A z and its parent's mu = A z_p,
// x_q = mu_q + gain (x_k - mu_k) + sqrt(v) spread e, and z again by
// forward substitution.  The deviates e of all tips are drawn first, in
// the order of the tips.
template <class Rng>
void draw_gaps(EngineState& s, const FlatTree& ft, Rng& r) {
  if (s.gaps.empty()) return;
  const long c = s.c;
  const long count = static_cast<long>(s.gz.size());
  normrand_fill(r, s.gz.data(), count);
  s.normals += count;
  const double* A = s.A.data();
  double* x = s.gx.data();
  double* mu = x + c;
  const double* e = s.gz.data();
  for (const EngineState::GapTip& g : s.gaps) {
    const EngineState::GapPattern& p = s.patterns[static_cast<std::size_t>(g.pattern)];
    double* pv = s.val.data() + g.node * c;
    const double* pp = s.val.data() + ft.par[g.node] * c;
    for (long i = 0; i < c; i++) {
      double a = 0.0, b = 0.0;
      for (long j = 0; j <= i; j++) {
        a += A[i * c + j] * pv[j];
        b += A[i * c + j] * pp[j];
      }
      x[i] = a;
      mu[i] = b;
    }
    const std::size_t q = p.missing.size(), k = p.known.size();
    for (std::size_t b = 0; b < q; b++) {
      double v = mu[p.missing[b]];
      for (std::size_t a = 0; a < k; a++) v += p.gain[b * k + a] * (x[p.known[a]] - mu[p.known[a]]);
      double d = 0.0;
      for (std::size_t a = 0; a <= b; a++) d += p.spread[b * q + a] * e[a];
      x[p.missing[b]] = v + g.sd * d;
    }
    e += q;
    for (long i = 0; i < c; i++) {
      double rest = x[i];
      for (long j = 0; j < i; j++) rest -= A[i * c + j] * pv[j];
      pv[i] = rest / A[i * c + i];
    }
    set_threshold_sums(s, g.node);
  }
}

}  // namespace kernel_detail

template <class Rng>
void sweep_walk(EngineState& s, const FlatTree& ft, Rng& rng, double stepsize) {
  using namespace kernel_detail;
  const long n = ft.n, c = s.c, c1 = s.c1, c2 = c - c1;
  double* val = s.val.data();
  Rng r = rng;
  long long normals = 0, uniforms = 0, unused = 0;
  // With a stream that draws in blocks, the fork deviates are read in
  // pre-order, and tip t's proposal deviates and uniform are its own.
  if constexpr (draws_in_blocks<Rng>) drawblock(s, ft, r, normals, uniforms);
  const double* fz = s.fz.data();
  long t = 0;
  for (long k = 0; k < n; k++) {
    double* pv = val + k * c;
    if (ft.istip[k]) {
      const double v = ft.vdown[k];
      const double* m = val + ft.par[k] * c;
      double* z = s.zs.data();
      const double* tu = nullptr;
      if constexpr (draws_in_blocks<Rng>) {
        z = s.tz.data() + t * c2;
        tu = s.tu.data() + t;
      }
      t++;
      if (v > 0.0) {
        s.proposed++;
        bool fits;
        if constexpr (draws_in_blocks<Rng>)
          fits = proposal(s, k, pv, z, [z](long i) { return z[i]; }, stepsize, unused);
        else
          fits = proposetip(s, k, pv, z, r, stepsize, normals);
        if (fits) {
          const double D = densitychange(c1, c, pv, m, z, v);
          double u;
          if constexpr (draws_in_blocks<Rng>) {
            u = *tu;
          } else {
            uniforms++;
            u = randum(r);
          }
          // exp(-D) >= 1 > u whenever D <= 0.
          if (D <= 0.0 || std::exp(-D) > u) {
            s.accepted++;
            for (long i = c1; i < c; i++) pv[i] = z[i - c1];
          }
        }
      }
      continue;
    }
    if (ft.copiesparent[k]) {
      copyparent(ft, k, c, val);
    } else if constexpr (draws_in_blocks<Rng>) {
      drawfork(ft, k, c, val, fz);
      fz += c;
    } else {
      normals += c;
      // The deviates come in variable order whatever the arithmetic does
      // with them, so they are drawn first.
      double* z = s.zs.data();
      for (long i = 0; i < c; i++) z[i] = normrand(r);
      drawfork(ft, k, c, val, z);
    }
  }
  draw_gaps(s, ft, r);
  rng = r;
  s.normals += normals;
  s.uniforms += uniforms;
}

// The sweep in three stages, giving the same values and drawing the same
// deviates in the same order as the walk in pre-order:
//  1. the deviates, in pre-order: a fork's normals, and a tip's proposal,
//     which depends only on the tip's own values (its threshold test reads
//     the transform and the proposal), with its uniform when it passed (or
//     the sweep's block, and then the tips' proposals from it);
//  2. the forks in pre-order, each from its parent's new values and its
//     children's values of the previous sweep, as in the walk;
//  3. the tips' acceptance tests, against their parents' new values.
template <class Rng>
void sweep_staged(EngineState& s, const FlatTree& ft, Rng& rng,
                  double stepsize) {
  using namespace kernel_detail;
  const long c = s.c, c1 = s.c1, c2 = c - c1;
  double* val = s.val.data();
  Rng r = rng;
  long long normals = 0, uniforms = 0, nproposed = 0;
  // Stage 1.
  double* fz = s.fz.data();
  const long ntips = ft.ntips();
  if constexpr (draws_in_blocks<Rng>) {
    drawblock(s, ft, r, normals, uniforms);
    long long unused = 0;
    for (long t = 0; t < ntips; t++) {
      const long k = ft.tips[t];
      s.tpass[t] = 0;
      if (!(ft.vdown[k] > 0.0)) continue;
      nproposed++;
      double* zt = s.tz.data() + t * c2;
      s.tpass[t] = proposal(s, k, val + k * c, zt, [zt](long i) { return zt[i]; }, stepsize,
                            unused);
    }
  } else {
    for (long t = 0; t < ntips; t++) {
      const long before = ft.forksbefore[t] * c;
      normrand_fill(r, fz, before);
      fz += before;
      const long k = ft.tips[t];
      s.tpass[t] = 0;
      if (!(ft.vdown[k] > 0.0)) continue;
      nproposed++;
      double* zt = s.tz.data() + t * c2;
      if (!proposetip(s, k, val + k * c, zt, r, stepsize, normals)) continue;
      uniforms++;
      s.tu[t] = randum(r);
      s.tpass[t] = 1;
    }
    normrand_fill(r, fz, ft.forksafter * c);
  }
  rng = r;
  // Stage 2.
  fz = s.fz.data();
  for (long k : ft.forks) {
    if (ft.copiesparent[k]) {
      copyparent(ft, k, c, val);
      continue;
    }
    if constexpr (!draws_in_blocks<Rng>) normals += c;
    drawfork(ft, k, c, val, fz);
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
    const double* zt = s.tz.data() + t * c2;
    const double D = densitychange(c1, c, pv, m, zt, ft.vdown[k]);
    // exp(-D) >= 1 > u whenever D <= 0.
    const double e = std::exp(-D);
    const bool take = s.tpass[t] & ((D <= 0.0) | (e > s.tu[t]));
    naccepted += take;
    for (long i = c1; i < c; i++) pv[i] = take ? zt[i - c1] : pv[i];
  }
  draw_gaps(s, ft, rng);
  s.proposed += nproposed;
  s.accepted += naccepted;
  s.normals += normals;
  s.uniforms += uniforms;
}

}  // namespace ondrel
