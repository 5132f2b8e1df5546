// The maximum-likelihood fit (see mle_fit.h).
//
// Every chain samples the latent values at the current matrix R and yields
// each sweep's statistic S (the sum over the branches of positive length of
// d d' / v, in the characters' scale).  From the chain's moments of S:
//  * the EM step: the M-step under unit liability variances
//    (mle::constrained_mstep) from the chain's mean statistic;
//  * Louis' observed information I at R, the complete-data information J,
//    and the score g at R (both linear in the mean statistic);
//  * the Newton step I^-1 g towards the root of the score, which is the
//    fixed point of the EM step.  It is the EM step amplified by
//    (1 - DM)^-1, DM = 1 - J^-1 I being the rate matrix of EM, so it does in
//    one chain what EM does in about 1 / (1 - rate) chains.
// The Newton step is taken when I is positive definite and the step keeps R
// positive definite and moves no parameter by more than `kTrust`; otherwise
// the EM step is taken.  Once Newton steps are taken, their targets R + I^-1 g
// are estimates of the limit with independent Monte Carlo errors (one chain
// each, covariance I^-1 D V D' I^-1, V the batch-means covariance of the
// mean statistic), and the next chain runs at their average weighted by
// sweeps; a target that disagrees with the average by more than its noise
// allows starts the average afresh.  The distance from the limit is the
// largest change of a correlation that the last Newton step asks for, and
// the Monte Carlo error that of the average.  When the noise dominates
// (the distance within three Monte Carlo errors of zero, the error above
// tol/2) the chains double in length.
#include "ondrel/engine/mle_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ondrel/engine/state.h"
#include "ondrel/engine/sweep.h"
#include "ondrel/math/mle.h"
#include "vornix/stream.h"

namespace ondrel {

namespace {

// The largest move of any parameter in one Newton step.
constexpr double kTrust = 0.3;

mle::Matrix to_mle(const Matrix& m) {
  const std::size_t n = static_cast<std::size_t>(m.n());
  mle::Matrix r(n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++)
      r(i, j) = m[static_cast<long>(i)][static_cast<long>(j)];
  return r;
}

Matrix from_mle(const mle::Matrix& m) {
  const long n = static_cast<long>(m.n());
  Matrix r(n);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++)
      r[i][j] = m(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
  return r;
}

// The sampler of one fit: the engine's state with the transform set to the
// lower Cholesky factor of R (its liability rows have unit length, since
// the liability variances are 1), and the values kept in the characters'
// scale whenever R changes.
class Sampler {
 public:
  Sampler(const CaseInput& in) : in_(in), s_(in.data, in.tree), a_(s_.c) {
    init_values(s_, in.data, in.tree);
    s_.AA.set_identity();
    set_transform(s_, in.tree);
    a_.set_identity();
    for (long k = 1; k < in.tree.n; k++)
      if (in.tree.vdown[k] > 0.0) branches_++;
  }

  long branches() const { return branches_; }
  long long proposed() const { return s_.proposed; }
  long long accepted() const { return s_.accepted; }

  // The values stay the same characters; the continuous values of the
  // tips are taken from the data again, so that no rounding accumulates.
  void set_matrix(const mle::Matrix& r) {
    const long c = s_.c, c1 = s_.c1;
    mle::Matrix l;
    mle::cholesky(r, l);
    Matrix next(c);
    for (long i = 0; i < c; i++)
      for (long j = 0; j <= i; j++)
        next[i][j] = l(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    std::vector<double> x(c);
    for (long k = 0; k < in_.tree.n; k++) {
      double* v = s_.val.data() + k * c;
      for (long i = 0; i < c; i++) {
        double sum = 0.0;
        for (long j = 0; j <= i; j++) sum += a_[i][j] * v[j];
        x[i] = sum;
      }
      if (in_.tree.istip[k])
        for (long i = 0; i < c1; i++) x[i] = in_.data.values[in_.tree.species[k]][i];
      for (long i = 0; i < c; i++) {
        double sum = x[i];
        for (long j = 0; j < i; j++) sum -= next[i][j] * v[j];
        v[i] = sum / next[i][i];
      }
    }
    a_ = next;
    s_.AA = next;
    set_transform(s_, in_.tree);
  }

  // n sweeps; with `moments`, each sweep's statistic in the characters'
  // scale is added to them.
  template <class Rng>
  void run(long n, Rng& rng, mle::SweepMoments* moments) {
    const long c = s_.c;
    std::vector<double> u(static_cast<std::size_t>(c * c));
    std::vector<double> au(static_cast<std::size_t>(c * c));
    std::vector<double> lower(mle::tri_size(static_cast<std::size_t>(c)));
    for (long t = 0; t < n; t++) {
      sweep(s_, in_.tree, rng, in_.settings.stepsize);
      if (moments == nullptr) continue;
      clear_covariances(s_);
      add_covariances(s_, in_.tree);
      for (long i = 0; i < c; i++) {
        const double* a = s_.acc.data() + s_.rowstart[i];
        for (long j = 0; j <= i; j++) u[i * c + j] = u[j * c + i] = a[j];
      }
      // A U A' with A lower triangular.
      for (long i = 0; i < c; i++)
        for (long j = 0; j < c; j++) {
          double sum = 0.0;
          for (long k = 0; k <= i; k++) sum += a_[i][k] * u[k * c + j];
          au[i * c + j] = sum;
        }
      for (long i = 0; i < c; i++)
        for (long j = 0; j <= i; j++) {
          double sum = 0.0;
          for (long k = 0; k <= j; k++) sum += au[i * c + k] * a_[j][k];
          lower[mle::tri_index(static_cast<std::size_t>(i), static_cast<std::size_t>(j))] = sum;
        }
      moments->add(lower);
    }
  }

 private:
  const CaseInput& in_;
  EngineState s_;
  Matrix a_;  // the transform: characters = a_ values
  long branches_ = 0;
};

// The correlations R_ij / sqrt(R_ii R_jj), i > j, in lower-triangle order.
std::vector<double> correlations(const mle::Matrix& r) {
  std::vector<double> out;
  for (std::size_t i = 1; i < r.n(); i++)
    for (std::size_t j = 0; j < i; j++) out.push_back(r(i, j) / std::sqrt(r(i, i) * r(j, j)));
  return out;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t k = 0; k < a.size(); k++) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

// The largest Monte Carlo standard error of a correlation, from the
// covariance of theta by the delta method.
double correlation_error(const mle::Matrix& r, const mle::Matrix& cov,
                         const std::vector<mle::Param>& params) {
  double worst = 0.0;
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
// s_a = sum_kl D_a,kl S_kl - (B/2) tr(E_a P).
std::vector<double> score(const mle::Matrix& r, const std::vector<double>& s_lower, double b,
                          const std::vector<mle::Param>& params, const mle::Rect& d) {
  mle::Matrix l;
  mle::cholesky(r, l);
  const mle::Matrix pm = mle::inverse_from_cholesky(l);
  std::vector<double> g(params.size());
  for (std::size_t a = 0; a < params.size(); a++) {
    double sum = 0.0;
    for (std::size_t x = 0; x < d.cols; x++) sum += d(a, x) * s_lower[x];
    const mle::Param& pa = params[a];
    const double tr = (pa.i == pa.j) ? pm(pa.i, pa.i) : 2.0 * pm(pa.i, pa.j);
    g[a] = sum - 0.5 * b * tr;
  }
  return g;
}

// The rate of EM: the largest eigenvalue of 1 - J^-1 I, that is 1 minus
// the smallest eigenvalue of L^-1 I L^-T with J = L L'.
double em_rate(const mle::Matrix& j, const mle::Matrix& info) {
  mle::Matrix l;
  if (!mle::cholesky(j, l)) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t q = j.n();
  // Eigenvalues of J^-1 I equal those of the symmetric L^-1 I L^-T; the
  // smallest is found by the eigen routine on the latter.
  mle::Matrix linv(q);
  for (std::size_t c = 0; c < q; c++) {
    std::vector<double> e(q, 0.0);
    e[c] = 1.0;
    // Solve L y = e by forward substitution.
    for (std::size_t i = 0; i < q; i++) {
      double sum = e[i];
      for (std::size_t k = 0; k < i; k++) sum -= l(i, k) * linv(k, c);
      linv(i, c) = sum / l(i, i);
    }
  }
  const mle::Matrix m = linv * info * mle::transpose(linv);
  Matrix work(static_cast<long>(q)), vecs(static_cast<long>(q));
  for (std::size_t a = 0; a < q; a++)
    for (std::size_t b = 0; b < q; b++)
      work[static_cast<long>(a)][static_cast<long>(b)] = 0.5 * (m(a, b) + m(b, a));
  std::vector<double> eig(q + 1, 0.0);
  qreigen(work.rows(), static_cast<long>(q), vecs.rows(), eig.data());
  double smallest = std::numeric_limits<double>::infinity();
  for (std::size_t a = 0; a < q; a++) smallest = std::min(smallest, eig[a]);
  return 1.0 - smallest;
}

// A start that fits the constraints: liability variances 1, masked
// entries 0, positive definite; else the identity.
mle::Matrix admissible_start(const Matrix& start, const mle::Shape& shape) {
  const std::size_t p = shape.p();
  if (static_cast<std::size_t>(start.n()) == p) {
    mle::Matrix r = to_mle(start);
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
      if (finite && mle::positive_definite(r)) return r;
    }
  }
  return mle::Matrix::identity(p);
}

}  // namespace

template <class Rng>
FitResult fit_mle(const CaseInput& input, const Matrix& start, Rng& rng,
                  const FitOptions& options, const Observers& observers) {
  const long c1 = input.data.chars1, c2 = input.data.chars2;
  mle::Shape shape;
  shape.c1 = static_cast<int>(c1);
  shape.c2 = static_cast<int>(c2);
  if (options.independent)
    for (long v : input.sets) shape.groups.push_back(static_cast<int>(v));
  const std::vector<mle::Param> params = mle::free_parameters(shape);
  const std::size_t q = params.size();
  const double tol = options.tolerance;

  Sampler sampler(input);
  const double b = static_cast<double>(sampler.branches());
  mle::Matrix r = admissible_start(start, shape);
  sampler.set_matrix(r);

  FitResult out;
  out.rate = std::numeric_limits<double>::quiet_NaN();
  out.distance = std::numeric_limits<double>::infinity();
  out.mc_error = std::numeric_limits<double>::quiet_NaN();
  long n = std::max(options.chain_sweeps, 64L);
  const long burnin = std::max(options.burnin, 0L);

  // The average of the Newton targets, weighted by sweeps.
  std::vector<double> avg(q, 0.0);
  mle::Matrix avg_cov(q);  // Monte Carlo covariance of the average
  double avg_weight = 0.0;
  // The average of Louis' information over the same chains.
  mle::Matrix info_avg(q);
  double info_weight = 0.0;

  while (true) {
    // The last chain takes what is left of the sweeps.
    const long left = options.max_sweeps - out.sweeps - burnin;
    if (out.chains > 0 && left < 64) break;
    if (out.chains > 0) n = std::min(n, left);
    sampler.run(burnin, rng, nullptr);
    const long long proposed0 = sampler.proposed(), accepted0 = sampler.accepted();
    mle::SweepMoments moments(shape.p());
    sampler.run(n, rng, &moments);
    out.sweeps += burnin + n;
    out.chains++;
    const long long proposed = sampler.proposed() - proposed0;
    const double acceptance =
        proposed > 0 ? static_cast<double>(sampler.accepted() - accepted0) / proposed : 1.0;

    const mle::Matrix sbar = moments.mean();
    const std::vector<double> theta = mle::theta_of(r, params);
    const mle::MStep em = mle::constrained_mstep(sbar, b, shape.c1, shape.c2, r, shape.groups);
    const std::vector<double> theta_em = mle::theta_of(em.r, params);

    // Louis' information and the Newton step.
    bool newton = false;
    bool independent_info = false;
    std::vector<double> target = theta_em;
    mle::Matrix step_cov(q);
    double step_distance = std::numeric_limits<double>::infinity();
    if (q > 0 && moments.count() >= 2) {
      const mle::Matrix info_chain =
          mle::louis_information(r, sbar, moments.covariance(), b, params);
      // The step uses the information of the earlier chains where there
      // are some: this chain's information and score come from the same
      // sums, and their correlation would bias the step by the order of
      // the Monte Carlo variance.
      independent_info = info_weight > 0.0;
      const mle::Matrix info = independent_info ? info_avg : info_chain;
      mle::Matrix li;
      if (mle::cholesky(info, li)) {
        const mle::Rect d = mle::score_coefficients(r, params);
        const std::vector<double> g = score(r, moments.mean_lower(), b, params, d);
        const std::vector<double> delta = mle::solve_from_cholesky(li, g);
        double largest = 0.0;
        for (double v : delta) largest = std::max(largest, std::fabs(v));
        std::vector<double> t(q);
        for (std::size_t a = 0; a < q; a++) t[a] = theta[a] + delta[a];
        const mle::Matrix rt = mle::matrix_of(t, params, shape);
        if (largest <= kTrust && mle::positive_definite(rt)) {
          newton = true;
          target = t;
          step_distance = largest_difference(correlations(rt), correlations(r));
          // I^-1 D V D' I^-1 from the batch means of the mean statistic.
          const mle::Matrix v = moments.mean_covariance();
          const mle::Matrix iinv = mle::inverse_from_cholesky(li);
          mle::Matrix dvd(q);
          for (std::size_t a = 0; a < q; a++)
            for (std::size_t e = 0; e < q; e++) {
              double sum = 0.0;
              for (std::size_t x = 0; x < d.cols; x++) {
                double inner = 0.0;
                for (std::size_t y = 0; y < d.cols; y++) inner += v(x, y) * d(e, y);
                sum += d(a, x) * inner;
              }
              dvd(a, e) = sum;
            }
          step_cov = iinv * dvd * iinv;
          for (std::size_t a = 0; a < q; a++)
            if (!std::isfinite(step_cov(a, a))) step_cov = mle::Matrix(q, 0.0);
          out.rate = em_rate(mle::complete_information(r, sbar, b, params), info);
        }
      }
      if (newton) {
        const double w = static_cast<double>(n);
        const double total = info_weight + w;
        info_avg = (info_weight / total) * (info_weight > 0.0 ? info_avg : info_chain) +
                   (w / total) * info_chain;
        info_weight = total;
      } else {
        info_weight = 0.0;
      }
    } else if (q == 0) {
      newton = true;
      step_distance = 0.0;
    }

    // The next matrix: the EM step, or the average of the Newton targets.
    std::vector<double> next = target;
    if (newton && q > 0 && independent_info) {
      bool agrees = avg_weight > 0.0;
      if (agrees) {
        for (std::size_t a = 0; a < q; a++) {
          const double sd = std::sqrt(step_cov(a, a) + avg_cov(a, a));
          if (std::fabs(target[a] - avg[a]) > 4.0 * sd + 1e-12) agrees = false;
        }
      }
      const double w = static_cast<double>(n);
      if (!agrees) {
        avg = target;
        avg_cov = step_cov;
        avg_weight = w;
      } else {
        const double total = avg_weight + w;
        const double f0 = avg_weight / total, f1 = w / total;
        for (std::size_t a = 0; a < q; a++) avg[a] = f0 * avg[a] + f1 * target[a];
        avg_cov = (f0 * f0) * avg_cov + (f1 * f1) * step_cov;
        avg_weight = total;
      }
      next = avg;
    } else {
      avg_weight = 0.0;
    }
    mle::Matrix rn = mle::matrix_of(next, params, shape);
    if (!mle::positive_definite(rn)) rn = em.r;

    double change = 0.0;
    for (std::size_t a = 0; a < q; a++)
      change += (next[a] - theta[a]) * (next[a] - theta[a]);
    change = std::sqrt(change);
    r = rn;
    sampler.set_matrix(r);

    out.distance = newton ? step_distance : std::numeric_limits<double>::infinity();
    out.mc_error = newton ? correlation_error(r, avg_cov, params)
                          : std::numeric_limits<double>::quiet_NaN();
    const Matrix reported = from_mle(r);
    ChainRecord rec;
    rec.constrained = options.independent;
    rec.chain = out.chains;
    rec.sweeps = n;
    rec.state = out.sweeps;
    rec.acceptance = c2 > 0 ? acceptance : 1.0;
    rec.norm = change;
    rec.covariance = &reported;
    for (EngineObserver* o : observers) o->chain_finished(rec);

    if (newton && (q == 0 || independent_info) && out.distance <= tol &&
        out.mc_error <= tol / 2) {
      out.converged = true;
      break;
    }
    // Noise dominates the step: longer chains.
    if (newton && out.mc_error > tol / 2 && out.distance <= 3.0 * out.mc_error + tol)
      n = 2 * n;
  }
  out.covariance = from_mle(r);
  return out;
}

template FitResult fit_mle<vornix::Stream>(const CaseInput&, const Matrix&, vornix::Stream&,
                                           const FitOptions&, const Observers&);

}  // namespace ondrel
