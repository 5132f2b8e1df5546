// One sweep of the sampler: every tip gets a Metropolis proposal of its
// liabilities restricted by its observed states, and every fork an exact
// draw of its values from its conditional distribution, in pre-order.
//
// Two kernels give the same values, draw the same deviates in the same
// order and count the same proposals, bit for bit:
//  - the walk: one pass over the nodes in pre-order, the plain form, the
//    reference the fast form is checked against;
//  - the staged form, the fast one: all deviates first, then the forks,
//    then the tips' acceptance tests.
// Both are templates on the random stream, so any stream with
// normrand(r), randum(r) and normrand_fill(r, out, n) can drive them.  A
// counter-based stream (vornix::Stream) draws each sweep's deviates in one
// block instead, the same for both kernels: every fork's normals, then
// every tip's proposal normals, then every tip's uniform.
#pragma once

#include "cont/flat_tree.h"
#include "ondrel/engine/state.h"
#include "vornix/stream.h"

namespace ondrel {

enum class Kernel { walk, staged };

template <class Rng>
void sweep_walk(EngineState& s, const FlatTree& tree, Rng& rng,
                double stepsize);
template <class Rng>
void sweep_staged(EngineState& s, const FlatTree& tree, Rng& rng,
                  double stepsize);

// The fastest kernel, or the one asked for.
template <class Rng>
void sweep(EngineState& s, const FlatTree& tree, Rng& rng, double stepsize,
           Kernel kernel = Kernel::staged) {
  if (kernel == Kernel::walk)
    sweep_walk(s, tree, rng, stepsize);
  else
    sweep_staged(s, tree, rng, stepsize);
}

// Adds the changes along every branch of positive length, d d' / length, to
// the lower triangle of the covariance sums.
void add_covariances(EngineState& s, const FlatTree& tree);
void clear_covariances(EngineState& s);
// The sums as a full symmetric matrix, into CC.
void covariances_to_matrix(EngineState& s);

}  // namespace ondrel

#include "ondrel/engine/sweep_impl.h"
