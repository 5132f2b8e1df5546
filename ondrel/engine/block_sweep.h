// The sweep of the fits' chains: a blocked Gibbs sampler of the same
// distribution as the passes' sweep (the node values given the data at a
// fixed transform), which mixes far faster.
//
// The values are the independent variables z of the transform (characters
// x = A z, A lower triangular), so each variable is a Brownian motion of
// unit rate on the tree, independent of the others, with a flat root.  One
// sweep:
//  1. every fork's liabilities at once, exactly, given the tips: the
//     tips' information is gathered from the leaves to the root (each
//     subtree's values say "the fork is normal about mu with variance s",
//     s the same for every variable), then the root is drawn and every
//     fork given its parent, in pre-order (the forks' continuous
//     variables are independent of the liabilities' given the tips, whose
//     continuous values are data, and nothing below reads them: they are
//     held at their means given the tips, see set_transform);
//  2. every tip's liabilities given its parent, one variable at a time,
//     each from its normal restricted to the interval where the tip's
//     liabilities keep their observed states (continuous values are data);
//  3. for each liability variable and each fork (from the leaves up), a
//     shift of that variable at the fork and every node below it by one
//     amount, drawn from its exact conditional: the density of the branch
//     above the fork, restricted to the amounts that keep the signs of the
//     clade's tips; at the root (the whole tree, no branch above it)
//     uniformly over those amounts, since the density of the values depends
//     only on their changes along branches.  A clade's liabilities move
//     together, which single tips held near their parents cannot do but by
//     small steps, and the whole tree's overall level moves at once.
// A branch of length 0 joins a fork to its parent.  Tips on branches of
// length 0 are left to the passes' sweep (see usable()).
//
// Two forms give the same values from the same deviates, bit for bit: the
// walk, one pass over every node per step, the plain form; and the staged
// form, the fast one, which goes over the forks and the tips in lists of
// their own (no test of a node's kind in the loops, whose outcome the
// processor cannot predict), gathers the tips' bounds of a clade shift in a
// pass of their own before the forks' draws, and narrows the bounds
// without a branch on the bounds of the observed state.
#pragma once

#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/engine/state.h"
#include "vornix/stream.h"

namespace ondrel {

class BlockSweep {
 public:
  explicit BlockSweep(const FlatTree& tree);

  // Whether the tree suits the sampler: every tip on a branch of positive
  // length (a tip of length 0 would pin its parent to its liabilities).
  bool usable() const { return usable_; }

  // After every change of s's transform (and before the first sweep): the
  // forks' continuous variables at their means given the tips (the sweep
  // never moves them), and what the sweeps take from the transform and the
  // observed states.
  void set_transform(EngineState& s, const FlatTree& tree);

  // One sweep of the values of s (transform and threshold sums set, and
  // set_transform called since): the staged form.
  void operator()(EngineState& s, const FlatTree& tree, vornix::Stream& rng);
  // The same sweep in the plain form, the one the staged form is checked
  // against.
  void walk(EngineState& s, const FlatTree& tree, vornix::Stream& rng);

  // The forks' variables [from, to) given the tips: drawn from their
  // distribution, or with rng null set to their means (the staged form,
  // and the plain one).
  void forks(EngineState& s, const FlatTree& tree, vornix::Stream* rng, long from, long to);
  void forks_walk(EngineState& s, const FlatTree& tree, vornix::Stream* rng, long from,
                  long to);

 private:
  bool usable_ = true;
  std::vector<double> weight_;  // per node: 1 / (its message's variance +
                                // its branch), its weight at its parent
  std::vector<double> var_;     // per fork: variance of its subtree's message
  // Per fork: its draw is fp * parent + fm * message + sd * deviate.
  std::vector<double> fp_, fm_, sd_;
  std::vector<double> mu_;      // per fork and variable: the message's mean
  std::vector<double> x_;       // a tip's liabilities, scratch
  // Per node: sqrt of its branch's length (a tip's spread about its
  // parent, a clade's shift's), and 1 / it.
  std::vector<double> sd_branch_, inv_branch_;
  std::vector<double> xs_;      // per tip: its liabilities after step 2
  // Set by set_transform: 1 / the transform's entries (0 for 0).
  std::vector<double> ia_;
  std::vector<double> lo_, hi_, shift_;  // per node, scratch of the clades' shifts
  // Step 2 of a sweep, each tip's liabilities given its parent, the same
  // in both forms but for the narrowing.
  template <bool Staged>
  void tips(EngineState& s, const FlatTree& tree, vornix::Stream& rng);
  bool ready(const EngineState& s, const FlatTree& tree);
};

}  // namespace ondrel
