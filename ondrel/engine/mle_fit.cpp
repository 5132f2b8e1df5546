// The maximum-likelihood fit (see mle_fit.h).
//
// Every chain samples the latent values at the current matrix R and yields
// each sweep's statistic S in the characters' scale (the sum of the tips'
// contrasts u u', or without the blocked sampler the sum over the branches
// of positive length of d d' / v; see FitSampler).  Two phases:
//  * EM: the next matrix is the M-step under unit liability variances
//    (mle::constrained_mstep) from the chain's mean statistic, for
//    kEmChains chains (the iterates are judged by
//    mle::diagnose_correlations).
//  * Averaging: near the limit the scores g_k at the iterates theta_k obey
//    g_k = I (theta* - theta_k) + e_k, with I the observed information and
//    e_k the Monte Carlo error of chain k's mean score.  With the means
//    over the chains of a round (weighted by sweeps), the limit is
//    estimated by the target theta_bar + I^-1 g_bar, I being Louis'
//    information averaged over the chains that ran near the round's mean
//    (over every chain, those of the EM phase too, while fewer than two
//    did), corrected along the last steps by the change of the scores over
//    them (a secant), and its Monte Carlo covariance is
//    I^-1 Var(e_bar) I^-1 from each chain's batch means.  The next chain
//    runs at the target, so the iterates stay near the limit, where the
//    linear relation holds.  Far from the limit this is Newton's method:
//    a target far from the round's iterates starts a new round there.  An
//    information from few chains can be far off, so its observed share in
//    any direction is held within [kLeastShare, 1], no step moves a
//    correlation by more than the larger of kLongestStep and kStepRatio EM
//    steps nor goes more than part of the way to the singular matrices,
//    and a step that leaves the positive-definite matrices is shortened.
//    Near the limit the chains grow while the Monte Carlo error is above
//    tol/2, and go back to the first length once only the distance is
//    left.
// It stops after at least kLeastChains chains of a round when the
// distance and the Monte Carlo error of every correlation are below tol
// and tol/2, or when the sweeps run out.  Both are claimed with an
// information the chains cannot have overstated (see Averager): the
// distance is the largest of the change of the target when that
// information replaces the step's, twice the last move of the target and
// the EM step of the last chain (which falls short of its iterate's
// distance from the limit); the Monte Carlo error is the target's with
// that information.
//
// Where the chains fall back on the passes' sweep (a tip on a branch of
// length 0), the spread of the tips' proposals is tuned between chains:
// every chain is a valid sampler whatever its spread, and the one of the
// settings is often far too small for these chains, which then mix slowly.
#include "ondrel/engine/mle_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ondrel/engine/exact_fit.h"
#include "ondrel/engine/fit_sampler.h"
#include "ondrel/math/mle_converge.h"
#include "ondrel/math/mle.h"
#include "vornix/stream.h"

namespace ondrel {

namespace {

// The constraints of a fit: unit liability variances, and under
// independence no covariance between the sets.
mle::Shape shape_of(const CaseInput& input, bool independent) {
  mle::Shape shape;
  shape.c1 = static_cast<int>(input.data.chars1);
  shape.c2 = static_cast<int>(input.data.chars2);
  if (independent)
    for (long v : input.sets) shape.groups.push_back(static_cast<int>(v));
  return shape;
}

}  // namespace

mle::Model fit_model(const CaseInput& input, bool independent) {
  std::vector<mle::OrderedCharacter> ordered;
  const DatasetView& d = input.data;
  for (long k = 0; k < d.chars2; k++) {
    if (d.states(k) <= 2) continue;
    mle::OrderedCharacter o;
    o.discrete = static_cast<std::size_t>(k);
    o.counts.assign(static_cast<std::size_t>(d.states(k)), 0.0);
    for (long tip : input.tree.tips) {
      const Interval& cell = d.cell(input.tree.species[tip], d.chars1 + k);
      if (cell.unbounded()) continue;
      o.counts[std::isfinite(cell.lower) ? static_cast<std::size_t>(cell.lower) + 1 : 0] += 1.0;
    }
    ordered.push_back(o);
  }
  return mle::Model(shape_of(input, independent), ordered);
}

namespace {

// Chains of the averaging phase before the fit may stop.
constexpr long kLeastChains = 3;
// EM chains before the averaging phase (Newton steps on the averaged
// information), and the sweeps of its first chains.
constexpr long kEmChains = 4;
constexpr long kAveragingSweeps = 2000;
// No correlation moves by more than the larger of kLongestStep and
// kStepRatio times the EM step in one chain.
constexpr double kLongestStep = 0.1;
constexpr double kStepRatio = 10.0;
// The least share of the information taken as observed in any direction
// for a step (see held_information).
constexpr double kLeastShare = 0.05;
// A target this many tolerances from the mean of the iterates starts the
// averaging again; the chains whose iterates lie within kNear tolerances
// of the round's mean give the information.
constexpr double kRestart = 4.0;
constexpr double kNear = 2.0;
// The claims (distance, Monte Carlo error) take the observed share in
// every direction kClaimSigmas of its Monte Carlo errors below its
// estimate, and at least kClaimShare (see Averager::claimed).
constexpr double kClaimSigmas = 1.0;
constexpr double kClaimShare = 1e-3;
// No step takes the smallest eigenvalue of the correlation matrix below
// kToBoundary times its value before the step.
constexpr double kToBoundary = 0.5;
// The normal quantile of the standard errors' 95% intervals.
constexpr double kIntervalZ = 1.96;
// The Monte Carlo error of a standard error judged from groups of the
// chains' batches falls short of the spread of the standard errors between
// seeds by up to about a half: what the errors need is judged from it
// times kSeMargin.
constexpr double kSeMargin = 1.5;
// A chain at the estimate for the standard errors, when the fit's own
// chains fall short of what they need, runs at least kLeastTopUp sweeps.
constexpr long kLeastTopUp = 2000;
// Each chain's information is judged from at least kInfoGroups groups of
// its batches.
constexpr std::size_t kInfoGroups = 16;
// The chains kept for the information near the estimate.
constexpr std::size_t kKept = 24;
// The curvature along each of the last kSecantPairs steps is taken from the
// chains' scores when it stands kSecantClear Monte Carlo errors clear of 0,
// and changes the information along the step by at most the factor
// kSecantRange (see Averager::secant).
constexpr std::size_t kSecantPairs = 4;
constexpr double kSecantClear = 3.0;
constexpr double kSecantRange = 4.0;

// The covariance of one sweep's statistic under the posterior, for Louis'
// information.  The sample covariance of a chain about its own mean falls
// short of it by the variance of that mean (about 2 tau / n of it, tau the
// chain's autocorrelation time), which for these slowly mixing chains is
// not small; and since the information is the small difference of the
// complete-data information and this covariance when much information is
// missing, the shortfall would make the information too large and the
// standard errors too small.  Adding the batch-means variance of the mean
// removes it.
Matrix posterior_covariance(const mle::SweepMoments& m) {
  return m.covariance() + m.mean_covariance();
}

// The correlations R_ij / sqrt(R_ii R_jj), i > j, in lower-triangle order.
std::vector<double> correlations(const Matrix& r) {
  std::vector<double> out;
  for (std::size_t i = 1; i < r.n(); i++)
    for (std::size_t j = 0; j < i; j++) out.push_back(r(i, j) / std::sqrt(r(i, i) * r(j, j)));
  return out;
}

// What the fit's tolerance is judged on: the correlations, then the free
// thresholds (on the scale of the liabilities' unit variance).
std::vector<double> judged(const mle::Model& model, const std::vector<double>& theta) {
  std::vector<double> out = correlations(model.matrix(theta));
  for (std::size_t f = 0; f < model.m(); f++) out.push_back(theta[model.q() + f]);
  return out;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t k = 0; k < a.size(); k++) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

// Where an iterate lies, for judging which chains ran near the estimate:
// what is judged of it and the logarithms of its continuous variances.
std::vector<double> place_of(const mle::Model& model, const std::vector<double>& theta) {
  std::vector<double> x = judged(model, theta);
  const Matrix r = model.matrix(theta);
  for (std::size_t i = 0; i < model.p(); i++)
    if (!model.shape().liability(i)) x.push_back(std::log(r(i, i)));
  return x;
}

// The gradients in theta of what the fit's tolerance is judged on (see
// judged): each correlation's, then each free threshold's.
std::vector<std::vector<double>> judged_gradients(const mle::Model& model,
                                                  const std::vector<double>& theta) {
  const Matrix r = model.matrix(theta);
  const std::vector<mle::Param>& params = model.params();
  const std::size_t q = model.size();
  std::vector<std::vector<double>> out;
  for (std::size_t i = 1; i < r.n(); i++)
    for (std::size_t j = 0; j < i; j++) {
      const double sii = r(i, i), sjj = r(j, j), rho = r(i, j) / std::sqrt(sii * sjj);
      std::vector<double> g(q, 0.0);
      for (std::size_t a = 0; a < params.size(); a++) {
        const mle::Param& pa = params[a];
        if (pa.i == i && pa.j == j) g[a] = 1.0 / std::sqrt(sii * sjj);
        if (pa.i == i && pa.j == i) g[a] = -rho / (2.0 * sii);
        if (pa.i == j && pa.j == j) g[a] = -rho / (2.0 * sjj);
      }
      out.push_back(std::move(g));
    }
  for (std::size_t f = 0; f < model.m(); f++) {
    std::vector<double> g(q, 0.0);
    g[model.q() + f] = 1.0;
    out.push_back(std::move(g));
  }
  return out;
}

// g' C g.
double quadratic(const std::vector<double>& g, const Matrix& c) {
  double v = 0.0;
  for (std::size_t a = 0; a < g.size(); a++)
    for (std::size_t b = 0; b < g.size(); b++) v += g[a] * c(a, b) * g[b];
  return v;
}

// The largest Monte Carlo standard error of a correlation, from the
// covariance of theta by the delta method, or of a free threshold.
double correlation_error(const mle::Model& model, const std::vector<double>& theta,
                         const Matrix& cov) {
  double worst = 0.0;
  for (const std::vector<double>& g : judged_gradients(model, theta))
    worst = std::max(worst, std::sqrt(std::max(quadratic(g, cov), 0.0)));
  return worst;
}

// The score of the complete-data log-likelihood at R for the statistic S:
// s_a = sum_kl D_a,kl S_kl - (B/2) tr(E_a P); with free thresholds the
// model's.
std::vector<double> score(const mle::Model& model, const std::vector<double>& theta,
                          const mle::SweepMoments& m, double b, const Matrix& d) {
  if (model.m() > 0) return model.score(theta, m.mean(), b);
  const Matrix r = model.matrix(theta);
  const std::vector<double>& s_lower = m.mean_lower();
  const std::vector<mle::Param>& params = model.params();
  Matrix l;
  cholesky(r, l, Definite::well_clear);
  const Matrix pm = inverse_from_cholesky(l);
  std::vector<double> g(params.size());
  for (std::size_t a = 0; a < params.size(); a++) {
    double sum = 0.0;
    for (std::size_t x = 0; x < d.cols(); x++) sum += d(a, x) * s_lower[x];
    const mle::Param& pa = params[a];
    const double tr = (pa.i == pa.j) ? pm(pa.i, pa.i) : 2.0 * pm(pa.i, pa.j);
    g[a] = sum - 0.5 * b * tr;
  }
  return g;
}

// The first of from + f step, from + (f/2) step, ... (at most 40
// halvings) whose matrix is positive definite and whose thresholds rise,
// into `out`; false if none.
bool shortened(const std::vector<double>& from, const std::vector<double>& step, double f,
               const mle::Model& model, std::vector<double>& out) {
  out.resize(from.size());
  for (int tries = 0; tries < 40; tries++, f *= 0.5) {
    for (std::size_t a = 0; a < out.size(); a++) out[a] = from[a] + f * step[a];
    if (model.admissible(out)) return true;
  }
  return false;
}

// The smallest eigenvalue of the correlation matrix of r: how far r is
// from the singular matrices, on the scale of the correlations.
double least_eigenvalue(const Matrix& r) {
  const std::size_t p = r.n();
  Matrix c(p), vecs(p);
  for (std::size_t i = 0; i < p; i++)
    for (std::size_t j = 0; j < p; j++) c(i, j) = r(i, j) / std::sqrt(r(i, i) * r(j, j));
  std::vector<double> eig(p + 1, 0.0);
  qreigen(c, vecs, eig.data());
  double m = 1.0;
  for (std::size_t k = 0; k < p; k++) m = std::min(m, eig[k]);
  return m;
}

// Louis' information I in the metric of the complete-data information J:
// with J = L L', the eigenvalues (shares) of L^-1 I L^-T, the share of J
// that is observed in each direction (1 minus the rate of EM along it),
// and the unit eigenvectors v_k; the direction u_k = L^-T v_k has
// u_k' J u_k = 1 and u_k' I u_k = share_k.
struct Shares {
  Matrix l;
  std::vector<double> share;
  std::vector<std::vector<double>> v;
  bool ok = false;

  Shares() = default;
  Shares(const Matrix& j, const Matrix& info) {
    if (!cholesky(j, l, Definite::well_clear)) return;
    const std::size_t q = j.n();
    // L^-1 by forward substitution, column by column.
    Matrix linv(q);
    for (std::size_t c = 0; c < q; c++)
      for (std::size_t i = 0; i < q; i++) {
        double sum = i == c ? 1.0 : 0.0;
        for (std::size_t k = 0; k < i; k++) sum -= l(i, k) * linv(k, c);
        linv(i, c) = sum / l(i, i);
      }
    const Matrix m = linv * info * transpose(linv);
    Matrix work(q), vecs(q);
    for (std::size_t a = 0; a < q; a++)
      for (std::size_t b = 0; b < q; b++) work(a, b) = 0.5 * (m(a, b) + m(b, a));
    std::vector<double> eig(q + 1, 0.0);
    qreigen(work, vecs, eig.data());
    ok = true;
    for (std::size_t k = 0; k < q; k++) {
      share.push_back(eig[k]);
      v.emplace_back(q);
      for (std::size_t a = 0; a < q; a++) v[k][a] = vecs(k, a);
      ok = ok && std::isfinite(eig[k]);
    }
  }

  double smallest() const {
    double m = std::numeric_limits<double>::infinity();
    for (double x : share) m = std::min(m, x);
    return m;
  }

  // u_k = L^-T v_k, by back substitution.
  std::vector<double> direction(std::size_t k) const {
    const std::size_t q = l.n();
    std::vector<double> u(q);
    for (std::size_t i = q; i-- > 0;) {
      double sum = v[k][i];
      for (std::size_t c = i + 1; c < q; c++) sum -= l(c, i) * u[c];
      u[i] = sum / l(i, i);
    }
    return u;
  }

  // L (V diag(s) V') L', the information with the shares s.
  Matrix with(const std::vector<double>& s) const {
    const std::size_t q = l.n();
    Matrix mh(q);
    for (std::size_t a = 0; a < q; a++)
      for (std::size_t b = 0; b < q; b++) {
        double sum = 0.0;
        for (std::size_t k = 0; k < q; k++) sum += s[k] * v[k][a] * v[k][b];
        mh(a, b) = sum;
      }
    return l * mh * transpose(l);
  }
};

// Louis' information with its shares held within [kLeastShare, 1], into
// `held`; `smallest` is the least share before (1 minus it is the rate of
// EM).  The information of a few chains is noisy where much is missing,
// and may not even be positive definite: a Newton step on it could have
// any length, and held, no direction's step exceeds 1 / kLeastShare EM
// steps, nor falls short of one (the observed information never exceeds
// the complete-data information).  False when J is not positive definite.
bool held_information(const Matrix& j, const Matrix& info, Matrix& held,
                      double& smallest) {
  const Shares s(j, info);
  if (!s.ok) return false;
  smallest = s.smallest();
  std::vector<double> h(s.share.size());
  for (std::size_t k = 0; k < h.size(); k++) h[k] = std::min(std::max(s.share[k], kLeastShare), 1.0);
  held = s.with(h);
  return true;
}

// A start that fits the constraints: liability variances 1, masked
// entries 0, positive definite; else the identity.
Matrix admissible_start(const Matrix& start, const mle::Shape& shape) {
  const std::size_t p = shape.p();
  if (static_cast<std::size_t>(start.n()) == p) {
    Matrix r = start;
    std::vector<double> scale(p, 1.0);
    bool finite = true;
    for (std::size_t i = 0; i < p; i++) {
      if (!(r(i, i) > 0.0) || !std::isfinite(r(i, i))) finite = false;
      if (finite && shape.liability(i)) scale[i] = 1.0 / std::sqrt(r(i, i));
    }
    if (finite) {
      for (std::size_t i = 0; i < p; i++)
        for (std::size_t j = 0; j < p; j++) {
          r(i, j) = shape.masked(i, j) ? 0.0 : r(i, j) * scale[i] * scale[j];
          if (!std::isfinite(r(i, j))) finite = false;
        }
      for (std::size_t i = 0; i < p; i++)
        if (shape.liability(i)) r(i, i) = 1.0;
      if (finite && positive_definite(r, Definite::well_clear)) return r;
    }
  }
  return Matrix::identity(p);
}

// One chain as the averaging reads it.
struct ChainStats {
  std::vector<double> theta, place;  // its iterate, and where it lies
  std::vector<double> g;             // its mean score
  Matrix v;                     // the Monte Carlo covariance of g
  Matrix info, j;               // Louis' and the complete-data information
  std::vector<Matrix> groups;   // the information of groups of its batches
  double w = 0.0;                    // its sweeps
};

// One chain's statistics at iterate theta from its sweeps' moments.
ChainStats chain_stats(const mle::Model& model, const std::vector<double>& theta,
                       const mle::SweepMoments& m, double b) {
  const std::size_t q = model.size();
  const Matrix d = model.score_coefficients(theta);
  ChainStats k;
  k.theta = theta;
  k.place = place_of(model, theta);
  k.g = score(model, theta, m, b, d);
  k.info = model.louis_information(theta, m.mean(), posterior_covariance(m), b);
  k.j = model.complete_information(theta, m.mean(), b);
  k.groups = mle::group_informations(m, kInfoGroups, [&](const Matrix& mean, const Matrix& spread) {
    return model.louis_information(theta, mean, spread, b);
  });
  k.w = static_cast<double>(m.count());
  const Matrix v = m.mean_covariance();
  k.v = Matrix(q);
  for (std::size_t a = 0; a < q; a++)
    for (std::size_t e = 0; e < q; e++) {
      double sum = 0.0;
      for (std::size_t x = 0; x < d.cols(); x++) {
        double inner = 0.0;
        for (std::size_t y = 0; y < d.cols(); y++) inner += v(x, y) * d(e, y);
        sum += d(a, x) * inner;
      }
      k.v(a, e) = sum;
    }
  return k;
}

// The sums of the averaging phase.  Near the limit the iterates theta_k
// and the scores g_k at them satisfy g_k = I (theta* - theta_k) + e_k, e_k
// the Monte Carlo error of chain k's mean score; so with the means over the
// chains of a round (weighted by sweeps),
// theta* = theta_bar + I^-1 g_bar - I^-1 e_bar.  I is Louis' information
// averaged over the chains that ran near the round's mean (over every
// chain while fewer than two did: far from the limit, for a step), and
// the Monte Carlo covariance of the target is I^-1 Var(e_bar) I^-1,
// Var(e_bar) from each chain's batch means.  A round starts again
// (restart) when the chains so far lie too far from the target for the
// linear relation.
//
// The claims are made with an information that the chains cannot have
// overstated: where much information is missing, Louis' information is
// the small difference of two large terms, its Monte Carlo error is not
// small, and an information too large by chance makes every step, every
// distance and every Monte Carlo error too small by the same factor, so
// that a fit would stop early, anywhere on a flat likelihood.  So for the
// claims the share of each direction is taken kClaimSigmas of its Monte
// Carlo errors (from the spread of groups of each chain's batches) below
// its estimate, and at least kClaimShare.
class Averager {
 public:
  explicit Averager(std::size_t q)
      : q_(q), theta_(q, 0.0), g_(q, 0.0), noise_(q), info_(q), j_(q) {}

  // Chains of the current round, and their sweeps.
  long chains() const { return chains_; }
  double weight() const { return weight_; }

  // A chain; `in_round` when it is one of the averaging phase (an EM
  // chain's iterate lies too far from the limit for the target's linear
  // relation, but its information and its score count).
  void add(ChainStats k, bool in_round) {
    const double all = info_weight_ + k.w;
    info_ = (info_weight_ / all) * info_ + (k.w / all) * k.info;
    j_ = (info_weight_ / all) * j_ + (k.w / all) * k.j;
    info_weight_ = all;
    info_chains_++;
    if (in_round) {
      const double total = weight_ + k.w, f0 = weight_ / total, f1 = k.w / total;
      for (std::size_t a = 0; a < q_; a++) {
        theta_[a] = f0 * theta_[a] + f1 * k.theta[a];
        g_[a] = f0 * g_[a] + f1 * k.g[a];
      }
      noise_ = (f0 * f0) * noise_ + (f1 * f1) * k.v;
      weight_ = total;
      chains_++;
    }
    kept_.push_back(std::move(k));
    if (kept_.size() > kKept) kept_.erase(kept_.begin());
  }

  // A new round: the chains so far stop counting for the target.
  void restart() {
    theta_.assign(q_, 0.0);
    g_.assign(q_, 0.0);
    noise_ = Matrix(q_);
    weight_ = 0.0;
    chains_ = 0;
  }

  const std::vector<double>& mean() const { return theta_; }

  struct Target {
    bool ok = false;
    std::vector<double> theta;  // the estimate of the limit
    double step = 0.0;          // its largest change of a correlation from the mean
    double reach = 0.0;         // its largest change of a correlation when
                                // the claimed information replaces that of
                                // the step
    Matrix mc_covariance;  // its Monte Carlo covariance, in theta (claimed)
    double mc_error = 0.0;      // its largest on a correlation
    double rate = 0.0;          // of EM, from the information of the step
    Matrix information;    // Louis' information of the chains near it
    double information_sweeps = 0.0;
    // The largest Monte Carlo error of the standard error of a
    // correlation or free threshold from that information (infinite when
    // not known).
    double se_error = std::numeric_limits<double>::infinity();
    // What the claims are made from: the shares of that information, their
    // Monte Carlo errors, and the Monte Carlo covariance of g_bar over the
    // round's sweeps.
    Shares shares;
    std::vector<double> share_errors;
    Matrix noise;
    double round_sweeps = 0.0;
  };

  Target target(const mle::Model& model, double tol) const {
    Target t;
    if (chains_ < 1 || info_chains_ < 2) return t;
    const std::vector<const ChainStats*> near = near_chains(place_of(model, theta_), tol);
    Matrix info = info_, j = j_;
    if (near.size() >= 2) {
      average(near, info, j, t.information_sweeps);
      t.information = info;
    }
    Matrix held, li;
    double smallest = 0.0;
    if (!held_information(j, info, held, smallest)) return t;
    secant(held);
    if (!cholesky(held, li, Definite::well_clear)) return t;
    const std::vector<double> delta = solve_from_cholesky(li, g_);
    // A step that leaves the positive-definite matrices is shortened
    // until it stays (theta_bar, a mean of such matrices' entries, is one).
    if (!shortened(theta_, delta, 1.0, model, t.theta)) return t;
    t.step = largest_difference(judged(model, t.theta), judged(model, theta_));
    t.rate = 1.0 - smallest;
    // The claims: from the chains near the mean only, and their
    // information's Monte Carlo error.
    if (near.size() < 2) {
      t.reach = t.mc_error = std::numeric_limits<double>::infinity();
      t.ok = true;
      return t;
    }
    t.shares = Shares(j, info);
    if (!t.shares.ok) return t;
    t.share_errors = share_errors(near, t.shares);
    t.se_error = se_error(near, t.information, model, t.theta);
    // The target's noise: that of the mean score, and that of the
    // information applied to the step (T = theta_bar + I^-1 g_bar moves by
    // -I^-1 dI delta when the information errs by dI).
    Matrix spread;
    t.noise = spread_of(near, delta, spread) ? noise_ + spread : noise_;
    t.round_sweeps = weight_;
    Matrix lc;
    if (!cholesky(claimed_information(t, 1.0), lc, Definite::well_clear)) return t;
    const std::vector<double> dc = solve_from_cholesky(lc, g_);
    std::vector<double> far(q_);
    for (std::size_t a = 0; a < q_; a++) far[a] = theta_[a] + dc[a];
    t.reach = model.admissible(far)
                  ? largest_difference(judged(model, far), judged(model, t.theta))
                  : std::numeric_limits<double>::infinity();
    const Matrix cinv = inverse_from_cholesky(lc);
    t.mc_covariance = cinv * t.noise * cinv;
    t.mc_error = correlation_error(model, t.theta, t.mc_covariance);
    t.ok = std::isfinite(t.mc_error);
    return t;
  }

  // The information of the claims: each share of the target's information
  // lowered by kClaimSigmas times `scale` times its Monte Carlo error,
  // within [kClaimShare, 1].
  static Matrix claimed_information(const Target& t, double scale) {
    std::vector<double> c(t.shares.share.size());
    for (std::size_t e = 0; e < c.size(); e++)
      c[e] = std::min(std::max(t.shares.share[e] - kClaimSigmas * scale * t.share_errors[e],
                               kClaimShare),
                      1.0);
    return t.shares.with(c);
  }

  // The largest Monte Carlo error of a correlation the target would claim
  // after `more` sweeps at it, the noise of the mean score and the errors
  // of the shares falling as the sweeps grow.
  static double error_after(const Target& t, double more, const mle::Model& model) {
    const double w = t.round_sweeps, wn = t.information_sweeps;
    Matrix lc;
    if (!t.shares.ok || t.noise.n() != model.size()) return std::numeric_limits<double>::infinity();
    if (!cholesky(claimed_information(t, std::sqrt(wn / (wn + more))), lc, Definite::well_clear))
      return std::numeric_limits<double>::infinity();
    const Matrix cinv = inverse_from_cholesky(lc);
    return correlation_error(model, t.theta, (w / (w + more)) * (cinv * t.noise * cinv));
  }

 private:
  // The kept chains whose iterates lie within kNear tolerances of `place`.
  std::vector<const ChainStats*> near_chains(const std::vector<double>& place, double tol) const {
    std::vector<const ChainStats*> out;
    for (const ChainStats& k : kept_)
      if (largest_difference(k.place, place) <= kNear * tol) out.push_back(&k);
    return out;
  }

  static void average(const std::vector<const ChainStats*>& chains, Matrix& info,
                      Matrix& j, double& weight) {
    weight = 0.0;
    for (const ChainStats* k : chains) weight += k->w;
    info = Matrix(chains[0]->info.n());
    j = info;
    for (const ChainStats* k : chains) {
      info = info + (k->w / weight) * k->info;
      j = j + (k->w / weight) * k->j;
    }
  }

  // The Monte Carlo covariance of I x for the information I of the chains
  // `near`, into `out`: over each chain's groups of batches, over their
  // number, weighted as the chains are.  False when a chain has too few
  // batches to tell.
  bool spread_of(const std::vector<const ChainStats*>& near, const std::vector<double>& x,
                 Matrix& out) const {
    double weight = 0.0;
    for (const ChainStats* k : near) weight += k->w;
    out = Matrix(q_);
    for (const ChainStats* k : near) {
      const std::size_t m = k->groups.size();
      if (m < 2) return false;
      std::vector<std::vector<double>> y;
      std::vector<double> mean(q_, 0.0);
      for (const Matrix& g : k->groups) {
        y.push_back(g * x);
        for (std::size_t a = 0; a < q_; a++) mean[a] += y.back()[a] / static_cast<double>(m);
      }
      const double f = (k->w / weight) * (k->w / weight) / static_cast<double>(m - 1) /
                       static_cast<double>(m);
      for (const std::vector<double>& yx : y)
        for (std::size_t a = 0; a < q_; a++)
          for (std::size_t e = 0; e < q_; e++) out(a, e) += f * (yx[a] - mean[a]) * (yx[e] - mean[e]);
    }
    return true;
  }

  // The Monte Carlo error of each share of the chains `near`, that of
  // u' I u for the share's direction u; infinite when not known.
  std::vector<double> share_errors(const std::vector<const ChainStats*>& near,
                                   const Shares& s) const {
    std::vector<double> out(s.share.size(), std::numeric_limits<double>::infinity());
    for (std::size_t e = 0; e < out.size(); e++) {
      const std::vector<double> u = s.direction(e);
      Matrix c;
      if (!spread_of(near, u, c)) break;
      const std::vector<double> cu = c * u;
      double var = 0.0;
      for (std::size_t a = 0; a < q_; a++) var += u[a] * cu[a];
      out[e] = std::sqrt(std::max(var, 0.0));
    }
    return out;
  }

  // The largest Monte Carlo error of the standard error of a correlation
  // or free threshold at theta from the information `info` of the chains
  // `near`: the variance of one with gradient g is g' I^-1 g, which an
  // error dI of the information moves by -u' dI u for u = I^-1 g (the
  // Monte Carlo error of the information applied to u, see spread_of), and
  // the standard error by half that over the standard error.  Infinite
  // when not known.
  double se_error(const std::vector<const ChainStats*>& near, const Matrix& info,
                  const mle::Model& model, const std::vector<double>& theta) const {
    constexpr double kUnknown = std::numeric_limits<double>::infinity();
    Matrix l;
    if (!cholesky(info, l, Definite::well_clear)) return kUnknown;
    double worst = 0.0;
    for (const std::vector<double>& g : judged_gradients(model, theta)) {
      const std::vector<double> u = solve_from_cholesky(l, g);
      double var = 0.0;
      for (std::size_t a = 0; a < q_; a++) var += g[a] * u[a];
      Matrix c;
      if (!(var > 0.0) || !spread_of(near, u, c)) return kUnknown;
      worst = std::max(worst, 0.5 * std::sqrt(std::max(quadratic(u, c), 0.0) / var));
    }
    return worst;
  }

  // The information along the steps between the last chains, from their
  // scores: g_k - g_k+1 = I s_k for the step s_k from chain k to k + 1.
  // Where much information is missing, Louis' information is the small
  // difference of two large terms, and the chains' average of it is often
  // too small along the directions it errs in: the steps overshoot the
  // limit, each about as far as the last.  Step by step, oldest first,
  // s' held s is set to match s' y (a rank-one change, which leaves the
  // directions conjugate to s alone) when s' y stands clear of its Monte
  // Carlo error, the change at most a factor kSecantRange either way.
  void secant(Matrix& held) const {
    const std::size_t n = kept_.size(), first = n > kSecantPairs + 1 ? n - kSecantPairs - 1 : 0;
    for (std::size_t k = first + 1; k < n; k++) secant(held, kept_[k - 1], kept_[k]);
  }
  void secant(Matrix& held, const ChainStats& from, const ChainStats& to) const {
    std::vector<double> s(q_), y(q_), hs(q_, 0.0);
    for (std::size_t a = 0; a < q_; a++) {
      s[a] = to.theta[a] - from.theta[a];
      y[a] = from.g[a] - to.g[a];
    }
    double sy = 0.0, shs = 0.0, noise = 0.0;
    for (std::size_t a = 0; a < q_; a++) {
      for (std::size_t e = 0; e < q_; e++) {
        hs[a] += held(a, e) * s[e];
        noise += s[a] * (from.v(a, e) + to.v(a, e)) * s[e];
      }
      sy += s[a] * y[a];
    }
    for (std::size_t a = 0; a < q_; a++) shs += s[a] * hs[a];
    if (!(shs > 0.0) || !(sy > kSecantClear * std::sqrt(std::max(noise, 0.0)))) return;
    const double k = std::min(std::max(sy / shs, 1.0 / kSecantRange), kSecantRange);
    for (std::size_t a = 0; a < q_; a++)
      for (std::size_t e = 0; e < q_; e++) held(a, e) += (k - 1.0) * hs[a] * hs[e] / shs;
  }

  std::size_t q_;
  std::vector<double> theta_, g_;
  Matrix noise_, info_, j_;
  double weight_ = 0.0, info_weight_ = 0.0;
  long chains_ = 0, info_chains_ = 0;
  std::vector<ChainStats> kept_;
};

// One fit (see fit_mle): its sampler, iterate and sums, chain by chain.
template <class Rng>
class Fitter {
 public:
  Fitter(const CaseInput& input, const Matrix& start, Rng& rng, const FitOptions& options,
         const Observers& observers)
      : options_(options), observers_(observers), rng_(rng),
        model_(fit_model(input, options.independent)), q_(model_.size()),
        tol_(options.tolerance), sampler_(input, model_),
        b_(static_cast<double>(sampler_.branches())),
        theta_(model_.theta(admissible_start(start, model_.shape()),
                            options.start_thresholds.empty()
                                ? starting_thresholds(input.data, input.tree)
                                : options.start_thresholds)),
        iterates_{model_.matrix(theta_)}, sums_(q_), best_(theta_), c2_(input.data.chars2) {
    sampler_.set(model_, theta_);
    out_.rate = kNaN;
    out_.distance = kInf;
    out_.mc_error = kNaN;
    n_ = std::max(options.chain_sweeps, 64L);
    burnin_ = std::max(options.burnin, 0L);
  }

  FitResult run() {
    while (chain()) {
      if (q_ == 0 && out_.converged) break;
      if (averaging_ && sums_.chains() >= kLeastChains && out_.distance <= tol_ &&
          out_.mc_error <= tol_ / 2) {
        out_.converged = true;
        break;
      }
      lengthen();
    }
    out_.covariance = model_.matrix(best_);
    out_.thresholds = model_.thresholds(best_);
    out_.last_chain = n_;
    if (on_target_ && sums_.chains() > 0 && target_.information_sweeps > 0.0) {
      out_.information = target_.information;
      out_.information_sweeps = static_cast<long>(target_.information_sweeps);
      out_.mc_covariance = target_.mc_covariance;
      out_.se_error = target_.se_error;
    }
    out_.errors_need = errors_need();
    // Correlations lie in [-1, 1]: no distance between two exceeds 2.
    if (out_.distance > 2.0) out_.distance = 2.0;
    return out_;
  }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  // The sweeps of information the standard errors need: as many as take
  // the Monte Carlo error of their 95% intervals' bounds, 1.96 times that
  // of a standard error (with its margin), down to the fit's bound for the
  // Monte Carlo error of its estimate (tol/2), the error falling as the
  // square root of the sweeps.  Unknown: no bound.
  long errors_need() const {
    const double w = static_cast<double>(out_.information_sweeps);
    if (!(w > 0.0) || !std::isfinite(out_.se_error)) return std::numeric_limits<long>::max();
    const double ratio = kIntervalZ * kSeMargin * out_.se_error / (tol_ / 2);
    const double need = std::ceil(w * ratio * ratio);
    return need < 1e15 ? static_cast<long>(need) : std::numeric_limits<long>::max();
  }

  // One chain at theta_ and the next iterate from it; false when the sweeps have
  // run out before it.
  bool chain() {
    // The last chain takes what is left of the sweeps.
    const long left = options_.max_sweeps - out_.sweeps - burnin_;
    if (out_.chains > 0 && left < 64) return false;
    if (out_.chains > 0) n_ = std::min(n_, left);
    sampler_.run(burnin_, rng_, nullptr);
    const long long proposed0 = sampler_.proposed(), accepted0 = sampler_.accepted();
    mle::SweepMoments moments(model_.order(), true);
    sampler_.run(n_, rng_, &moments);
    const long ran = n_;  // n_ may grow, for the next chain
    out_.sweeps += burnin_ + n_;
    out_.chains++;
    const long long proposed = sampler_.proposed() - proposed0;
    const double acceptance =
        proposed > 0 ? static_cast<double>(sampler_.accepted() - accepted0) / proposed : 1.0;
    tune(proposed, acceptance);
    const std::vector<double> theta = theta_;
    const std::vector<double> em = model_.mstep(moments.mean(), b_, theta);
    if (q_ > 0) sums_.add(chain_stats(model_, theta, moments, b_), averaging_);
    std::vector<double> next = em;
    bool fallback = !averaging_;
    if (averaging_ && q_ > 0) fallback = !average(theta, em, next);
    const double change = step_length(theta, next);
    theta_ = next;
    sampler_.set(model_, theta_);
    if (fallback) em_iterate();
    report(ran, acceptance, change);
    return true;
  }

  // Each chain is a valid sampler whatever its proposal, so the spread is
  // tuned between chains towards an acceptance of about 0.35 (the
  // settings' spread is often far too small for the fit's chains, which
  // then mix slowly).
  void tune(long long proposed, double acceptance) {
    if (c2_ <= 0 || proposed <= 0) return;
    if (acceptance > 0.45) sampler_.set_stepsize(std::min(sampler_.stepsize() * 1.5, 10.0));
    if (acceptance < 0.25) sampler_.set_stepsize(std::max(sampler_.stepsize() / 1.5, 1e-3));
  }

  // The averaging phase after a chain at theta whose EM step is `em`: the
  // target of the sums into `next` and the estimate, with its distance
  // and Monte Carlo error; false when no target can be formed (the EM step
  // stands).
  bool average(const std::vector<double>& theta, const std::vector<double>& em,
               std::vector<double>& next) {
    const Averager::Target t = sums_.target(model_, tol_);
    if (!t.ok) {
      on_target_ = false;
      return false;
    }
    const std::vector<double> at = judged(model_, theta);
    const std::vector<double> reached = judged(model_, t.theta);
    // The distance: the linear step from the mean of the iterates (with
    // the claimed information), twice the last move of the target (an
    // information that is off makes the targets creep towards the limit,
    // each move a fraction of the way), and the EM step of the last chain,
    // which falls short of its iterate's distance from the limit.
    out_.distance = std::max(t.reach, largest_difference(judged(model_, em), at));
    if (have_target_)
      out_.distance = std::max(out_.distance, 2.0 * largest_difference(reached, last_target_));
    last_target_ = reached;
    have_target_ = true;
    on_target_ = true;
    target_ = t;
    out_.mc_error = t.mc_error;
    out_.rate = t.rate;
    best_ = t.theta;
    next = t.theta;
    // Far from the limit the information of a few chains can send the step
    // anywhere: no correlation moves by more than the larger of
    // kLongestStep and kStepRatio EM steps in one chain.
    bool capped = false;
    const double reach = largest_difference(reached, at);
    const double longest =
        std::max(kLongestStep, kStepRatio * largest_difference(judged(model_, em), at));
    if (reach > longest) {
      std::vector<double> step(q_);
      for (std::size_t a = 0; a < q_; a++) step[a] = t.theta[a] - theta[a];
      std::vector<double> m;
      if (shortened(theta, step, longest / reach, model_, m)) next = m;
      best_ = next;
      capped = true;
    }
    // Nor does it go more than part of the way to the singular matrices:
    // the information of chains away from them says little of how fast
    // the likelihood falls near them, where the chains' information is
    // all but lost in the complete-data information.
    const double least = kToBoundary * least_eigenvalue(model_.matrix(theta));
    if (least_eigenvalue(model_.matrix(next)) < least) {
      std::vector<double> step(q_);
      for (std::size_t a = 0; a < q_; a++) step[a] = next[a] - theta[a];
      for (double f = 0.5; f > 1e-6; f *= 0.5) {
        std::vector<double> m;
        if (!shortened(theta, step, f, model_, m)) break;
        next = m;
        if (least_eigenvalue(model_.matrix(m)) >= least) break;
      }
      best_ = next;
      capped = true;
    }
    // A long step: the chains so far lie too far from the limit for the
    // linear relation, so the sums start again at the target (a Newton
    // step on the averaged score and information).
    if (capped || t.step > kRestart * tol_) {
      sums_.restart();
      have_target_ = false;
      on_target_ = false;
    }
    return true;
  }

  // The EM phase, or no target in the averaging phase (its first chain, or
  // no positive-definite step from the information of the chains so far):
  // the EM iterates and their diagnostic stand for the estimate.
  void em_iterate() {
    best_ = theta_;
    iterates_.push_back(model_.matrix(theta_));
    const mle::Convergence d = mle::diagnose_correlations(iterates_, tol_);
    out_.distance = d.known ? d.distance : kInf;
    out_.rate = d.rate;
    if (averaging_) {
      out_.mc_error = d.known ? d.noise : kNaN;
      return;
    }
    // The steps drown in the noise, or the limit is reached: from here on
    // the chains are averaged, and longer.
    if (out_.chains >= kEmChains || (d.known && (d.noise_dominated || d.converged))) {
      averaging_ = true;
      n_ = std::max(2 * n_, kAveragingSweeps);
    }
    // Nothing free (two binary characters under independence): the start
    // is the estimate.
    if (q_ == 0) {
      out_.converged = true;
      out_.distance = 0.0;
      out_.mc_error = 0.0;
    }
  }

  double step_length(const std::vector<double>& theta, const std::vector<double>& next) const {
    double change = 0.0;
    for (std::size_t a = 0; a < q_; a++) change += (next[a] - theta[a]) * (next[a] - theta[a]);
    return std::sqrt(change);
  }

  void report(long ran, double acceptance, double change) {
    const Matrix reported = model_.matrix(best_);
    ChainRecord rec;
    rec.constrained = options_.independent;
    rec.chain = out_.chains;
    rec.sweeps = ran;
    rec.state = out_.sweeps;
    rec.acceptance = c2_ > 0 ? acceptance : 1.0;
    rec.norm = change;
    rec.distance = out_.distance;
    rec.mc_error = out_.mc_error;
    rec.covariance = &reported;
    for (EngineObserver* o : observers_) o->chain_finished(rec);
  }

  // Near the limit, noise dominates: once the round's target is settled
  // (within kRestart tolerances of its chains) and its error is above
  // tol/2, the next chain is as long as the error asks for, with the
  // errors of the information falling too (see Averager::error_after), but
  // at most doubles the round's sweeps (the error of a few chains is itself
  // noisy), and is never so long that few chains remain.  Once the error is
  // small enough and only the distance is left, a short chain settles it
  // (the target moves little with it).
  void lengthen() {
    if (!averaging_) return;
    if (out_.mc_error <= tol_ / 2) {
      n_ = std::min(n_, kAveragingSweeps);
      return;
    }
    if (!on_target_ || sums_.chains() < 2 || !(target_.step <= kRestart * tol_) ||
        !std::isfinite(Averager::error_after(target_, 0.0, model_)))
      return;
    const double cap = std::max(sums_.weight(), 2.0 * static_cast<double>(n_));
    auto enough = [&](double m) { return Averager::error_after(target_, m, model_) <= tol_ / 2; };
    double less = 0.0, more = static_cast<double>(kAveragingSweeps);
    while (more < cap && !enough(more)) {
      less = more;
      more = std::min(2.0 * more, cap);
    }
    // The least that is enough, to within a twentieth.
    while (enough(more) && more - less > 0.05 * more) {
      const double mid = 0.5 * (less + more);
      if (enough(mid))
        more = mid;
      else
        less = mid;
    }
    more = std::max(more, static_cast<double>(kAveragingSweeps));
    n_ = std::min(static_cast<long>(std::ceil(more)),
                  std::max(options_.max_sweeps / 8, kAveragingSweeps));
  }

  const FitOptions& options_;
  const Observers& observers_;
  Rng& rng_;
  const mle::Model model_;
  const std::size_t q_;               // free parameters: the matrix's, then thresholds
  const double tol_;
  FitSampler sampler_;
  const double b_;
  std::vector<double> theta_;     // the current iterate
  std::vector<Matrix> iterates_;  // of the EM phase, for the diagnostic
  Averager sums_;
  std::vector<double> best_;      // the estimate to report
  const long c2_;
  FitResult out_;
  long n_ = 0, burnin_ = 0;
  bool averaging_ = false;
  std::vector<double> last_target_;    // what is judged of the last target
  bool have_target_ = false;           // in this round
  bool on_target_ = false;             // the estimate is a target of this round
  Averager::Target target_;            // the last target
};

}  // namespace

template <class Rng>
FitResult fit_mle(const CaseInput& input, const Matrix& start, Rng& rng,
                  const FitOptions& options, const Observers& observers) {
  if (fitted_exactly(input.data))
    return exact_fit(input.data, input.tree, input.sets, options.independent);
  return Fitter<Rng>(input, start, rng, options, observers).run();
}

template <class Rng>
mle::Estimates fit_errors(const CaseInput& input, const Matrix& r, bool independent,
                          long burnin, long sweeps, Rng& rng,
                          std::vector<double>* root_mean, const mle::Thresholds& thresholds) {
  if (fitted_exactly(input.data))
    return exact_errors(input.data, input.tree, input.sets, r, independent, root_mean);
  const mle::Model model = fit_model(input, independent);
  FitSampler sampler(input, model);
  const std::vector<double> theta = model.theta(
      admissible_start(r, model.shape()),
      thresholds.empty() ? starting_thresholds(input.data, input.tree) : thresholds);
  sampler.set(model, theta);
  sampler.run(burnin, rng, nullptr);
  mle::SweepMoments moments(model.order());
  if (root_mean == nullptr) {
    sampler.run(sweeps, rng, &moments);
  } else {
    // Sweep by sweep, the root's values (node 0, independent variables z)
    // taken to the characters by the sampler's transform, x = A z.
    const long c = input.data.chars();
    std::vector<double> sum(static_cast<std::size_t>(c), 0.0);
    for (long t = 0; t < sweeps; t++) {
      sampler.run(1, rng, &moments);
      const std::vector<double> x = sampler.root();
      for (long i = 0; i < c; i++) sum[static_cast<std::size_t>(i)] += x[static_cast<std::size_t>(i)];
    }
    for (double& x : sum) x /= static_cast<double>(std::max(sweeps, 1L));
    *root_mean = sum;
  }
  return mle::estimate_model(model, theta, static_cast<double>(sampler.branches()), moments,
                             posterior_covariance(moments));
}

template <class Rng>
mle::Estimates fitted_errors(const CaseInput& input, const FitResult& fit, bool independent,
                             long burnin, long sweeps, Rng& rng, std::vector<double>* root_mean,
                             long& used) {
  if (fit.exact) {
    used = 0;
    if (root_mean != nullptr) *root_mean = fit.root_mean;
    const mle::Shape shape = shape_of(input, independent);
    return mle::estimate_from(admissible_start(fit.covariance, shape), shape, fit.information,
                              Matrix(fit.information.n()));
  }
  if (fit.information_sweeps <= 0) {
    used = sweeps;
    return fit_errors(input, fit.covariance, independent, burnin, sweeps, rng, root_mean,
                      fit.thresholds);
  }
  // The chains of the fit's last round ran at iterates within a few
  // tolerances of the estimate, where the information changes little.
  const mle::Model model = fit_model(input, independent);
  Matrix info = fit.information;
  double weight = static_cast<double>(fit.information_sweeps);
  // What the errors need beyond the fit's chains, at most what tops them
  // up to `sweeps`.
  const long cap = std::max(sweeps - fit.information_sweeps, 0L);
  long more = 0;
  if (fit.errors_need > fit.information_sweeps)
    more = std::min(std::max(fit.errors_need - fit.information_sweeps, kLeastTopUp), cap);
  if (root_mean != nullptr) more = std::max(more, kRootSweeps);
  if (more > 0) {
    const Matrix extra =
        fit_errors(input, fit.covariance, independent, burnin, more, rng, root_mean,
                   fit.thresholds)
            .information;
    const double total = weight + static_cast<double>(more);
    info = (weight / total) * info + (static_cast<double>(more) / total) * extra;
    weight = total;
  }
  used = static_cast<long>(weight);
  return mle::estimate_model(
      model, model.theta(admissible_start(fit.covariance, model.shape()), fit.thresholds), info,
      fit.mc_covariance);
}

template mle::Estimates fit_errors<vornix::Stream>(const CaseInput&, const Matrix&, bool, long,
                                                   long, vornix::Stream&, std::vector<double>*,
                                                   const mle::Thresholds&);

template mle::Estimates fitted_errors<vornix::Stream>(const CaseInput&, const FitResult&, bool,
                                                      long, long, vornix::Stream&,
                                                      std::vector<double>*, long&);

template FitResult fit_mle<vornix::Stream>(const CaseInput&, const Matrix&, vornix::Stream&,
                                           const FitOptions&, const Observers&);

}  // namespace ondrel
