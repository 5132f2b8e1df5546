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
//    information averaged over the earlier chains, those of the EM phase
//    too (one chain's information is noisy when much information is
//    missing, and the latest chain's is correlated with its score),
//    corrected along the last steps by the change of the scores over them
//    (a secant), and its Monte Carlo covariance is
//    I^-1 Var(e_bar) I^-1 from each chain's batch means.  The next chain
//    runs at the target, so the iterates stay near the limit, where the
//    linear relation holds.  Far from the limit this is Newton's method:
//    a target far from the round's iterates starts a new round there.  An
//    information from few chains can be far off, so its observed share in
//    any direction is held at kLeastShare at the least, no step moves a
//    correlation by more than the larger of kLongestStep and kStepRatio EM
//    steps, and a step that leaves the positive-definite matrices is
//    shortened.  Near the limit the chains double in length while the
//    Monte Carlo error is above tol/2, and go back to the first length
//    once only the distance is left.
// It stops after at least kLeastChains chains of a round when the target
// is within tol of the mean of the round's iterates (the linear step is
// small) and of the last target (twice the move), and the Monte Carlo
// error of every correlation is below tol/2, or when the sweeps run out.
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
// (see held_information).
constexpr double kLeastShare = 0.05;
// A target this many tolerances from the mean of the iterates starts the
// averaging again.
constexpr double kRestart = 4.0;
// The curvature along each of the last kSecantPairs steps is taken from the
// chains' scores when it stands kSecantClear Monte Carlo errors clear of 0,
// and changes the information along the step by at most the factor
// kSecantRange (see Sums::secant).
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

// The largest Monte Carlo standard error of a correlation, from the
// covariance of theta by the delta method, or of a free threshold.
double correlation_error(const mle::Model& model, const std::vector<double>& theta,
                         const Matrix& cov) {
  const Matrix r = model.matrix(theta);
  const std::vector<mle::Param>& params = model.params();
  double worst = 0.0;
  for (std::size_t f = 0; f < model.m(); f++) {
    const std::size_t a = model.q() + f;
    worst = std::max(worst, std::sqrt(std::max(cov(a, a), 0.0)));
  }
  const std::size_t q = params.size();
  for (std::size_t i = 1; i < r.n(); i++)
    for (std::size_t j = 0; j < i; j++) {
      const double sii = r(i, i), sjj = r(j, j), rho = r(i, j) / std::sqrt(sii * sjj);
      std::vector<double> g(q, 0.0);
      for (std::size_t a = 0; a < q; a++) {
        const mle::Param& pa = params[a];
        if (pa.i == i && pa.j == j) g[a] = 1.0 / std::sqrt(sii * sjj);
        if (pa.i == i && pa.j == i) g[a] = -rho / (2.0 * sii);
        if (pa.i == j && pa.j == j) g[a] = -rho / (2.0 * sjj);
      }
      double v = 0.0;
      for (std::size_t a = 0; a < q; a++)
        for (std::size_t b = 0; b < q; b++) v += g[a] * cov(a, b) * g[b];
      worst = std::max(worst, std::sqrt(std::max(v, 0.0)));
    }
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

// Louis' information I with the eigenvalues of J^-1 I (the share of the
// complete-data information J that is observed, in each direction) held at
// kLeastShare at the least, into `held`; `smallest` is the least of them
// before (1 minus it is the rate of EM).  The information of a few chains
// is noisy where much is missing, and may not even be positive definite: a
// Newton step on it could have any length, and held, no direction's step
// exceeds 1 / kLeastShare EM steps.  False when J is not positive definite.
bool held_information(const Matrix& j, const Matrix& info, Matrix& held,
                      double& smallest) {
  Matrix l;
  if (!cholesky(j, l, Definite::well_clear)) return false;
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
  smallest = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < q; k++) smallest = std::min(smallest, eig[k]);
  // L (V max(eig, kLeastShare) V') L'; the eigenvectors are the rows of vecs.
  Matrix mh(q);
  for (std::size_t a = 0; a < q; a++)
    for (std::size_t b = 0; b < q; b++) {
      double sum = 0.0;
      for (std::size_t k = 0; k < q; k++)
        sum += std::max(eig[k], kLeastShare) * vecs(k, a) * vecs(k, b);
      mh(a, b) = sum;
    }
  held = l * mh * transpose(l);
  return std::isfinite(smallest);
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

// The sums of the averaging phase.  Near the limit the iterates theta_k
// and the scores g_k at them satisfy g_k = I (theta* - theta_k) + e_k, e_k
// the Monte Carlo error of chain k's mean score; so with the means over the
// chains of a round (weighted by sweeps),
// theta* = theta_bar + I^-1 g_bar - I^-1 e_bar.  I is Louis' information
// averaged over the chains before the latest, and the Monte Carlo
// covariance of the target is I^-1 Var(e_bar) I^-1, Var(e_bar) from each
// chain's batch means.  A round starts again (restart) when the chains so
// far lie too far from the target for the linear relation; the information,
// which changes slowly with theta, is kept over every round.
class Sums {
 public:
  explicit Sums(std::size_t q)
      : q_(q), theta_(q, 0.0), g_(q, 0.0), noise_(q), round_info_(q), info_(q), j_(q),
        earlier_info_(q), earlier_j_(q) {}

  // Chains of the current round, their sweeps, and Louis' information
  // averaged over them (each chain's at its iterate).
  long chains() const { return chains_; }
  double weight() const { return weight_; }
  const Matrix& round_information() const { return round_info_; }

  // A chain of the round at iterate theta.
  void add(const mle::Model& model, const std::vector<double>& theta,
           const mle::SweepMoments& m, double b, double w) {
    const Chain k = chain(model, theta, m, b, w);
    const double total = weight_ + w, f0 = weight_ / total, f1 = w / total;
    for (std::size_t a = 0; a < q_; a++) {
      theta_[a] = f0 * theta_[a] + f1 * theta[a];
      g_[a] = f0 * g_[a] + f1 * k.g[a];
    }
    noise_ = (f0 * f0) * noise_ + (f1 * f1) * k.v;
    round_info_ = f0 * round_info_ + f1 * k.info;
    weight_ = total;
    chains_++;
  }

  // A chain of the EM phase: its iterate lies too far from the limit for
  // the target's linear relation, but its information, and its score for
  // the secants, count.
  void add_em(const mle::Model& model, const std::vector<double>& theta,
              const mle::SweepMoments& m, double b, double w) {
    chain(model, theta, m, b, w);
  }

  // A new round: the chains so far stop counting for the target.
  void restart() {
    theta_.assign(q_, 0.0);
    g_.assign(q_, 0.0);
    noise_ = Matrix(q_);
    round_info_ = Matrix(q_);
    weight_ = 0.0;
    chains_ = 0;
  }

  const std::vector<double>& mean() const { return theta_; }

  struct Target {
    bool ok = false;
    std::vector<double> theta;
    Matrix mc_covariance;  // of the target, in theta
    double mc_error = 0.0;
    double rate = 0.0;
  };

  // The information is that of the chains before the latest: the latest
  // chain's information and score come from the same sums, and their
  // correlation would bias the step by the order of its Monte Carlo
  // variance.
  Target target(const mle::Model& model) const {
    Target t;
    if (chains_ < 1 || info_chains_ < 2) return t;
    Matrix li;
    Matrix held;
    double smallest = 0.0;
    if (!held_information(earlier_j_, earlier_info_, held, smallest)) return t;
    secant(held);
    if (!cholesky(held, li, Definite::well_clear)) return t;
    const std::vector<double> delta = solve_from_cholesky(li, g_);
    // A step that leaves the positive-definite matrices is shortened
    // until it stays (theta_bar, a mean of such matrices' entries, is one).
    if (!shortened(theta_, delta, 1.0, model, t.theta)) return t;
    const Matrix iinv = inverse_from_cholesky(li);
    t.mc_covariance = iinv * noise_ * iinv;
    t.mc_error = correlation_error(model, t.theta, t.mc_covariance);
    t.rate = 1.0 - smallest;
    t.ok = std::isfinite(t.mc_error);
    return t;
  }

 private:
  struct Chain {
    std::vector<double> theta, g;  // its iterate and mean score
    Matrix v;                 // the Monte Carlo covariance of g
    Matrix info;              // Louis' information at the iterate
  };

  // One chain's score, its Monte Carlo covariance and its information,
  // which count for the information over every chain and, for the
  // secants, among the last chains.
  Chain chain(const mle::Model& model, const std::vector<double>& theta,
              const mle::SweepMoments& m, double b, double w) {
    const Matrix d = model.score_coefficients(theta);
    Chain k;
    k.theta = theta;
    k.g = score(model, theta, m, b, d);
    k.info = model.louis_information(theta, m.mean(), posterior_covariance(m), b);
    const Matrix jc = model.complete_information(theta, m.mean(), b);
    const Matrix v = m.mean_covariance();
    k.v = Matrix(q_);
    for (std::size_t a = 0; a < q_; a++)
      for (std::size_t e = 0; e < q_; e++) {
        double sum = 0.0;
        for (std::size_t x = 0; x < d.cols(); x++) {
          double inner = 0.0;
          for (std::size_t y = 0; y < d.cols(); y++) inner += v(x, y) * d(e, y);
          sum += d(a, x) * inner;
        }
        k.v(a, e) = sum;
      }
    recent_.push_back(k);
    if (recent_.size() > kSecantPairs + 1) recent_.erase(recent_.begin());
    add_information(k.info, jc, w);
    return k;
  }

  // The information along the steps between the last chains, from their
  // scores: g_k - g_k+1 = I s_k for the step s_k from chain k to k + 1.
  // Where much information is missing, Louis' information is the small
  // difference of two large terms, and the chains' average of it (over
  // iterates far from the limit, too) is often too small along the
  // directions it errs in: the steps overshoot the limit, each about as
  // far as the last.  Step by step, oldest first, s' held s is set to
  // match s' y (a rank-one change, which leaves the directions conjugate
  // to s alone) when s' y stands clear of its Monte Carlo error, the
  // change at most a factor kSecantRange either way.
  void secant(Matrix& held) const {
    for (std::size_t k = 1; k < recent_.size(); k++) secant(held, recent_[k - 1], recent_[k]);
  }
  void secant(Matrix& held, const Chain& from, const Chain& to) const {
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

  // The information over every chain of every round, and of the EM phase.
  void add_information(const Matrix& info, const Matrix& jc, double w) {
    const double all = info_weight_ + w, h0 = info_weight_ / all, h1 = w / all;
    earlier_info_ = info_;
    earlier_j_ = j_;
    info_ = h0 * info_ + h1 * info;
    j_ = h0 * j_ + h1 * jc;
    info_weight_ = all;
    info_chains_++;
  }

  std::size_t q_;
  std::vector<double> theta_, g_;
  Matrix noise_, round_info_, info_, j_, earlier_info_, earlier_j_;
  double weight_ = 0.0, info_weight_ = 0.0;
  long chains_ = 0, info_chains_ = 0;
  std::vector<Chain> recent_;
};

}  // namespace

template <class Rng>
FitResult fit_mle(const CaseInput& input, const Matrix& start, Rng& rng,
                  const FitOptions& options, const Observers& observers) {
  if (fitted_exactly(input.data))
    return exact_fit(input.data, input.tree, input.sets, options.independent);
  const long c2 = input.data.chars2;
  const mle::Model model = fit_model(input, options.independent);
  const std::size_t q = model.size();
  const double tol = options.tolerance;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();

  FitSampler sampler(input, model);
  const double b = static_cast<double>(sampler.branches());
  std::vector<double> theta =
      model.theta(admissible_start(start, model.shape()),
                  options.start_thresholds.empty() ? starting_thresholds(input.data, input.tree)
                                                   : options.start_thresholds);
  sampler.set(model, theta);

  FitResult out;
  out.rate = nan;
  out.distance = inf;
  out.mc_error = nan;
  long n = std::max(options.chain_sweeps, 64L);
  const long burnin = std::max(options.burnin, 0L);

  // Phase A: the EM iterates, judged by the diagnostic.
  std::vector<Matrix> iterates{model.matrix(theta)};
  bool averaging = false;
  // Phase B: sums over its chains, weighted by sweeps.
  Sums sums(q);
  std::vector<double> best = theta;  // the estimate to report
  std::vector<double> last_target;  // what is judged of the last target
  bool have_target = false;          // in this round
  bool on_target = false;            // the estimate is a target of this round
  Matrix target_mc;             // its Monte Carlo covariance

  while (true) {
    // The last chain takes what is left of the sweeps.
    const long left = options.max_sweeps - out.sweeps - burnin;
    if (out.chains > 0 && left < 64) break;
    if (out.chains > 0) n = std::min(n, left);
    sampler.run(burnin, rng, nullptr);
    const long long proposed0 = sampler.proposed(), accepted0 = sampler.accepted();
    mle::SweepMoments moments(model.order());
    sampler.run(n, rng, &moments);
    const long ran = n;  // n may grow below, for the next chain
    out.sweeps += burnin + n;
    out.chains++;
    const long long proposed = sampler.proposed() - proposed0;
    const double acceptance =
        proposed > 0 ? static_cast<double>(sampler.accepted() - accepted0) / proposed : 1.0;

    // Each chain is a valid sampler whatever its proposal, so the spread
    // is tuned between chains towards an acceptance of about 0.35 (the
    // settings' spread is often far too small for the fit's chains, which
    // then mix slowly).
    if (c2 > 0 && proposed > 0) {
      if (acceptance > 0.45) sampler.set_stepsize(std::min(sampler.stepsize() * 1.5, 10.0));
      if (acceptance < 0.25) sampler.set_stepsize(std::max(sampler.stepsize() / 1.5, 1e-3));
    }
    const std::vector<double> em = model.mstep(moments.mean(), b, theta);

    // The next matrix: the EM step, or in the averaging phase the target
    // of the sums (the estimate of the limit) once it can be formed.
    std::vector<double> next = em;
    bool fallback = false;  // no target: the EM step, judged as in phase A
    // The EM phase's chains count for the first Newton step.
    if (!averaging && q > 0) sums.add_em(model, theta, moments, b, static_cast<double>(ran));
    if (averaging && q > 0) {
      sums.add(model, theta, moments, b, static_cast<double>(ran));
      const Sums::Target t = sums.target(model);
      const std::vector<double> mean = sums.mean();
      best = t.ok ? t.theta : mean;
      // The distance: the linear step from the mean of the iterates, and
      // twice the last move of the target (an information that is off
      // makes the targets creep towards the limit, each move a fraction
      // of the way).
      out.distance = inf;
      if (t.ok) {
        out.distance = largest_difference(judged(model, t.theta), judged(model, mean));
        if (have_target)
          out.distance = std::max(out.distance,
                                  2.0 * largest_difference(judged(model, t.theta), last_target));
        last_target = judged(model, t.theta);
        have_target = true;
        on_target = true;
        target_mc = t.mc_covariance;
      }
      out.mc_error = t.ok ? t.mc_error : nan;
      if (t.ok) {
        out.rate = t.rate;
        next = t.theta;
        // Far from the limit the information of a few chains can send the
        // step anywhere: no correlation moves by more than the larger of
        // kLongestStep and kStepRatio EM steps in one chain.
        bool capped = false;
        const double reach = largest_difference(judged(model, t.theta), judged(model, theta));
        const double longest =
            std::max(kLongestStep,
                     kStepRatio * largest_difference(judged(model, em), judged(model, theta)));
        if (reach > longest) {
          std::vector<double> step(q);
          for (std::size_t a = 0; a < q; a++) step[a] = t.theta[a] - theta[a];
          std::vector<double> m;
          if (shortened(theta, step, longest / reach, model, m)) next = m;
          best = next;
          capped = true;
        }
        // A long step: the chains so far lie too far from the limit for the
        // linear relation, so the sums start again at the target (a Newton
        // step on the averaged score and information).
        if (capped ||
            largest_difference(judged(model, t.theta), judged(model, mean)) > kRestart * tol) {
          sums.restart();
          have_target = false;
          on_target = false;
        }
      } else {
        fallback = true;
        on_target = false;
      }
    }
    double change = 0.0;
    for (std::size_t a = 0; a < q; a++) change += (next[a] - theta[a]) * (next[a] - theta[a]);
    change = std::sqrt(change);
    theta = next;
    sampler.set(model, theta);
    // The EM phase, or no target in the averaging phase (its first chain,
    // or no positive-definite step from the information of the chains so
    // far): the EM iterates and their diagnostic stand for the estimate.
    if (!averaging || fallback) {
      best = theta;
      iterates.push_back(model.matrix(theta));
      const mle::Convergence d = mle::diagnose_correlations(iterates, tol);
      out.distance = d.known ? d.distance : inf;
      out.rate = d.rate;
      if (fallback) out.mc_error = d.known ? d.noise : nan;
      if (!averaging) {
        // The steps drown in the noise, or the limit is reached: from here
        // on the chains are averaged, and longer.
        if (out.chains >= kEmChains || (d.known && (d.noise_dominated || d.converged))) {
          averaging = true;
          n = std::max(2 * n, kAveragingSweeps);
        }
        // Nothing free (two binary characters under independence): the
        // start is the estimate.
        if (q == 0) {
          out.converged = true;
          out.distance = 0.0;
          out.mc_error = 0.0;
        }
      }
    }
    const Matrix reported = model.matrix(best);
    ChainRecord rec;
    rec.constrained = options.independent;
    rec.chain = out.chains;
    rec.sweeps = ran;
    rec.state = out.sweeps;
    rec.acceptance = c2 > 0 ? acceptance : 1.0;
    rec.norm = change;
    rec.distance = out.distance;
    rec.mc_error = out.mc_error;
    rec.covariance = &reported;
    for (EngineObserver* o : observers) o->chain_finished(rec);
    if (q == 0 && out.converged) break;
    if (averaging && sums.chains() >= kLeastChains && out.distance <= tol && out.mc_error <= tol / 2) {
      out.converged = true;
      break;
    }
    // Near the limit, noise dominates: longer chains, but never so long
    // that few remain.
    if (averaging && sums.chains() >= 2 && !(out.mc_error <= tol / 2) && out.distance <= 4.0 * tol)
      n = std::min(2 * n, std::max(options.max_sweeps / 8, n));
    // The Monte Carlo error is small enough, the distance not yet: a
    // short chain settles it (the target moves little with it).
    else if (averaging && out.mc_error <= tol / 2)
      n = std::min(n, kAveragingSweeps);
  }
  out.covariance = model.matrix(best);
  out.thresholds = model.thresholds(best);
  out.last_chain = n;
  if (on_target && sums.chains() > 0) {
    out.information = sums.round_information();
    out.information_sweeps = static_cast<long>(sums.weight());
    out.mc_covariance = target_mc;
  }
  // Correlations lie in [-1, 1]: no distance between two exceeds 2.
  if (out.distance > 2.0) out.distance = 2.0;
  return out;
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
  long more = std::max(sweeps - fit.information_sweeps, 0L);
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
