// Data sets simulated from a fit on the case's tree, for the parametric
// bootstrap: every character changes by Brownian motion with covariance r
// per unit branch length along the branches of the tree, from given values
// at the root.  The continuous characters are the first chars1 of the
// pattern; a discrete character's state is the sign of its liability ('1'
// above 0, else '0'); a value the pattern does not know (a state '?', a
// missing measurement) stays unknown.
#pragma once

#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/math/matrix.h"
#include "ondrel/model/case_input.h"
#include "ondrel/model/dataset.h"
#include "vornix/stream.h"

namespace ondrel {

// One data set of the pattern's shape (species, chars1, chars2) from r
// (positive definite, chars1 + chars2 square) and the root's values `root`
// (one per character, in the characters' coordinates).  Node by node in
// pre-order, c normal deviates each (c the characters), also on branches of
// length 0 or less, which carry no change.  A matrix that is not positive
// definite is a std::domain_error.
// A discrete character's state is the number of its thresholds (of
// `thresholds`; empty: the one threshold 0) below its liability.
Dataset simulate_replicate(const FlatTree& tree, const Matrix& r,
                           const std::vector<double>& root,
                           const DatasetView& pattern, vornix::Stream& rng,
                           const std::vector<std::vector<double>>& thresholds = {});

}  // namespace ondrel
