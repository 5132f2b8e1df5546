// Maximum-likelihood estimation of the rate matrix R from the sweeps of the
// Monte Carlo EM: the M-step under the fixed liability scale (and, for the
// independence model, a block mask), the accumulator of the per-sweep
// statistics, Louis' observed information, standard errors and intervals.
// Everything here is a pure function of plain values.
//
// Notation.  There are p = c1 + c2 characters: c1 continuous ones (indices
// 0..c1-1) and c2 liabilities (c1..p-1).  Along a branch of length v > 0 the
// change d of the p values is N(0, v R).  One sweep's complete-data
// statistic is S = sum over the B branches with v > 0 of d d^T / v, and the
// complete-data log-likelihood (constants dropped) is
//
//     l_c(R) = -(B/2) log|R| - (1/2) tr(R^-1 S).
//
// The liability scale is not identified, so R_kk = 1 for every liability k.
// With a mask (one group label per character), R_ij = 0 whenever i and j
// carry different labels.  The free parameters theta are the remaining
// entries R_ij, i >= j, in lower-triangle order (row by row); each stands
// for the symmetric unit E_a = e_i e_j^T + e_j e_i^T (i != j) or e_i e_i^T
// (i = j), so dR = sum_a dtheta_a E_a.  With P = R^-1 and K = P S P:
//
//   score      s_a(S) = dl_c/dtheta_a = (1/2) tr(E_a (K - B P))
//   curvature  J_ab(S) = -d2 l_c/dtheta_a dtheta_b
//                      = tr(K E_a P E_b) - (B/2) tr(P E_a P E_b).
//
// Both are linear in S.  The score's coefficient on the lower-triangle
// entry S_kl (S = sum_{k>=l} S_kl E_kl) is D_a,kl = (1/2) tr(P E_a P E_kl).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "ondrel/math/matrix.h"

namespace ondrel {
namespace mle {

// Lower-triangle storage of a symmetric p by p matrix, row by row:
// (0,0), (1,0), (1,1), (2,0), ...; entry (i, j), i >= j, is at
// i (i + 1) / 2 + j, and there are p (p + 1) / 2 entries.
std::size_t tri_index(std::size_t i, std::size_t j);
std::size_t tri_size(std::size_t p);
std::vector<double> lower_of(const Matrix& s);
Matrix symmetric_of(const std::vector<double>& lower, std::size_t p);

// The shape of the model: how many characters of each kind, and the mask.
struct Shape {
  int c1 = 0;               // continuous characters, first
  int c2 = 0;               // liabilities, after them
  std::vector<int> groups;  // empty, or one label per character

  std::size_t p() const { return static_cast<std::size_t>(c1 + c2); }
  bool liability(std::size_t i) const { return i >= static_cast<std::size_t>(c1); }
  // Whether entry (i, j) is forced to 0 by the mask.
  bool masked(std::size_t i, std::size_t j) const;
  // Whether entry (i, j) is a free parameter.
  bool free(std::size_t i, std::size_t j) const;
};

// A free parameter: the entry R_ij, i >= j.
struct Param {
  std::size_t i, j;
};

// tr(X E_a) for the symmetric unit E_a of parameter a.
double trace_unit(const Matrix& x, const Param& a);

// The free parameters in lower-triangle order.
std::vector<Param> free_parameters(const Shape& shape);
// The free entries of R in that order.
std::vector<double> theta_of(const Matrix& r, const std::vector<Param>& params);
// R from theta: liability variances 1, masked entries 0.
Matrix matrix_of(const std::vector<double>& theta, const std::vector<Param>& params,
                 const Shape& shape);

// Q(R) = -(B/2) log|R| - (1/2) tr(R^-1 S); minus infinity when R is not
// positive definite.
double q_value(const Matrix& r, const Matrix& s, double b);

struct MStep {
  Matrix r;            // the maximiser
  double q = 0.0;      // Q at it
  int iterations = 0;  // Newton steps taken (0 when the closed form applies)
  bool converged = false;
};

// The M-step: maximises Q(R) = -(B/2) log|R| - (1/2) tr(R^-1 S) over
// positive-definite R with R_kk = 1 for every liability k and, when
// `groups` is not empty, R_ij = 0 between characters of different groups.
// S is the sum statistic (the mean over a chain of the per-sweep sums), B
// the number of branches with positive length.
//
// Q separates over the groups of the mask (log|R| and tr(R^-1 S) are sums
// over the diagonal blocks), so each group is solved alone.  A group with
// no liability has the closed form S_gg / B, computed as S_ij / B exactly;
// with c2 = 0 the result is S / B (masked: its block-diagonal part).  A
// group with liabilities is solved by Newton's method on its free entries:
// gradient s(S) and Hessian -J(S) above; where -J is not positive definite
// the step is Fisher scoring instead (the expected curvature
// (B/2) tr(P E_a P E_b) is always positive definite), and each step is
// halved until R stays positive definite and Q rises.  It stops when no
// entry moves by more than 1e-12 times max(1, largest |theta|).
//
// `start` (may be empty) is the starting matrix; it is rescaled to unit
// liability variances and its masked entries cleared; if it is then not
// positive definite, S / B rescaled the same way is used, and the identity
// if that is not positive definite either.
MStep constrained_mstep(const Matrix& s, double b, int c1, int c2, const Matrix& start = Matrix(),
                        const std::vector<int>& groups = {});

// Collects each sweep's statistic S (its lower triangle) and yields the
// mean, the sample covariance of the entries over sweeps, and the
// batch-means estimate of the Monte Carlo covariance of the mean.
//
// Batches.  Sweeps are summed in batches of b sweeps, b = 1, 2, 4, ...;
// whenever 64 batches are complete, neighbours are merged and b doubles, so
// once 32 sweeps have been seen there are always between 32 and 63
// complete batches, whatever the chain's length (not known in advance).
// Why 32 to 63: the batch-means variance has about K - 1 degrees of
// freedom, so its standard error is relatively about 1 / sqrt(2 (K - 1)),
// 9% to 13% here; more batches would make each batch short compared with
// the chain's correlation time and bias the variance down.  A chain much
// longer than its correlation time (the usual case: hundreds to thousands
// of sweeps) gets batches of tens of sweeps or more.  The sweeps of an
// unfinished last batch count in the mean and covariance but not in the
// batch means.
//
//   mean            S_bar = (1/N) sum S_t
//   covariance      C = (1/(N-1)) sum (S_t - S_bar)(S_t - S_bar)^T
//   mean_covariance (b / N) (1/(K-1)) sum_k (m_k - m)(m_k - m)^T, with m_k
//                   the K batch means and m their mean: the Monte Carlo
//                   covariance of S_bar.
//
// With `batch_products`, every batch also keeps the sum of the products of
// its sweeps' entries, so that each batch's spread about the mean of all
// sweeps is known: what the Monte Carlo error of a second-moment quantity
// (Louis' information) is found from.  The products are of the entries less
// those of the first sweep, which keeps the sums free of cancellation.
class SweepMoments {
 public:
  explicit SweepMoments(std::size_t p, bool batch_products = false);

  // One sweep's statistic, as a symmetric matrix or its lower triangle.
  void add(const Matrix& s);
  void add(const std::vector<double>& lower);

  std::size_t p() const { return p_; }
  long count() const { return n_; }
  long batches() const { return static_cast<long>(batches_.size()); }
  long batch_size() const { return batch_size_; }

  Matrix mean() const;  // p by p
  const std::vector<double>& mean_lower() const { return mean_; }
  Matrix covariance() const;            // tri_size(p) square; NaN below 2 sweeps
  Matrix mean_covariance() const;       // tri_size(p) square; NaN below 2 batches
  std::vector<double> mean_se() const;  // square roots of its diagonal

  // Complete batch k (0 <= k < batches()): the mean of its sweeps' statistic
  // (p by p) and, with batch products, the mean over its sweeps of
  // (S_t - S_bar)(S_t - S_bar)^T about the mean S_bar of all sweeps
  // (tri_size(p) square; NaN without batch products).
  Matrix batch_mean(std::size_t k) const;
  Matrix batch_spread(std::size_t k) const;

 private:
  std::size_t p_, t_;
  bool products_;
  long n_ = 0;
  std::vector<double> mean_;
  std::vector<double> comoment_;  // t by t, sum of centred products
  long batch_size_ = 1;
  long partial_count_ = 0;
  std::vector<double> partial_;
  std::vector<std::vector<double>> batches_;  // sums of complete batches
  // With batch products: the first sweep's entries, and per batch the sum
  // of (x - origin)(x - origin)^T, t by t.
  std::vector<double> origin_, partial_products_;
  std::vector<std::vector<double>> products_sums_;
};

// J(S) above, |theta| square.
Matrix complete_information(const Matrix& r, const Matrix& s, double b,
                            const std::vector<Param>& params);
// (count / 2) tr(P E_a P E_b): the information of `count` independent
// increments with covariance R.  With count = B it is E[J(S)] when S has
// mean B R; see louis_information for the count of the observed data.
Matrix expected_information(const Matrix& r, double count, const std::vector<Param>& params);
// D_a,kl = (1/2) tr(P E_a P E_kl), |theta| by tri_size(p).
Matrix score_coefficients(const Matrix& r, const std::vector<Param>& params);

// Louis' observed information in theta at R:
//
//     I_obs = E[J(S)] - Var[s(S)] = J(S_bar) - D C D^T,
//
// the expectation and variance taken over the latent values given the
// data, estimated by the mean S_bar of the sweeps' statistics and the
// covariance C of their lower-triangle entries (J and s are linear in S).
// The identity holds at any R; at the EM fixed point the sweeps are drawn
// at R itself.
//
// Effective count.  With continuous characters only, every tip observed
// and m latent node vectors (internal nodes not tied to a tip by a
// zero-length branch), the latent values given the tips make
// S = S_min + W with W Wishart(m, R) and S_min the minimum of S over the
// latent values (the contrasts' statistic).  Then Var[s_a, s_b] =
// (m/2) tr(P E_a P E_b) and, at the fixed point R = E[S]/B,
//
//     I_obs = ((B - m)/2) tr(P E_a P E_b),
//
// with B - m = (number of distinct observed node vectors) - 1, which is
// n - 1 for n tips (each its own node) of any tree, bifurcating or not,
// rooted or not: the nodes joined by positive branches form a tree with B
// edges, so B + 1 = (observed vectors) + m.  With liabilities or missing
// entries the count is not a whole number of vectors; the variance term
// accounts for it.
Matrix louis_information(const Matrix& r, const Matrix& mean_s, const Matrix& cov_s, double b,
                         const std::vector<Param>& params);

// Louis' information of groups of consecutive complete batches of a chain
// (SweepMoments with batch products): J(S_g) - D C_g D^T, with S_g the
// group's mean statistic and C_g the mean over its sweeps of
// (S_t - S_bar)(S_t - S_bar)^T about the mean of all sweeps.  The groups
// are of equal length, at least `groups` of them when there are that many
// batches (batches beyond the last whole group are left out); their mean
// is the chain's information from those sweeps, and the spread of the
// groups' informations about it, divided by their number, its Monte Carlo
// variance, autocorrelation included when a group is long compared with
// the chain's correlation time.  Empty below two groups.
std::vector<Matrix> group_informations(const Matrix& r, double b,
                                       const std::vector<Param>& params,
                                       const SweepMoments& moments, std::size_t groups);
// The same for any model: `louis` gives the information of a group from
// its mean statistic and its sweeps' spread.
std::vector<Matrix> group_informations(
    const SweepMoments& moments, std::size_t groups,
    const std::function<Matrix(const Matrix& mean, const Matrix& spread)>& louis);

// One entry R_ij (i >= j) with its uncertainty.  `se` comes from the
// inverse of Louis' information, `mc_se` is the Monte Carlo error of the
// estimate: the M-step's derivative dtheta/dS_bar = J(S_bar)^-1 D applied
// to the batch-means covariance of S_bar (the noise the last chain's
// sampling puts into this estimate).  Intervals are at 95%:
//   variances    on the log scale, R_ii exp(+-1.96 se / R_ii): a variance
//                is positive and its sampling distribution is skewed to
//                the right, and the log scale keeps the interval positive;
//   covariances  normal, R_ij +- 1.96 se;
//   correlations r = R_ij / sqrt(R_ii R_jj), se by the delta method
//                (dr/dR_ij = 1/sqrt(R_ii R_jj), dr/dR_ii = -r/(2 R_ii)
//                when R_ii is free), interval on Fisher's z scale:
//                tanh(atanh r +- 1.96 se / (1 - r^2)).
// Fixed entries (liability variances, masked covariances) have se 0 and
// an interval of one point.  Diagonal entries have no correlation (NaN).
struct EntryEstimate {
  std::size_t i = 0, j = 0;
  bool free = false;
  double value = 0.0, se = 0.0, mc_se = 0.0, lo = 0.0, hi = 0.0;
  double correlation = 0.0, correlation_se = 0.0, correlation_mc_se = 0.0;
  double correlation_lo = 0.0, correlation_hi = 0.0;
};

// One threshold of a discrete character with its uncertainty (see
// thresholds.h): position 0 is the fixed one, with se 0.
struct ThresholdEstimate {
  std::size_t discrete = 0, position = 0;
  bool free = false;
  double value = 0.0, se = 0.0, mc_se = 0.0, lo = 0.0, hi = 0.0;
};

struct Estimates {
  Matrix r;
  std::vector<Param> params;
  Matrix information;                  // Louis' I_obs in theta
  Matrix covariance;                   // I_obs^-1 (empty unless ok)
  Matrix mc_covariance;                // Monte Carlo covariance of theta-hat
  bool ok = false;                     // whether I_obs is positive definite; if not, se
                                       // and intervals of free entries are NaN
  std::vector<EntryEstimate> entries;  // lower-triangle order
  // With characters of more than two states: every discrete character's
  // thresholds in order (empty otherwise).
  std::vector<ThresholdEstimate> thresholds;
};

// The 97.5% point of the standard normal distribution.
constexpr double kZ975 = 1.959963984540054;

Estimates estimate(const Matrix& r, double b, const Shape& shape, const Matrix& mean_s,
                   const Matrix& cov_s, const Matrix& mc_cov_mean);
Estimates estimate(const Matrix& r, double b, const Shape& shape, const SweepMoments& moments);
// The same from Louis' information in the free parameters at r and the
// Monte Carlo covariance of theta-hat, however they were found (an empty
// or mismatched covariance: Monte Carlo errors unknown, NaN).  The
// information may hold further parameters after the entries of R (the
// thresholds of thresholds.h), which count in the entries' errors.
Estimates estimate_from(const Matrix& r, const Shape& shape, const Matrix& information,
                        const Matrix& mc_covariance);

}  // namespace mle
}  // namespace ondrel
