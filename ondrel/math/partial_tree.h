// Characters that change by correlated Brownian motion along a tree, with
// a flat prior on the root, where every tip shows some of its values
// exactly and the others not at all: the likelihood of the values shown,
// the posterior of everything else given them, and draws from it.
//
// Method: pruning.  From the leaves to the root every node gathers what
// the values below it say of its own value, as the information form of a
// Gaussian, exp(-x'P x / 2 + h'x) up to a factor; a tip sends its parent
// the density of the values it shows, and a branch of length v widens a
// message by the change along it, N(0, v m).  The root's flat prior
// integrates the last message, which gives the likelihood; from the root
// down, each node's value given its parent's and the values below it is
// normal again, which gives the posterior means and covariances (and so
// the expected branch sums the EM step needs) and exact joint draws.  P,
// and every matrix of the recursions, depends on the tree, m and which
// values the tips show, never on the values themselves: they are made
// once per matrix (PartialModel), and each evaluation is then a pass up
// and a pass down, O(c^2) per node.
//
// A branch of length 0 above a fork joins it to its parent.  A tip on a
// branch of length 0 or less is taken as one of length 1e-9, as the
// sampler's weights take it (see childweight).
#pragma once

#include <cstddef>
#include <vector>

#include "ondrel/math/contrasts.h"
#include "ondrel/math/matrix.h"

namespace ondrel::math {

class PartialModel;

// The tree and which values every tip shows.  Data are rows by c
// matrices (a tip's row as tree.row says); only the cells shown are read.
class PartialData {
 public:
  // known[r * c + i]: whether row r shows character i.  Every row must be
  // a tip's (check_tree).
  PartialData(const PlainTree& tree, std::vector<unsigned char> known, std::size_t c);

  std::size_t chars() const { return c_; }
  std::size_t rows() const { return rows_; }
  bool shown(std::size_t row, std::size_t i) const { return known_[row * c_ + i] != 0; }
  // Tips, and the branches of positive length (those of tips always count).
  long tips() const { return tips_; }
  long branches() const { return branches_; }
  // The forks the tips do not determine, B - (tips - 1): with every value
  // shown, the branch sums exceed the tips' contrasts' sum by this many
  // times m in expectation.
  long free_forks() const { return branches_ - (tips_ - 1); }

  // The recursions at covariance m (positive definite, c by c): a
  // std::domain_error when m is not, or when some character is shown at
  // no tip (the root is then not determined).
  PartialModel at(const Matrix& m) const;

 private:
  friend class PartialModel;
  PlainTree tree_;
  std::vector<unsigned char> known_;
  std::size_t c_, rows_ = 0;
  long tips_ = 0, branches_ = 0;
  std::vector<std::vector<long>> kids_;
  std::vector<double> length_;  // of each node's branch, as used
  std::vector<long> pattern_;   // a tip's pattern of shown values, -1 at forks
  std::vector<std::vector<unsigned char>> patterns_;
};

// What the values shown say at one matrix.
class PartialModel {
 public:
  // log L of the values of x shown: the density of those values with the
  // root integrated out under its flat prior.
  double loglik(const Matrix& x) const;

  struct Moments {
    double loglik = 0.0;
    // E[S | shown], S the sum over branches of positive length of d d'/v
    // (d the change along the branch).
    Matrix branch_sums;
    // E[U | shown], U the sum of the tips' contrasts u u' (the statistic
    // of the tips' density, n - 1 contrasts): branch_sums less free_forks
    // times m.
    Matrix tip_sums;
    std::vector<double> root_mean;  // the root's posterior mean
  };
  Moments moments(const Matrix& x) const;

  // The deviates draw() reads, and a joint draw of every value not shown
  // from its posterior given those shown, into the cells of x not shown,
  // from independent standard normal deviates z.
  std::size_t deviates() const { return deviates_; }
  void draw(Matrix& x, const double* z) const;

 private:
  friend class PartialData;
  explicit PartialModel(const PartialData& d) : d_(&d) {}
  // Per pattern of shown values: the shown (k) and missing (q) characters,
  // the factor of m_kk, the regression g = m_qk m_kk^-1 and the factor of
  // the conditional covariance m_qq - g m_kq (per unit length).
  struct Pattern {
    std::vector<std::size_t> known, missing;
    Matrix lk, g, ls;
    double logdet_kk = 0.0;
  };
  static Pattern pattern_of(const Matrix& m, const std::vector<unsigned char>& mask);
  // From the leaves up, the messages' precisions and what the draws and
  // the likelihood take from them (lm the factor of m); returns the root's
  // posterior covariance.
  Matrix gather(const Matrix& lm);
  // From the root down, the nodes' posterior covariances, into the sum of
  // the branches' changes' covariances.
  void spread(const Matrix& rootcov);
  // The messages' linear parts from the leaves up (h of every node).
  std::vector<double> upward(const Matrix& x, double* loglik) const;
  // A tip's or fork's value from its parent's p: the mean into out.
  void fork_mean(long k, const double* p, const double* h, double* out, double* scratch) const;
  void tip_mean(long k, const double* p, const Matrix& x, double* out) const;

  const PartialData* d_;
  Matrix m_;
  std::vector<Pattern> patterns_;
  // Per fork on a branch of positive length: J = (P + W)^-1 W, W = (v m)^-1,
  // and the factor of (P + W)^-1 (its value given its parent's is
  // J p + (P + W)^-1 h, with that covariance).
  std::vector<Matrix> j_, lr_;
  Matrix root_factor_;       // of P at the root
  Matrix root_cov_factor_;   // of P^-1 at the root
  double constant_ = 0.0;    // the parts of log L that do not read the data
  Matrix covariance_sums_;   // sum over branches of Cov(d) / v
  std::size_t deviates_ = 0;
};

}  // namespace ondrel::math
