// The likelihood of the rate matrix and the thresholds together; the
// formulas are in thresholds.h.
#include "ondrel/math/thresholds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ondrel {
namespace mle {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// E_a y for the symmetric unit E_a and a vector y.
std::vector<double> unit_times(const Param& a, const std::vector<double>& y, std::size_t p) {
  std::vector<double> out(p, 0.0);
  out[a.i] += y[a.j];
  // An off-diagonal unit has ones at (i, j) and (j, i), so both entries are filled; a diagonal one
  // must be added once only.
  if (a.i != a.j) out[a.j] += y[a.i];
  return out;
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Inverts R through its Cholesky factor. score, complete_information and mstep all take P from
// here, so they throw when R fails the well_clear test.
Matrix precision_of(const Matrix& r) {
  Matrix l;
  if (!cholesky(r, l, Definite::well_clear))
    throw std::invalid_argument("thresholds: R not positive definite");
  return inverse_from_cholesky(l);
}

}  // namespace

// params_ is built from the member shape_, not the moved-from argument, which relies on shape_
// being declared before it. The loop lists positions 1 to k − 2 of each character in turn, so a
// character of 4 states adds positions 1 and 2. Because they are consecutive, f − 1 is the
// threshold just below f whenever position_[f] > 1; the gap computations depend on this.
Model::Model(Shape shape, std::vector<OrderedCharacter> ordered)
    : shape_(std::move(shape)), params_(free_parameters(shape_)), ordered_(std::move(ordered)) {
  for (std::size_t c = 0; c < ordered_.size(); c++)
    for (std::size_t a = 1; a + 1 < ordered_[c].states(); a++) {
      owner_.push_back(c);
      position_.push_back(a);
    }
}

std::size_t Model::variable(std::size_t f) const {
  return static_cast<std::size_t>(shape_.c1) + ordered_[owner_[f]].discrete;
}

std::vector<double> Model::theta(const Matrix& r, const Thresholds& t) const {
  std::vector<double> x = theta_of(r, params_);
  for (std::size_t f = 0; f < m(); f++) x.push_back(t[ordered_[owner_[f]].discrete][position_[f]]);
  return x;
}

Matrix Model::matrix(const std::vector<double>& theta) const {
  return matrix_of(theta, params_, shape_);
}

Thresholds Model::thresholds(const std::vector<double>& theta) const {
  Thresholds t(static_cast<std::size_t>(shape_.c2), std::vector<double>{0.0});
  // An ordered character of k states gets k − 1 entries. Entry 0 is never written below, so the
  // fixed first threshold stays 0; binary characters keep their single 0.
  for (const OrderedCharacter& o : ordered_) t[o.discrete].assign(o.states() - 1, 0.0);
  for (std::size_t f = 0; f < m(); f++)
    t[ordered_[owner_[f]].discrete][position_[f]] = theta[q() + f];
  return t;
}

bool Model::admissible(const std::vector<double>& theta) const {
  for (std::size_t f = 0; f < m(); f++) {
    const double below = position_[f] == 1 ? 0.0 : theta[q() + f - 1];
    // The comparison is negated so that a NaN threshold is refused as well as one that ties with
    // or falls below its predecessor.
    if (!(theta[q() + f] > below) || !std::isfinite(theta[q() + f])) return false;
  }
  return positive_definite(matrix(theta), Definite::well_clear);
}

Matrix Model::reduced(const std::vector<double>& theta, const Matrix& u) const {
  const std::size_t p = this->p();
  if (m() == 0) return u;
  // T U_aug T' with T = [I | W].
  Matrix tu(p, order());
  for (std::size_t i = 0; i < p; i++)
    for (std::size_t c = 0; c < order(); c++) tu(i, c) = u(i, c);
  // Each column of W has one nonzero entry, so multiplying by T adds t_f times row p + f to the
  // row of the threshold's variable.
  for (std::size_t f = 0; f < m(); f++)
    for (std::size_t c = 0; c < order(); c++) tu(variable(f), c) += theta[q() + f] * u(p + f, c);
  Matrix out(p);
  for (std::size_t i = 0; i < p; i++)
    for (std::size_t j = 0; j < p; j++) out(i, j) = tu(i, j);
  // The product with T' does the same to columns. With p = m = 1, U_aug = [[4, 1], [1, 3]] and t =
  // 2, tu is (6, 7) and the result is 6 + 2 · 7 = 20.
  for (std::size_t f = 0; f < m(); f++)
    for (std::size_t i = 0; i < p; i++) out(i, variable(f)) += theta[q() + f] * tu(i, p + f);
  return out;
}

double Model::q_value(const std::vector<double>& theta, const Matrix& u, double b) const {
  // R and the thresholds meet only in the reduced matrix; the loop then adds the log Jacobians.
  // The thresholds must be rising, since the log of each gap is taken.
  double value = mle::q_value(matrix(theta), reduced(theta, u), b);
  for (std::size_t f = 0; f < m(); f++) {
    // The inner state below threshold f, between it and the one before.
    const double below = position_[f] == 1 ? 0.0 : theta[q() + f - 1];
    value += ordered_[owner_[f]].counts[position_[f]] * std::log(theta[q() + f] - below);
  }
  return value;
}

// The score in the thresholds, g_f = -(P G)_(l_f, p+f) + dJ/dt_f with
// G = T U_aug, and the curvature -d2 l_c / dt_f dt_g at fixed R:
// P_(l_f l_g) U_aug(p+f, p+g) + the Jacobian's.
void Model::threshold_terms(const std::vector<double>& theta, const Matrix& pm,
                            const Matrix& u, std::vector<double>& g, Matrix& h) const {
  const std::size_t p = this->p(), mm = m();
  g.assign(mm, 0.0);
  h = Matrix(mm);
  for (std::size_t f = 0; f < mm; f++) {
    // Column p + f of G.
    std::vector<double> col(p);
    for (std::size_t i = 0; i < p; i++) col[i] = u(i, p + f);
    for (std::size_t e = 0; e < mm; e++) col[variable(e)] += theta[q() + e] * u(p + e, p + f);
    double pg = 0.0;
    for (std::size_t i = 0; i < p; i++) pg += pm(variable(f), i) * col[i];
    g[f] = -pg;
    // Variables of different characters are coupled here through P, so h is not block diagonal by
    // character even though the Jacobian part is.
    for (std::size_t e = 0; e < mm; e++) h(f, e) = pm(variable(f), variable(e)) * u(p + f, p + e);
  }
  // A threshold closes the state below it and opens the one above, so it enters up to two log gaps
  // with opposite signs. At t = 1 with the next threshold at 3 and counts 4 and 6, the score gains
  // 4/1 − 6/2 = 1, the diagonal 4 + 6/4 = 5.5 and the off-diagonal entries −1.5.
  for (std::size_t f = 0; f < mm; f++) {
    const OrderedCharacter& o = ordered_[owner_[f]];
    const std::size_t a = position_[f];
    const double here = theta[q() + f];
    const double gap_below = here - (a == 1 ? 0.0 : theta[q() + f - 1]);
    g[f] += o.counts[a] / gap_below;
    h(f, f) += o.counts[a] / (gap_below * gap_below);
    // For 4 states this holds at a = 1 but not at a = 2, above which lies the unbounded top state
    // with no gap. When it holds, f + 1 belongs to the same character.
    if (a + 2 < o.states()) {  // the state above is inner too
      const double gap_above = theta[q() + f + 1] - here;
      g[f] -= o.counts[a + 1] / gap_above;
      const double c = o.counts[a + 1] / (gap_above * gap_above);
      h(f, f) += c;
      h(f, f + 1) -= c;
      h(f + 1, f) -= c;
    }
  }
}

std::vector<double> Model::score(const std::vector<double>& theta, const Matrix& u,
                                 double b) const {
  const Matrix r = matrix(theta), pm = precision_of(r);
  const Matrix s = reduced(theta, u);
  // With W = P S P − b P, the derivative of l_c along the symmetric unit E_a is ½ tr(W E_a), which
  // the loop evaluates for each free entry of R.
  const Matrix w = pm * s * pm - b * pm;
  std::vector<double> out(size());
  for (std::size_t a = 0; a < q(); a++) out[a] = 0.5 * trace_unit(w, params_[a]);
  if (m() == 0) return out;
  std::vector<double> g;
  Matrix h;
  threshold_terms(theta, pm, u, g, h);
  for (std::size_t f = 0; f < m(); f++) out[q() + f] = g[f];
  return out;
}

Matrix Model::complete_information(const std::vector<double>& theta, const Matrix& u,
                                   double b) const {
  const Matrix r = matrix(theta);
  // The R block is the one for fixed thresholds, evaluated at the reduced matrix. The threshold
  // and cross blocks are filled in around it, in the order of theta: q entries of R, then m
  // thresholds.
  const Matrix rr = mle::complete_information(r, reduced(theta, u), b, params_);
  if (m() == 0) return rr;
  const std::size_t p = this->p(), qq = q(), n = size();
  const Matrix pm = precision_of(r);
  Matrix j(n);
  for (std::size_t a = 0; a < qq; a++)
    for (std::size_t c = 0; c < qq; c++) j(a, c) = rr(a, c);
  std::vector<double> g;
  Matrix h;
  threshold_terms(theta, pm, u, g, h);
  for (std::size_t f = 0; f < m(); f++) {
    for (std::size_t e = 0; e < m(); e++) j(qq + f, qq + e) = h(f, e);
    // Across: -(P E_a P g_f)_(l_f), g_f column p + f of T U_aug.
    std::vector<double> col(p);
    for (std::size_t i = 0; i < p; i++) col[i] = u(i, p + f);
    for (std::size_t e = 0; e < m(); e++) col[variable(e)] += theta[qq + e] * u(p + e, p + f);
    // P g_f does not depend on a, so it is computed once per threshold. The cross term comes from
    // dP = −P E_a P; the log gaps do not involve R and add nothing.
    const std::vector<double> pgf = pm * col;
    for (std::size_t a = 0; a < qq; a++) {
      const std::vector<double> x = pm * unit_times(params_[a], pgf, p);
      j(a, qq + f) = j(qq + f, a) = -x[variable(f)];
    }
  }
  return j;
}

Matrix Model::score_coefficients(const std::vector<double>& theta) const {
  if (m() == 0) return mle::score_coefficients(matrix(theta), params_);
  // The score is affine in U_aug: its coefficient on entry (k, l) is the
  // score at the symmetric unit E_kl less the score at 0.
  const std::size_t n = order();
  const Matrix zero(n);
  // The base is not zero in general, because the log gaps contribute to the threshold scores even
  // at U_aug = 0. The terms in b cancel in the difference, so b is passed as 0.
  const std::vector<double> base = score(theta, zero, 0.0);
  Matrix d(size(), tri_size(n));
  for (std::size_t k = 0; k < n; k++)
    for (std::size_t l = 0; l <= k; l++) {
      Matrix e(n);
      // An off-diagonal unit sets both mirror entries, so its coefficient covers the pair and each
      // lower-triangle entry is counted once. For order 3 this takes 6 scores besides the base.
      e(k, l) = e(l, k) = 1.0;
      const std::vector<double> s = score(theta, e, 0.0);
      for (std::size_t a = 0; a < size(); a++) d(a, tri_index(k, l)) = s[a] - base[a];
    }
  return d;
}

Matrix Model::louis_information(const std::vector<double>& theta, const Matrix& mean_u,
                                const Matrix& cov_u, double b) const {
  if (m() == 0) return mle::louis_information(matrix(theta), mean_u, cov_u, b, params_);
  if (cov_u.n() != tri_size(order()))
    throw std::invalid_argument("louis_information: covariance not of the lower-triangle order");
  const Matrix d = score_coefficients(theta);
  // The missing information is the covariance of the score given the data, which is D cov_u D'
  // because the score is affine in U_aug. cov_u must use the tri_index order of D's columns.
  return complete_information(theta, mean_u, b) - d * cov_u * transpose(d);
}

std::vector<double> Model::mstep(const Matrix& u, double b,
                                 const std::vector<double>& start) const {
  if (m() == 0)
    return theta_of(constrained_mstep(u, b, shape_.c1, shape_.c2, matrix(start), shape_.groups).r,
                    params_);
  std::vector<double> theta = start;
  const std::size_t qq = q();
  for (int round = 0; round < 200; round++) {
    const std::vector<double> before = theta;
    // The thresholds enter this step only through the reduced matrix, so it has to be rebuilt each
    // round from their latest values. The current R serves as the starting point.
    const Matrix r =
        constrained_mstep(reduced(theta, u), b, shape_.c1, shape_.c2, matrix(theta), shape_.groups)
            .r;
    const std::vector<double> rt = theta_of(r, params_);
    for (std::size_t a = 0; a < qq; a++) theta[a] = rt[a];
    // P stays fixed during the Newton steps below, so it must come from the R just found.
    const Matrix pm = precision_of(r);
    // Newton's method on the thresholds, each step halved until they rise
    // and l_c does not fall.
    for (int it = 0; it < 100; it++) {
      std::vector<double> g;
      Matrix h, l;
      threshold_terms(theta, pm, u, g, h);
      // h is the negative second derivative, so solving h delta = g gives an uphill step. If h
      // fails the test, the thresholds stay as they are for this round.
      if (!cholesky(h, l, Definite::well_clear)) break;
      const std::vector<double> delta = solve_from_cholesky(l, g);
      const double f0 = q_value(theta, u, b);
      std::vector<double> cand = theta;
      double t = 1.0;
      bool taken = false;
      for (int halving = 0; halving < 60; halving++, t *= 0.5) {
        for (std::size_t f = 0; f < m(); f++) cand[qq + f] = theta[qq + f] + t * delta[f];
        bool rising = true;
        for (std::size_t f = 0; f < m(); f++) {
          const double below = position_[f] == 1 ? 0.0 : cand[qq + f - 1];
          if (!(cand[qq + f] > below)) rising = false;
        }
        // The order is tested first, so q_value takes logs of positive gaps only. The small slack
        // lets a step through near the maximum, where rounding alone could make the value appear
        // to fall.
        if (rising && q_value(cand, u, b) >= f0 - 1e-12 * std::fabs(f0)) {
          taken = true;
          break;
        }
      }
      if (!taken) break;
      // t is still the accepted fraction here, since the break skips the loop's halving. A full
      // step of 0.4 halved twice counts as a move of 0.1.
      const double moved = t * max_abs(delta);
      theta = cand;
      if (moved <= 1e-13 * std::max(1.0, max_abs(theta))) break;
    }
    double change = 0.0;
    for (std::size_t a = 0; a < theta.size(); a++)
      change = std::max(change, std::fabs(theta[a] - before[a]));
    // The change covers both R and the thresholds over a whole round, relative to the largest
    // entry of theta but never to less than 1. After 200 rounds the last iterate is returned as it
    // is.
    if (change <= 1e-12 * std::max(1.0, max_abs(theta))) break;
  }
  return theta;
}

Estimates estimate_model(const Model& model, const std::vector<double>& theta,
                         const Matrix& information, const Matrix& mc_covariance) {
  Estimates e = estimate_from(model.matrix(theta), model.shape(), information, mc_covariance);
  if (model.m() == 0) return e;
  const Thresholds t = model.thresholds(theta);
  for (std::size_t k = 0; k < t.size(); k++)
    for (std::size_t a = 0; a < t[k].size(); a++) {
      ThresholdEstimate x;
      x.discrete = k;
      x.position = a;
      x.value = x.lo = x.hi = t[k][a];
      // Looks for the free threshold at this place. Position 0 and binary characters match none,
      // so their interval keeps both ends at the value.
      for (std::size_t f = 0; f < model.m(); f++) {
        if (model.ordered()[model.owner(f)].discrete != k || model.position(f) != a) continue;
        const std::size_t i = model.q() + f;
        x.free = true;
        // Rows of the covariances follow theta, so threshold f sits at q + f. When e.ok is false
        // the NaN spreads to both interval ends, while the value itself remains.
        x.se = e.ok ? std::sqrt(e.covariance(i, i)) : kNaN;
        x.mc_se = std::sqrt(e.mc_covariance(i, i));
        x.lo = x.value - kZ975 * x.se;
        x.hi = x.value + kZ975 * x.se;
      }
      e.thresholds.push_back(x);
    }
  return e;
}

Estimates estimate_model(const Model& model, const std::vector<double>& theta, double b,
                         const SweepMoments& moments, const Matrix& cov_u) {
  if (model.m() == 0)
    return estimate(model.matrix(theta), b, model.shape(), moments.mean(), cov_u,
                    moments.mean_covariance());
  const Matrix mean = moments.mean();
  const Matrix d = model.score_coefficients(theta);
  const Matrix jm = model.complete_information(theta, mean, b);
  // Starts as NaN so that, if the moments have another order or jm fails the factorization, the
  // Monte Carlo errors read as unknown and not as zero.
  Matrix mc(model.size(), model.size(), kNaN);
  Matrix lj;
  const Matrix mcm = moments.mean_covariance();
  if (mcm.n() == d.cols() && cholesky(jm, lj, Definite::well_clear)) {
    // To first order an error dU in the mean of U_aug moves the maximiser by J⁻¹ D dU, J being the
    // complete-data information; the covariance follows as the sandwich product.
    const Matrix jd = inverse_from_cholesky(lj) * d;
    mc = jd * mcm * transpose(jd);
  }
  // This is the same difference as in louis_information, formed from the d and jm already at hand
  // to avoid computing the coefficients twice.
  return estimate_model(model, theta, jm - d * cov_u * transpose(d), mc);
}

}  // namespace mle
}  // namespace ondrel
