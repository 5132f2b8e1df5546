// Path sampling for the log-likelihood ratio of two covariance matrices.
// Along M(t) = (1 − t) M0 + t M1,
//   log L(M1) − log L(M0) = ∫₀¹ E[ d/dt log p(complete | M(t)) | data ] dt,
// and for complete data (every node's value known) with branch statistic
// S = Σ d dᵀ/v over B branches the derivative is
//   −(B/2) tr(M(t)⁻¹ D) + ½ tr(M(t)⁻¹ D M(t)⁻¹ S),   D = M1 − M0.
// A chain run at each Gauss–Legendre node t_k gives sweep values of this
// derivative; the statistic is 2 Σ w_k mean_k.
#pragma once

#include <cstddef>
#include <vector>

#include "ondrel/math/matrix.h"

namespace ondrel::math {

// The K-point Gauss–Legendre rule on [0, 1] (K ≥ 1): exact for polynomials
// of degree up to 2K − 1.  Nodes ascending.
struct QuadratureRule {
  std::vector<double> nodes, weights;
};
QuadratureRule gauss_legendre(int k);

// The derivative above at t for complete-data statistic s over `branches`
// branches.
double path_integrand(const Matrix& m0, const Matrix& m1, double t, const Matrix& s,
                      double branches);

// Collects the sweep values of the integrand at each node of a K-point rule
// and gives 2 Σ w_k mean_k with its Monte Carlo standard error.
//
// The error is by batch means: the sweeps of a node, which are serially
// correlated, are cut into b batches of consecutive sweeps whose means are
// nearly independent when the batches are long compared with the chain's
// correlation time; the variance of the node's mean is then the variance of
// the batch means over b.  With b = ⌊√N⌋ for N sweeps both the number and
// the length of the batches grow with the run, which makes the error
// estimate consistent; a fixed count would leave it with b − 1 degrees of
// freedom however long the run.  A leading remainder of N mod b sweeps (the
// ones nearest the start of the chain) is left out of the batches but not
// out of the mean.  Nodes are independent chains, so their variances add
// with weights w_k².
class PathSamplingEstimator {
 public:
  explicit PathSamplingEstimator(int nodes);

  const QuadratureRule& rule() const { return rule_; }
  double node(std::size_t k) const { return rule_.nodes.at(k); }

  void add(std::size_t k, double value) { values_.at(k).push_back(value); }
  void add(std::size_t k, const std::vector<double>& values);

  struct Estimate {
    double statistic = 0.0;       // 2 Σ w_k mean_k
    double standard_error = 0.0;  // of the statistic, by batch means
  };
  // Needs at least 4 sweeps at every node (two batches of two); throws
  // std::logic_error otherwise.
  Estimate estimate() const;

  // The batch count used for n sweeps.
  static std::size_t batches(std::size_t n);

 private:
  QuadratureRule rule_;
  std::vector<std::vector<double>> values_;
};

}  // namespace ondrel::math
