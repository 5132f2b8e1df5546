// Test-only: the exact flat-root log-likelihood of continuous and discrete
// characters on a small tree, and its maximiser, to check the sampler's
// estimates and the likelihood-ratio statistic against.
//
// Characters 0..c1−1 are continuous and observed at every tip; characters
// c1..c1+c2−1 are liabilities of which a tip shows only the interval between
// two thresholds: state s of a character of k states is t_s < x <= t_{s+1}
// with t_0 = −∞ < t_1 = 0 < t_2 < ... < t_{k−1} < t_k = ∞ (so a binary
// character shows the sign: 1 positive, 0 negative), and -1 is unknown.  All
// change by Brownian
// motion with covariance m per unit branch length; the liabilities have
// variance 1, and the root has a flat prior.  The likelihood integrates the
// tip liabilities over the orthant of the observed signs and the root over
// all of space; the integral is finite only when every binary character
// shows both states among its tips.
//
// Method.  Given the continuous values, the liabilities are
//   Z = 1 sᵀ + X B + W,  B = m_XX⁻¹ m_XZ,
// where s (a shifted root, flat) and W, Brownian motion from zero with the
// conditional covariance Σ = m_ZZ − m_ZX B, are independent of X; so
//   L = L_cont(X; m_XX) · ∫ P(signs | s) ds.
// The first factor is computed by generalised least squares with the tips'
// covariance matrix (not by contrasts, so the two can check each other).
// The second is computed by pruning on a grid: in coordinates where Σ is the
// identity, the function "probability of the signs below a node given its
// value" is tabulated on a regular grid of one or two dimensions, convolved
// with each branch's Gaussian kernel by the trapezoidal rule (which for
// these smooth functions converges faster than any power of the spacing),
// multiplied at forks and summed at the root.  Above a tip the function is
// a normal or bivariate normal probability in closed form, so tips need
// positive branch lengths when they show a binary state.  The grid spacing
// is a fraction of the shortest branch's standard deviation and the grid
// reaches well beyond where the tips' thresholds and the root's spread put
// any mass.
#pragma once

#include <vector>

#include "ondrel/math/contrasts.h"
#include "ondrel/math/matrix.h"

namespace exact {

using ondrel::Matrix;
using ondrel::math::PlainTree;

struct TipData {
  Matrix continuous;                    // rows × c1
  std::vector<std::vector<int>> binary;  // rows × c2: a state from 0, or -1 (unknown)
  // Per discrete character its thresholds t_1 = 0 < t_2 < ...; empty, or a
  // character's list empty: a binary character (the threshold 0).
  std::vector<std::vector<double>> thresholds;
  // The thresholds of discrete character j.
  std::vector<double> cuts(std::size_t j) const;
  // Empty, or rows × c1: 1 where a continuous value is missing (its entry
  // of `continuous` is then not read).
  std::vector<std::vector<int>> missing;
  bool has_missing() const;
  std::size_t rows() const;
  std::size_t c1() const { return continuous.cols(); }
  std::size_t c2() const { return binary.empty() ? 0 : binary[0].size(); }
};

// Grid settings: the spacing is √(shortest branch)/(2·fineness), and
// `reach` is the grid's margin in standard deviations of the deepest tip.
// With the defaults, log L changes by less than 1e-10 (absolute) when the
// grid is made twice as fine and wider; a two-liability evaluation on eight
// tips takes some tens of milliseconds, one liability well under one.
struct GridOptions {
  double fineness = 0.75;
  double reach = 9.5;
};

// The flat-root log-likelihood for covariance m ((c1 + c2) × (c1 + c2),
// positive definite; its liability diagonal is used as given) and the
// thresholds of `data`.  With missing continuous values, the continuous
// factor is that of the values observed (gls_loglik_missing), and the
// discrete factor is averaged over the missing values' distribution given
// the observed ones by a Gauss–Hermite rule of `points` points per missing
// value (at most two).  Throws std::invalid_argument for a discrete
// character that shows fewer than two states, a state out of range, a known
// state above a zero-length branch, more than two discrete characters,
// thresholds that do not rise from 0, or a grid that would exceed four
// million points.
double exact_loglik(const TipData& data, const PlainTree& tree, const Matrix& m,
                    const GridOptions& grid = {}, int points = 20);

// The maximum of exact_loglik over covariance matrices with liability
// variances 1 and over the thresholds after the first (those of `data` are
// the start; the first stays 0).  `set` empty: all covariances free; otherwise one label per
// character and covariances between characters of different labels held at
// zero.  Nelder–Mead on a Cholesky parametrisation (liability rows scaled
// to unit length), restarted until a restart no longer improves.
// With few tips the maximum often lies on the boundary (a liability
// perfectly predicted by the other characters, a correlation of ±1); the
// search then stops near it, where the grid grows too large, and `boundary`
// says so.
struct Fit {
  Matrix m;
  std::vector<std::vector<double>> thresholds;  // per discrete character
  double loglik = 0.0;
  long evaluations = 0;
  bool boundary = false;  // the fit is next to a singular correlation matrix
};
Fit maximise_exact(const TipData& data, const PlainTree& tree, std::size_t c1,
                   std::size_t c2, const std::vector<int>& set = {});

// Pieces exposed for tests of the oracle itself.

// The tips' covariance matrix: shared path length from the root, rows in
// data order.
Matrix tip_covariance(const PlainTree& tree, std::size_t rows);

// The flat-root log-likelihood of fully observed continuous data x by
// generalised least squares, and the maximum-likelihood covariance
// (X − 1μ̂ᵀ)ᵀ C⁻¹ (X − 1μ̂ᵀ)/(n − 1).
double gls_loglik(const PlainTree& tree, const Matrix& x, const Matrix& m);
Matrix gls_covariance(const PlainTree& tree, const Matrix& x);

// The same of the observed cells of x (missing[r][i] = 1: not observed):
// a generalised least-squares computation on the observed cells alone,
// with covariance C(r, s) m_ij between cells (r, i) and (s, j) and the
// flat mean integrated out, and no tree recursion, so that it checks the
// pruning.  The conditional mean and covariance of the missing cells given
// the observed ones, in the order of the rows, then the characters.
double gls_loglik_missing(const PlainTree& tree, const Matrix& x,
                          const std::vector<std::vector<int>>& missing, const Matrix& m);
struct Conditional {
  std::vector<double> mean;
  Matrix covariance;
};
Conditional missing_given_observed(const PlainTree& tree, const Matrix& x,
                                   const std::vector<std::vector<int>>& missing, const Matrix& m);

// P(X > h, Y > k) for standard bivariate normal X, Y with correlation r.
double bivariate_upper(double h, double k, double r);

}  // namespace exact
