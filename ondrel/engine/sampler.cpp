// The liability sampler on the tree records: one sweep is a pre-order walk
// in which every tip gets a Metropolis proposal restricted by its observed
// states and every fork an exact draw from its conditional distribution.
// This is the reference form of the sweep; the engine normally runs the
// same arithmetic on the flattened tree (kernel.cpp).
#include <cmath>

#include "ondrel/ondrel.h"

namespace ondrel {

// Each record of a fork's ring has its own view, and a child reads its parent through the ring
// record at its back, so values written at p must reach the whole ring before any child is
// visited.
static void copytoring(node* p) {
  double* pv = as_cont(p)->view;
  for (node* q = p->next; q != p; q = q->next) {
    double* qv = as_cont(q)->view;
    for (long i = 0; i < chars; i++) qv[i] = pv[i];
  }
}

static void updatetip(node* p) {
  double v = p->v;
  if (v <= 0.0) return;
  proposed++;
  double* pv = as_cont(p)->view;
  const double* m = as_cont(p->back)->view;
  const char* obs = (chars1 < chars) ? yy[p->index - 1] : nullptr;
  for (long i = 0; i < chars1; i++) xx[i] = zz[i] = pv[i];
  for (long i = chars1; i < chars; i++) {
    xx[i] = pv[i];
    zz[i] = xx[i] + stepsize * normrand(rng);
    double L = 0.0;
    // Row i reads zz only up to i, so the continuous values copied above and the liabilities
    // proposed so far are enough to test this one.
    for (long j = 0; j <= i; j++) L += AA[i][j] * zz[j];
    char o = obs[i - chars1];
    // A return here keeps the old values and draws no uniform, though the proposal is already
    // counted. A state other than '0' or '1' restricts nothing.
    if ((o == '0' && L > 0.0) || (o == '1' && L < 0.0)) return;
  }
  double D = 0.0;
  // This equals ((z - m)^2 - (x - m)^2) / (2v) summed over the liabilities. With x = 1, z = 0.5, m
  // = 0 and v = 0.5, D is -0.75, and a move towards the parent like this one is accepted.
  for (long i = chars1; i < chars; i++)
    D += (zz[i] - xx[i]) * ((zz[i] + xx[i]) - 2 * m[i]) / (2 * v);
  double u = randum(rng);
  if (exp(-D) > u) {
    accepted++;
    for (long i = chars1; i < chars; i++) pv[i] = zz[i];
  }
}

static void updatefork(node* p) {
  double* pv = as_cont(p)->view;
  if (p != root && p->v <= 0.0) {
    const double* par = as_cont(p->back)->view;
    for (long i = 0; i < chars; i++) pv[i] = par[i];
    copytoring(p);
    return;
  }
  double W = (p != root) ? 1.0 / p->v : 0.0;
  for (node* q = p->next; q != p; q = q->next) {
    double len = q->back->v;
    // A child at length 0 counts as if its length were 1e-9, which pins the fork to it without
    // dividing by zero.
    W += (len <= 0.0) ? 1e9 : 1.0 / len;
  }
  double sd = sqrt(1.0 / W);
  for (long i = 0; i < chars; i++) {
    double S = (p != root) ? as_cont(p->back)->view[i] / p->v : 0.0;
    for (node* q = p->next; q != p; q = q->next) {
      double len = q->back->v;
      double w = (len <= 0.0) ? 1e9 : 1.0 / len;
      S += w * as_cont(q->back)->view[i];
    }
    // With the parent at 0 and two children at 3 and 6, all at length 1, W is 3, the mean 3 and sd
    // about 0.577.
    pv[i] = S / W + sd * normrand(rng);
  }
  copytoring(p);
}

void updatequadbranch(node* p, boolean negative) {
  const double* pv = as_cont(p)->view;
  const double* bv = as_cont(p->back)->view;
  for (long i = 0; i < chars; i++) zz[i] = pv[i] - bv[i];
  double v = p->v;
  double s = 0.0;
  for (long i = 0; i < chars; i++)
    for (long j = 0; j < chars; j++) s -= FF[i][j] * (zz[i] * zz[j]) / v;
  if (negative)
    sumloglrt += -0.5 * s;
  else
    sumloglrt += 0.5 * s;
}

void updatequadratic(node* p, boolean negative, boolean furstquad) {
  if (p->tip) {
    updatequadbranch(p, negative);
    return;
  }
  if (furstquad)
    for (node* q = p->next; q != p; q = q->next) updatequadbranch(q, negative);
}

void updateliabilities(node* p) {
  boolean quad = lasttime && nullchains;
  if (quad && !firstquad) updatequadratic(p, true, false);
  if (p->tip) {
    updatetip(p);
    if (quad) {
      updatequadratic(p, false, firstquad);
      if (!firstquad && chars1 < chars) sumsteps += 1;
    }
    return;
  }
  updatefork(p);
  if (quad) {
    updatequadratic(p, false, firstquad);
    if (!firstquad) {
      sumlrt += exp(sumloglrt);
      sumsteps += 1;
    }
  }
  for (node* q = p->next; q != p; q = q->next) updateliabilities(q->back);
}

}  // namespace ondrel
