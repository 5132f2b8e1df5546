/*
 * Reduces the tips' values to independent contrasts in one pass up the tree and derives from them
 * a log-likelihood, a closed-form test and an expected branch statistic. The pass, upward(),
 * checks the tree and yields each node's estimate, its variance factor and the contrasts.
 * contrast_sum and contrasts_loglik need only the contrasts, while expected_branch_statistic uses
 * the node estimates in a second pass down from the root. Nothing is kept between calls.
 */
#include "ondrel/math/contrasts.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrel::math {

namespace {

const double kTwoPi = 6.283185307179586476925286766559;

// Children of every node, in index order.
std::vector<std::vector<long>> children_of(const PlainTree& tree) {
  std::vector<std::vector<long>> kids(tree.parent.size());
  for (std::size_t k = 1; k < tree.parent.size(); k++)
    kids[(std::size_t)tree.parent[k]].push_back((long)k);
  return kids;
}

// The upward pass: for each node the estimate of its value from the tips
// below it (`value`, one row per node) and that estimate's variance factor
// (`var`), merging children one at a time; each merge is one contrast.
struct Upward {
  Matrix value;
  std::vector<double> var;
  Contrasts contrasts;
};

Upward upward(const PlainTree& tree, const Matrix& x) {
  // This must come first: the code below indexes with parent and row without checking them.
  check_tree(tree, x.rows());
  std::size_t nodes = tree.parent.size(), c = x.cols();
  auto kids = children_of(tree);
  Upward up{Matrix(nodes, c), std::vector<double>(nodes, 0.0), {}};
  std::size_t tips = x.rows();
  // Joining n tips takes n - 1 merges whatever the shape of the forks, so the rows can be set
  // aside beforehand.
  up.contrasts.u = Matrix(tips > 0 ? tips - 1 : 0, c);
  std::size_t made = 0;
  // Children have higher indices than their parent, so counting down finishes them before their
  // fork.
  for (std::size_t k = nodes; k-- > 0;) {
    if (kids[k].empty()) {
      for (std::size_t j = 0; j < c; j++) up.value(k, j) = x((std::size_t)tree.row[k], j);
      up.var[k] = 0.0;
      continue;
    }
    bool first = true;
    double acc = 0.0;
    for (long child : kids[k]) {
      std::size_t ch = (std::size_t)child;
      double ext = up.var[ch] + tree.length[ch];
      // The first child is only copied, its variance extended by its branch. A fork with a single
      // child therefore adds no contrast.
      if (first) {
        for (std::size_t j = 0; j < c; j++) up.value(k, j) = up.value(ch, j);
        acc = ext;
        first = false;
        continue;
      }
      // With values 2 and 6 on branches 1 and 3, s is 4, the contrast (2 - 6)/2 = -2, the merged
      // value (3·2 + 1·6)/4 = 3 and its variance factor 1·3/4.
      double s = acc + ext;
      if (!(s > 0.0))
        throw std::domain_error(
            "contrasts: two tips joined by branches of zero total length");
      double root = std::sqrt(s);
      for (std::size_t j = 0; j < c; j++) {
        double a = up.value(k, j), b = up.value(ch, j);
        up.contrasts.u(made, j) = (a - b) / root;
        up.value(k, j) = (ext * a + acc * b) / s;
      }
      up.contrasts.scale.push_back(s);
      made++;
      acc = acc * ext / s;
    }
    up.var[k] = acc;
  }
  return up;
}

}  // namespace

void check_tree(const PlainTree& tree, std::size_t rows) {
  std::size_t nodes = tree.parent.size();
  if (nodes == 0 || tree.length.size() != nodes || tree.row.size() != nodes)
    throw std::invalid_argument("tree: arrays of different sizes or empty");
  if (tree.parent[0] != -1) throw std::invalid_argument("tree: node 0 is not the root");
  std::vector<int> haskids(nodes, 0);
  for (std::size_t k = 1; k < nodes; k++) {
    // A parent index below k also rules out cycles and a second root, since each chain of parents
    // must descend to node 0.
    if (tree.parent[k] < 0 || (std::size_t)tree.parent[k] >= k)
      throw std::invalid_argument("tree: nodes not in pre-order");
    haskids[(std::size_t)tree.parent[k]] = 1;
    // Negating the comparison makes a not-a-number fail as well.
    if (!(tree.length[k] >= 0.0) || !std::isfinite(tree.length[k]))
      throw std::invalid_argument("tree: branch length negative or not finite");
  }
  if (nodes == 1) throw std::invalid_argument("tree: a root without children");
  std::vector<int> named(rows, 0);
  for (std::size_t k = 0; k < nodes; k++) {
    if (haskids[k]) continue;
    long r = tree.row[k];
    // The increment leaves a mark, so a second tip naming the same row finds it non-zero and is
    // refused.
    if (r < 0 || (std::size_t)r >= rows || named[(std::size_t)r]++)
      throw std::invalid_argument("tree: tips do not name each data row once");
  }
  for (std::size_t r = 0; r < rows; r++)
    if (!named[r]) throw std::invalid_argument("tree: a data row without a tip");
}

Contrasts independent_contrasts(const PlainTree& tree, const Matrix& x) {
  return upward(tree, x).contrasts;
}

Matrix contrast_sum(const Contrasts& k) {
  std::size_t c = k.u.cols();
  Matrix s(c, c);
  for (std::size_t r = 0; r < k.u.rows(); r++)
    for (std::size_t i = 0; i < c; i++)
      for (std::size_t j = 0; j < c; j++) s(i, j) += k.u(r, i) * k.u(r, j);
  return s;
}

double contrasts_loglik(const Contrasts& k, const Matrix& m) {
  std::size_t c = k.u.cols(), n1 = k.u.rows();
  const Matrix l = cholesky(m, Definite::positive);
  double ld = logdet_from_cholesky(l);
  Matrix q = solve_from_cholesky(l, transpose(k.u));  // m⁻¹ uᵀ, c × (n − 1)
  double sum = 0.0;
  for (std::size_t r = 0; r < n1; r++) {
    double quad = 0.0;
    for (std::size_t j = 0; j < c; j++) quad += k.u(r, j) * q(j, r);
    // The raw contrast is u√scale with covariance scale·m, whose log-determinant is c·log(scale) +
    // log|m|. The quadratic form needs no scale, because u is already divided by its root.
    sum += -0.5 * (double)c * std::log(kTwoPi * k.scale[r]) - 0.5 * ld - 0.5 * quad;
  }
  return sum;
}

Matrix block_diagonal(const Matrix& s, const std::vector<int>& set) {
  if (set.size() != s.rows()) throw std::invalid_argument("sets: one label per character");
  Matrix b = s;
  // Labels are compared only for equality, so a set need not be contiguous: with labels 0, 1, 0
  // the entry (0, 2) stays and (0, 1) becomes 0.
  for (std::size_t i = 0; i < s.rows(); i++)
    for (std::size_t j = 0; j < s.cols(); j++)
      if (set[i] != set[j]) b(i, j) = 0.0;
  return b;
}

// Counts the covariances that block_diagonal sets to zero, each pair once: labels 0, 0, 1 give 2.
long between_set_pairs(const std::vector<int>& set) {
  long df = 0;
  for (std::size_t i = 0; i < set.size(); i++)
    for (std::size_t j = i + 1; j < set.size(); j++)
      if (set[i] != set[j]) df++;
  return df;
}

ClosedFormTest closed_form_test(const PlainTree& tree, const Matrix& x,
                                const std::vector<int>& set) {
  Contrasts k = independent_contrasts(tree, x);
  double n1 = (double)k.u.rows();
  ClosedFormTest t;
  t.s1 = (1.0 / n1) * contrast_sum(k);
  t.s0 = block_diagonal(t.s1, set);
  t.df = between_set_pairs(set);
  try {
    // The trace terms of the two likelihoods are equal at their estimates and cancel, which leaves
    // only the log-determinants.
    t.statistic = n1 * (logdet_spd(t.s0) - logdet_spd(t.s1));
  } catch (const std::domain_error&) {
    throw std::domain_error("closed-form test: the covariance estimate of " +
                            std::to_string(x.cols()) + " characters from " +
                            std::to_string(k.u.rows()) + " contrasts is singular");
  }
  return t;
}

BranchStatistic expected_branch_statistic(const PlainTree& tree, const Matrix& x) {
  Upward up = upward(tree, x);
  std::size_t nodes = tree.parent.size(), c = x.cols();
  // Downward: posterior mean and variance factor of every node given all
  // tips.  Given its parent's value, a node depends only on the tips below
  // it, which gives both in one pass from the root (whose posterior under
  // the flat prior is its estimate from below).
  Matrix mean(nodes, c);
  std::vector<double> var(nodes, 0.0);
  for (std::size_t j = 0; j < c; j++) mean(0, j) = up.value(0, j);
  var[0] = up.var[0];
  BranchStatistic bs{Matrix(c, c), 0.0, 0};
  std::vector<double> d(c);
  for (std::size_t k = 1; k < nodes; k++) {
    std::size_t p = (std::size_t)tree.parent[k];
    double v = tree.length[k], beta = up.var[k];
    // The node shares its parent's value, and the division by v below must not be reached.
    if (v == 0.0) {
      for (std::size_t j = 0; j < c; j++) mean(k, j) = mean(p, j);
      var[k] = var[p];
      continue;
    }
    double den = v + beta;
    for (std::size_t j = 0; j < c; j++) {
      // The estimate from below and the parent's mean are weighted by the inverse of their
      // variances, beta and v. At a tip beta is 0, so the mean is the observed value.
      mean(k, j) = (v * up.value(k, j) + beta * mean(p, j)) / den;
      d[j] = mean(k, j) - mean(p, j);
    }
    // The first term is the parent's uncertainty carried down, the second the node's own variance
    // once its parent is known.
    var[k] = (beta / den) * (beta / den) * var[p] + v * beta / den;
    for (std::size_t i = 0; i < c; i++)
      for (std::size_t j = 0; j < c; j++) bs.a(i, j) += d[i] * d[j] / v;
    // This is the variance of the change along the branch divided by v. For a tip with v = 2 below
    // a parent of variance factor 1 it adds 2·1/4 + 0 = 0.5.
    bs.kappa += v * var[p] / (den * den) + beta / den;
    bs.branches++;
  }
  return bs;
}

}  // namespace ondrel::math
