// Continuous characters on a tree under correlated Brownian motion with a
// flat prior on the root: independent contrasts, their log-likelihood, the
// closed-form likelihood-ratio test of independence of two sets of
// characters, and the expected branch statistic given the tips that the
// path-sampling integrand needs.
//
// The tree is given as plain arrays: nodes in pre-order (a parent comes
// before its children), node 0 the root.  Forks may have any number of
// children, branch lengths may be zero; a node without children is a tip
// and names its row of the data.
#pragma once

#include <vector>

#include "ondrel/math/matrix.h"

namespace ondrel::math {

struct PlainTree {
  std::vector<long> parent;    // -1 at the root
  std::vector<double> length;  // branch above the node (the root's is ignored)
  std::vector<long> row;       // a tip's row of the data, -1 at forks
};

// Checks the shape of `tree` for data with `rows` rows: pre-order, one root,
// non-negative finite lengths, each row named by exactly one tip.  Throws
// std::invalid_argument.
void check_tree(const PlainTree& tree, std::size_t rows);

// The n − 1 normalised contrasts of the rows of x (n tips × c characters):
// u = (x_a − x_b)/√scale with scale = v_a + v_b, the branch lengths of the
// two sides extended by the variance of their estimates.  A fork with more
// than two children merges them one at a time in order, as a chain of
// two-way forks joined by zero-length branches.  Tips joined by a path of
// zero total length give a contrast of zero variance: std::domain_error.
struct Contrasts {
  Matrix u;                   // (n − 1) × c
  std::vector<double> scale;  // variance factor of each contrast
};
Contrasts independent_contrasts(const PlainTree& tree, const Matrix& x);

// Σ u uᵀ over the contrasts (not divided).
Matrix contrast_sum(const Contrasts& k);

// The flat-root log-likelihood of the data behind `k` for covariance m per
// unit branch length: Σ log N(d; 0, scale·m) over the raw contrasts d.
double contrasts_loglik(const Contrasts& k, const Matrix& m);

// Sets: set[i] is the label of character i; characters of different sets
// are independent under the constrained model.
Matrix block_diagonal(const Matrix& s, const std::vector<int>& set);
long between_set_pairs(const std::vector<int>& set);

// The test for continuous characters: the maximum-likelihood estimates
// S1 = Σ u uᵀ/(n − 1), S0 its block-diagonal part, and
// 2 log LR = (n − 1)(log|S0| − log|S1|) with df = pairs between sets.
// A singular S1 (fewer contrasts than characters, or collinear data) is a
// std::domain_error.
struct ClosedFormTest {
  Matrix s1, s0;
  double statistic = 0.0;
  long df = 0;
};
ClosedFormTest closed_form_test(const PlainTree& tree, const Matrix& x,
                                const std::vector<int>& set);

// E[S | tips] for S = Σ d dᵀ/v over the branches of positive length (d the
// change along the branch), when every character is observed at the tips.
// The posterior of the forks given the tips has means that do not depend on
// the covariance m and variances proportional to m, so
// E[S | tips] = a + kappa·m, whatever m is.  Zero-length branches carry no
// change and are not counted.
struct BranchStatistic {
  Matrix a;
  double kappa = 0.0;
  long branches = 0;
  Matrix expected(const Matrix& m) const { return a + kappa * m; }
};
BranchStatistic expected_branch_statistic(const PlainTree& tree, const Matrix& x);

}  // namespace ondrel::math
