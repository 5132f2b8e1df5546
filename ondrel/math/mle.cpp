// The M-step, the sweep accumulator, Louis' information and the estimates
// with their errors; the formulas are in mle.h.
#include "ondrel/math/mle.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace ondrel {
namespace mle {

namespace {

// Fits a covariance matrix R to a second-moment matrix S accumulated over total branch length b,
// then turns the spread of S between sweeps into standard errors and intervals. The M-step splits
// R by character group and solves a block directly or by Newton's method, while sweeps feed an
// accumulator of running moments and batch sums. The information routines combine those moments at
// the fitted R, and the estimate routines invert the result and report every lower-triangle entry.
// Two orderings tie the parts together: parameters follow free_parameters, and entries of S follow
// tri_index. Vectors and matrices from different routines match only while both orders are kept.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// tr(X E_a Y E_b) = sum over (u, v) in a and (s, t) in b of X_tu Y_vs,
// where a stands for (i, j) and (j, i), or (i, i) alone.
double trace4(const Matrix& x, const Param& a, const Matrix& y, const Param& b) {
  std::size_t au[2] = {a.i, a.j}, av[2] = {a.j, a.i};
  std::size_t bs[2] = {b.i, b.j}, bt[2] = {b.j, b.i};
  // A diagonal parameter has one unit entry and an off-diagonal one has two mirrored entries.
  // Looping twice for i == j would count the same entry again and double the trace.
  int na = a.i == a.j ? 1 : 2, nb = b.i == b.j ? 1 : 2;
  double sum = 0.0;
  for (int ka = 0; ka < na; ka++)
    for (int kb = 0; kb < nb; kb++) sum = sum + x(bt[kb], au[ka]) * y(av[ka], bs[kb]);
  return sum;
}

double max_abs(const std::vector<double>& v) {
  // An empty vector gives 0, which solve_group relies on: a lone liability has no free parameter,
  // so its step length is 0 and the first accepted pass counts as converged.
  double m = 0.0;
  for (double x : v)
    if (std::fabs(x) > m) m = std::fabs(x);
  return m;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); i++) s = s + a[i] * b[i];
  return s;
}

// m rescaled to unit liability variances: D^-1/2 m D^-1/2 with D the
// liability diagonal (1 for continuous characters), masked entries cleared.
// Returns false when a liability variance is not positive.
bool unit_liabilities(const Matrix& m, const Shape& shape, Matrix& out) {
  std::size_t p = shape.p();
  std::vector<double> scale(p, 1.0);
  for (std::size_t i = 0; i < p; i++)
    if (shape.liability(i)) {
      // Written as a negated comparison so that a not-a-number variance is refused as well as zero
      // or a negative one.
      if (!(m(i, i) > 0.0)) return false;
      scale[i] = 1.0 / std::sqrt(m(i, i));
    }
  out = Matrix(p);
  for (std::size_t i = 0; i < p; i++)
    for (std::size_t j = 0; j < p; j++) {
      if (shape.masked(i, j)) continue;
      // The liability diagonal is set to exactly 1 rather than left to the rounding of m * scale *
      // scale. With a liability variance of 4 and a covariance of 1 with a continuous character,
      // scale is 0.5 and the covariance becomes 0.5.
      out(i, j) = i == j && shape.liability(i) ? 1.0 : m(i, j) * scale[i] * scale[j];
    }
  return true;
}

// Newton's method for one group with liabilities and no mask inside it.
MStep solve_group(const Matrix& s, double b, int c1, const Matrix& start) {
  Shape shape{c1, static_cast<int>(s.n()) - c1, {}};
  std::vector<Param> params = free_parameters(shape);
  std::size_t np = params.size();

  Matrix r;
  auto admissible = [](const Matrix& m) { return positive_definite(m, Definite::well_clear); };
  // The start is tried first, then S / b, then the identity. An empty start has order 0 and so
  // falls through to S / b. Whichever is chosen passes the well_clear test, which the first
  // factorisation in the loop depends on.
  if (start.n() != s.n() || !unit_liabilities(start, shape, r) || !admissible(r))
    if (!unit_liabilities((1.0 / b) * s, shape, r) || !admissible(r))
      r = Matrix::identity(s.n());

  MStep out;
  std::vector<double> theta = theta_of(r, params);
  double f = q_value(r, s, b);
  const int kMaxIterations = 500;
  for (int it = 0; it < kMaxIterations; it++) {
    Matrix l;
    // The result needs no check: r is either the admissible starting matrix or a candidate whose Q
    // was finite, and q_value gives a finite Q only after this same test succeeds.
    cholesky(r, l, Definite::well_clear);
    Matrix pm = inverse_from_cholesky(l);
    Matrix k = pm * s * pm;
    Matrix w = k - b * pm;
    std::vector<double> g(np);
    // The derivative of Q in parameter a is half of tr(W E_a), with W = P S P - b P and P the
    // inverse of r. It vanishes for all parameters at the maximum.
    for (std::size_t a = 0; a < np; a++) g[a] = 0.5 * trace_unit(w, params[a]);
    Matrix jm(np), fisher(np);
    for (std::size_t a = 0; a < np; a++)
      for (std::size_t c = 0; c < np; c++) {
        double ppt = trace4(pm, params[a], pm, params[c]);
        // Minus the second derivative of Q. Where S = b R, k equals b P and this reduces to the
        // fisher entry on the next line, so the two agree near a good fit.
        jm(a, c) = trace4(k, params[a], pm, params[c]) - 0.5 * b * ppt;
        fisher(a, c) = 0.5 * b * ppt;
      }
    Matrix lj;
    // Away from the maximum jm can be indefinite, and its Newton step might then lead downhill.
    // The Fisher matrix takes its place, as it is positive definite in exact arithmetic whenever r
    // is, so its step points uphill.
    bool newton = cholesky(jm, lj, Definite::well_clear);
    if (!newton) cholesky(fisher, lj, Definite::well_clear);
    std::vector<double> delta = solve_from_cholesky(lj, g);

    double scale = std::fmax(1.0, max_abs(theta));
    // The rise of Q per unit of t predicted at the current point. The line search asks for a
    // ten-thousandth of it: with slope 2 and t = 1, Q must rise by at least 0.0002.
    double slope = dot(g, delta);
    double t = 1.0;
    bool accepted = false;
    std::vector<double> cand(np);
    double fc = 0.0;
    Matrix rc;
    for (int halving = 0; halving < 80; halving++, t = 0.5 * t) {
      for (std::size_t a = 0; a < np; a++) cand[a] = theta[a] + t * delta[a];
      rc = matrix_of(cand, params, shape);
      fc = q_value(rc, s, b);
      // A candidate that is not positive definite has Q of minus infinity. Skipping it still
      // halves t through the loop header, so the step shrinks until the matrix is admissible
      // again.
      if (!std::isfinite(fc)) continue;
      // Near the maximum the rise of Q is below its rounding; a short
      // Newton step is then taken as it is.
      if (fc >= f + 1e-4 * t * slope || (newton && t * max_abs(delta) <= 1e-9 * scale)) {
        accepted = true;
        break;
      }
    }
    // No step length was acceptable, so the last accepted r and f are returned with converged left
    // as it was.
    if (!accepted) break;
    // The length is that of the step taken, after halving, not of the full Newton step. It is
    // compared with the largest parameter, or with 1 when all are smaller.
    double moved = t * max_abs(delta);
    theta = cand;
    r = rc;
    f = fc;
    out.iterations = it + 1;
    if (moved <= 1e-12 * scale) {
      out.converged = true;
      break;
    }
  }
  out.r = r;
  out.q = f;
  return out;
}

}  // namespace

double trace_unit(const Matrix& x, const Param& a) {
  // Both mirrored entries are added rather than one doubled, so x need not be symmetric to the
  // last digit.
  if (a.i == a.j) return x(a.i, a.i);
  return x(a.i, a.j) + x(a.j, a.i);
}

// Position in the lower triangle stored row by row; it requires j <= i. For example (2, 1) is at 3
// + 1 = 4, and a matrix of order 3 has 6 entries.
std::size_t tri_index(std::size_t i, std::size_t j) { return i * (i + 1) / 2 + j; }
std::size_t tri_size(std::size_t p) { return p * (p + 1) / 2; }

std::vector<double> lower_of(const Matrix& s) {
  // Only the lower triangle is read, so any asymmetry in s is dropped; symmetric_of mirrors the
  // same entries back.
  std::vector<double> v(tri_size(s.n()));
  for (std::size_t i = 0; i < s.n(); i++)
    for (std::size_t j = 0; j <= i; j++) v[tri_index(i, j)] = s(i, j);
  return v;
}

Matrix symmetric_of(const std::vector<double>& lower, std::size_t p) {
  Matrix m(p);
  for (std::size_t i = 0; i < p; i++)
    for (std::size_t j = 0; j <= i; j++) {
      m(i, j) = lower[tri_index(i, j)];
      m(j, i) = m(i, j);
    }
  return m;
}

bool Shape::masked(std::size_t i, std::size_t j) const {
  // With no group labels nothing is masked, and a diagonal entry is never masked.
  return i != j && !groups.empty() && groups[i] != groups[j];
}

bool Shape::free(std::size_t i, std::size_t j) const {
  // A liability's variance is fixed at 1, so its diagonal entry is not a parameter.
  if (i == j) return !liability(i);
  return !masked(i, j);
}

std::vector<Param> free_parameters(const Shape& shape) {
  // Row by row with i >= j, which fixes the index of each parameter in theta, the gradient and the
  // information matrices. One continuous character followed by one liability gives (0, 0) then (1,
  // 0); (1, 1) is fixed.
  std::vector<Param> params;
  for (std::size_t i = 0; i < shape.p(); i++)
    for (std::size_t j = 0; j <= i; j++)
      if (shape.free(i, j)) params.push_back({i, j});
  return params;
}

std::vector<double> theta_of(const Matrix& r, const std::vector<Param>& params) {
  std::vector<double> theta;
  theta.reserve(params.size());
  for (const Param& a : params) theta.push_back(r(a.i, a.j));
  return theta;
}

Matrix matrix_of(const std::vector<double>& theta, const std::vector<Param>& params,
                 const Shape& shape) {
  // Entries that are neither parameters nor liability variances stay zero, which is how masked
  // pairs are held at no covariance. Nothing here checks that the result is positive definite;
  // q_value does.
  Matrix r(shape.p());
  for (std::size_t i = 0; i < shape.p(); i++)
    if (shape.liability(i)) r(i, i) = 1.0;
  for (std::size_t a = 0; a < params.size(); a++) {
    r(params[a].i, params[a].j) = theta[a];
    r(params[a].j, params[a].i) = theta[a];
  }
  return r;
}

double q_value(const Matrix& r, const Matrix& s, double b) {
  Matrix l;
  // Minus infinity instead of an exception lets the line search reject a bad candidate by
  // comparing values.
  if (!cholesky(r, l, Definite::well_clear)) return -std::numeric_limits<double>::infinity();
  Matrix pm = inverse_from_cholesky(l);
  double tr = 0.0;
  for (std::size_t i = 0; i < r.n(); i++)
    for (std::size_t j = 0; j < r.n(); j++) tr = tr + pm(i, j) * s(j, i);
  return -0.5 * b * logdet_from_cholesky(l) - 0.5 * tr;
}

MStep constrained_mstep(const Matrix& s, double b, int c1, int c2, const Matrix& start,
                        const std::vector<int>& groups) {
  Shape shape{c1, c2, groups};
  std::size_t p = shape.p();
  if (c1 < 0 || c2 < 0 || s.n() != p)
    throw std::invalid_argument("constrained_mstep: S is not of order c1 + c2");
  if (!groups.empty() && groups.size() != p)
    throw std::invalid_argument("constrained_mstep: not one group label per character");
  // The negated test also refuses a not-a-number, and it must come before the divisions by b
  // below.
  if (!(b > 0.0)) throw std::invalid_argument("constrained_mstep: no branch of positive length");

  // The groups in order of first appearance, members in increasing order
  // (so each group's continuous characters come before its liabilities).
  std::vector<std::vector<std::size_t>> members;
  std::vector<int> labels;
  for (std::size_t i = 0; i < p; i++) {
    // Labels are compared only for equality, so they may be any integers. Labels 7, 3, 7 give the
    // groups {0, 2} and {1}. An empty list puts every character in one group.
    int label = groups.empty() ? 0 : groups[i];
    std::size_t g = 0;
    while (g < labels.size() && labels[g] != label) g++;
    if (g == labels.size()) {
      labels.push_back(label);
      members.emplace_back();
    }
    members[g].push_back(i);
  }

  MStep out;
  // Entries between different groups are never written below and stay zero. R is therefore block
  // diagonal and Q is a sum over the blocks, which is why each group can be maximised separately.
  out.r = Matrix(p);
  out.converged = true;
  for (const auto& idx : members) {
    std::size_t m = idx.size();
    int c1g = 0;
    for (std::size_t i : idx)
      if (!shape.liability(i)) c1g++;
    // With no variance fixed, the gradient is zero at R = S / b, so no iteration is needed. The
    // block is not tested here; if it is not positive definite, the final Q is minus infinity.
    if (c1g == static_cast<int>(m)) {
      for (std::size_t x = 0; x < m; x++)
        for (std::size_t y = 0; y < m; y++) out.r(idx[x], idx[y]) = s(idx[x], idx[y]) / b;
      continue;
    }
    Matrix sg(m), st;
    // Without a start of full order st stays empty, which tells solve_group to begin from S / b.
    if (start.n() == p) st = Matrix(m);
    for (std::size_t x = 0; x < m; x++)
      for (std::size_t y = 0; y < m; y++) {
        sg(x, y) = s(idx[x], idx[y]);
        if (start.n() == p) st(x, y) = start(idx[x], idx[y]);
      }
    MStep part = solve_group(sg, b, c1g, st);
    for (std::size_t x = 0; x < m; x++)
      for (std::size_t y = 0; y < m; y++) out.r(idx[x], idx[y]) = part.r(x, y);
    // Iterations are added over the groups, and one group that fails to converge marks the whole
    // result as not converged.
    out.iterations += part.iterations;
    out.converged = out.converged && part.converged;
  }
  // Evaluated on the assembled matrix, so that blocks solved directly are included too.
  out.q = q_value(out.r, s, b);
  return out;
}

// ---------------------------------------------------------------------------
// Sweep accumulator.

SweepMoments::SweepMoments(std::size_t p, bool batch_products)
    : p_(p), t_(tri_size(p)), products_(batch_products), mean_(t_, 0.0), comoment_(t_ * t_, 0.0),
      partial_(t_, 0.0) {
  // These products take t by t numbers for each batch, where t is the size of the lower triangle:
  // for p = 10, t is 55 and one batch holds 3025. They are kept only on request, and batch_spread
  // needs them.
  if (products_) partial_products_.assign(t_ * t_, 0.0);
}

void SweepMoments::add(const Matrix& s) { add(lower_of(s)); }

void SweepMoments::add(const std::vector<double>& x) {
  if (x.size() != t_) throw std::invalid_argument("SweepMoments: wrong number of entries");
  // Welford's update of the mean and the centred co-moments.
  n_++;
  std::vector<double> before(t_), after(t_);
  for (std::size_t a = 0; a < t_; a++) {
    before[a] = x[a] - mean_[a];
    mean_[a] = mean_[a] + before[a] / static_cast<double>(n_);
    after[a] = x[a] - mean_[a];
  }
  // A separate loop, because each product needs the deviation of c from its updated mean. For the
  // values 1 then 3 the mean goes from 1 to 2, the deviations are 2 and 1, and the co-moment is 2,
  // the exact sum of squares.
  for (std::size_t a = 0; a < t_; a++)
    for (std::size_t c = 0; c < t_; c++)
      comoment_[a * t_ + c] = comoment_[a * t_ + c] + before[a] * after[c];

  for (std::size_t a = 0; a < t_; a++) partial_[a] = partial_[a] + x[a];
  if (products_) {
    // Products are taken about the first sweep rather than about zero, so that a large common
    // level does not swamp the small differences. The same origin serves all batches and cancels
    // in batch_spread.
    if (n_ == 1) origin_ = x;
    for (std::size_t a = 0; a < t_; a++) {
      const double da = x[a] - origin_[a];
      for (std::size_t c = 0; c < t_; c++)
        partial_products_[a * t_ + c] = partial_products_[a * t_ + c] + da * (x[c] - origin_[c]);
    }
  }
  // Sweeps of an unfinished batch already count in the mean and co-moments but not in any batch.
  if (++partial_count_ < batch_size_) return;
  batches_.push_back(partial_);
  partial_.assign(t_, 0.0);
  if (products_) {
    products_sums_.push_back(partial_products_);
    partial_products_.assign(t_ * t_, 0.0);
  }
  partial_count_ = 0;
  const std::size_t kMerge = 64;
  // At 64 batches neighbours are added in pairs, leaving 32 of twice the length, so storage stays
  // bounded however long the run. Batches hold sums, not means, so adding is enough. The partial
  // batch is empty at this point, so no batch mixes two lengths.
  if (batches_.size() == kMerge) {
    auto merge = [](std::vector<std::vector<double>>& sums) {
      std::vector<std::vector<double>> merged(kMerge / 2, std::vector<double>(sums[0].size()));
      for (std::size_t k = 0; k < kMerge / 2; k++)
        for (std::size_t a = 0; a < sums[0].size(); a++)
          merged[k][a] = sums[2 * k][a] + sums[2 * k + 1][a];
      sums = merged;
    };
    merge(batches_);
    // Merged in step with the sums, so that index k means the same sweeps in both lists.
    if (products_) merge(products_sums_);
    batch_size_ = 2 * batch_size_;
  }
}

Matrix SweepMoments::batch_mean(std::size_t k) const {
  std::vector<double> m(t_);
  // Each stored batch is full, so one divisor serves all; an index past the last batch throws
  // std::out_of_range.
  for (std::size_t a = 0; a < t_; a++) m[a] = batches_.at(k)[a] / static_cast<double>(batch_size_);
  return symmetric_of(m, p_);
}

Matrix SweepMoments::batch_spread(std::size_t k) const {
  Matrix c(t_, t_, kNaN);
  if (!products_) return c;
  // With y = x - origin, ybar_k the batch's mean and Y the mean of all
  // sweeps: sum (y - Y)(y - Y)^T = P_k - n (ybar_k Y^T + Y ybar_k^T - Y Y^T).
  const double bs = static_cast<double>(batch_size_);
  std::vector<double> yk(t_), y(t_);
  for (std::size_t a = 0; a < t_; a++) {
    yk[a] = batches_.at(k)[a] / bs - origin_[a];
    y[a] = mean_[a] - origin_[a];
  }
  const std::vector<double>& pk = products_sums_.at(k);
  for (std::size_t a = 0; a < t_; a++)
    for (std::size_t d = 0; d < t_; d++)
      c(a, d) = pk[a * t_ + d] / bs - (yk[a] * y[d] + y[a] * yk[d] - y[a] * y[d]);
  return c;
}

Matrix SweepMoments::mean() const { return symmetric_of(mean_, p_); }

Matrix SweepMoments::covariance() const {
  Matrix c(t_, t_, kNaN);
  // With fewer than two sweeps no covariance exists, and the matrix stays not-a-number rather than
  // zero, which would read as certainty.
  if (n_ < 2) return c;
  for (std::size_t a = 0; a < t_; a++)
    for (std::size_t d = 0; d < t_; d++)
      c(a, d) = comoment_[a * t_ + d] / static_cast<double>(n_ - 1);
  return c;
}

Matrix SweepMoments::mean_covariance() const {
  Matrix c(t_, t_, kNaN);
  std::size_t k = batches_.size();
  if (k < 2) return c;
  double bsize = static_cast<double>(batch_size_);
  // The mean of the full batches, not mean_, which also includes sweeps of the unfinished batch.
  std::vector<double> grand(t_, 0.0);
  for (std::size_t x = 0; x < k; x++)
    for (std::size_t a = 0; a < t_; a++) grand[a] = grand[a] + batches_[x][a] / bsize;
  for (std::size_t a = 0; a < t_; a++) grand[a] = grand[a] / static_cast<double>(k);
  Matrix sum(t_);
  for (std::size_t x = 0; x < k; x++)
    for (std::size_t a = 0; a < t_; a++) {
      double da = batches_[x][a] / bsize - grand[a];
      for (std::size_t d = 0; d < t_; d++)
        sum(a, d) = sum(a, d) + da * (batches_[x][d] / bsize - grand[d]);
    }
  // Dividing by k - 1 gives the variance of a batch mean, multiplying by the batch length gives
  // the variance per sweep with correlation inside batches counted, and dividing by n_ gives that
  // of the overall mean. With 32 batches of 4 and 130 sweeps the factor is 4 / 130 / 31.
  double factor = bsize / static_cast<double>(n_) / static_cast<double>(k - 1);
  for (std::size_t a = 0; a < t_; a++)
    for (std::size_t d = 0; d < t_; d++) c(a, d) = factor * sum(a, d);
  return c;
}

std::vector<double> SweepMoments::mean_se() const {
  Matrix c = mean_covariance();
  std::vector<double> se(t_);
  // With fewer than two full batches the covariance is not-a-number, and so are these errors.
  for (std::size_t a = 0; a < t_; a++) se[a] = std::sqrt(c(a, a));
  return se;
}

// ---------------------------------------------------------------------------
// Information.

Matrix complete_information(const Matrix& r, const Matrix& s, double b,
                            const std::vector<Param>& params) {
  Matrix l;
  if (!cholesky(r, l, Definite::well_clear))
    throw std::invalid_argument("complete_information: R not positive definite");
  Matrix pm = inverse_from_cholesky(l);
  Matrix k = pm * s * pm;
  std::size_t np = params.size();
  Matrix j(np);
  // The expression solve_group uses for its Newton matrix, here for any parameter list and at a
  // given R.
  for (std::size_t a = 0; a < np; a++)
    for (std::size_t c = 0; c < np; c++)
      j(a, c) =
          trace4(k, params[a], pm, params[c]) - 0.5 * b * trace4(pm, params[a], pm, params[c]);
  return j;
}

Matrix expected_information(const Matrix& r, double count, const std::vector<Param>& params) {
  Matrix l;
  if (!cholesky(r, l, Definite::well_clear))
    throw std::invalid_argument("expected_information: R not positive definite");
  Matrix pm = inverse_from_cholesky(l);
  std::size_t np = params.size();
  Matrix f(np);
  for (std::size_t a = 0; a < np; a++)
    for (std::size_t c = 0; c < np; c++)
      f(a, c) = 0.5 * count * trace4(pm, params[a], pm, params[c]);
  return f;
}

Matrix score_coefficients(const Matrix& r, const std::vector<Param>& params) {
  Matrix l;
  if (!cholesky(r, l, Definite::well_clear))
    throw std::invalid_argument("score_coefficients: R not positive definite");
  Matrix pm = inverse_from_cholesky(l);
  std::size_t p = r.n();
  // Row a holds the derivatives of score a in the lower-triangle entries of S. The columns follow
  // tri_index, as SweepMoments does, so its covariances can be multiplied in directly.
  Matrix d(params.size(), tri_size(p));
  for (std::size_t a = 0; a < params.size(); a++)
    for (std::size_t k = 0; k < p; k++)
      for (std::size_t m = 0; m <= k; m++)
        d(a, tri_index(k, m)) = 0.5 * trace4(pm, params[a], pm, Param{k, m});
  return d;
}

namespace {

// D C D^T for a rectangular D and a square C of order D.cols().
Matrix sandwich(const Matrix& d, const Matrix& c) { return d * c * transpose(d); }

}  // namespace

Matrix louis_information(const Matrix& r, const Matrix& mean_s, const Matrix& cov_s, double b,
                         const std::vector<Param>& params) {
  if (cov_s.n() != tri_size(r.n()))
    throw std::invalid_argument("louis_information: covariance not of the lower-triangle order");
  // The score is linear in S, and its other term is constant across sweeps, so its covariance is D
  // cov_s D^T. Subtracting that can leave a matrix that is not positive definite, which
  // estimate_from tests for.
  return complete_information(r, mean_s, b, params) -
         sandwich(score_coefficients(r, params), cov_s);
}

std::vector<Matrix> group_informations(
    const SweepMoments& moments, std::size_t groups,
    const std::function<Matrix(const Matrix& mean, const Matrix& spread)>& louis) {
  const std::size_t k = static_cast<std::size_t>(moments.batches());
  const std::size_t per = groups > 0 ? std::max<std::size_t>(k / groups, 1) : 1;
  // The number of groups can differ from the one asked for. Ten batches in 4 groups give 2 per
  // group and so 5 groups; 50 batches in 8 groups give 6 per group, and the last 2 batches go
  // unused.
  const std::size_t count = k / per;
  std::vector<Matrix> out;
  // Fewer than two groups cannot show any variation, so the list is returned empty.
  if (count < 2) return out;
  const Matrix first = moments.batch_mean(0);
  const std::size_t p = first.n(), t = tri_size(p);
  for (std::size_t g = 0; g < count; g++) {
    Matrix mean(p), spread(t);
    for (std::size_t x = g * per; x < (g + 1) * per; x++) {
      // Batches have equal length, so a plain average weights every sweep alike.
      mean = mean + (1.0 / static_cast<double>(per)) * moments.batch_mean(x);
      spread = spread + (1.0 / static_cast<double>(per)) * moments.batch_spread(x);
    }
    out.push_back(louis(mean, spread));
  }
  return out;
}

std::vector<Matrix> group_informations(const Matrix& r, double b,
                                       const std::vector<Param>& params,
                                       const SweepMoments& moments, std::size_t groups) {
  return group_informations(moments, groups, [&](const Matrix& mean, const Matrix& spread) {
    return louis_information(r, mean, spread, b, params);
  });
}

Estimates estimate(const Matrix& r, double b, const Shape& shape, const Matrix& mean_s,
                   const Matrix& cov_s, const Matrix& mc_cov_mean) {
  const std::vector<Param> params = free_parameters(shape);
  const std::size_t np = params.size();
  const Matrix d = score_coefficients(r, params);
  Matrix jm = complete_information(r, mean_s, b, params);
  // theta-hat = argmax Q(.; S_bar): dtheta = J^-1 D dS_bar.
  Matrix mc(np, np, kNaN);
  Matrix lj;
  // If the covariance of the mean has another order, or the complete information is not positive
  // definite, the Monte Carlo part stays not-a-number and the rest of the estimate still goes
  // ahead.
  if (mc_cov_mean.n() == d.cols() && cholesky(jm, lj, Definite::well_clear))
    mc = sandwich(inverse_from_cholesky(lj) * d, mc_cov_mean);
  // The difference is Louis' information as louis_information forms it, built from the jm and d
  // already at hand.
  return estimate_from(r, shape, jm - sandwich(d, cov_s), mc);
}

Estimates estimate_from(const Matrix& r, const Shape& shape, const Matrix& information,
                        const Matrix& mc_covariance) {
  Estimates e;
  e.r = r;
  e.params = free_parameters(shape);
  std::size_t np = e.params.size(), p = shape.p();
  // Maps an entry, from either side of the diagonal, to its parameter number; -1 marks an entry
  // held fixed.
  std::vector<long> index(p * p, -1);
  for (std::size_t a = 0; a < np; a++) {
    index[e.params[a].i * p + e.params[a].j] = static_cast<long>(a);
    index[e.params[a].j * p + e.params[a].i] = static_cast<long>(a);
  }
  e.information = information;
  Matrix l;
  // When the information is not positive definite the covariance stays unset, and the errors that
  // depend on it are reported as not-a-number.
  e.ok = cholesky(e.information, l, Definite::well_clear);
  if (e.ok) e.covariance = inverse_from_cholesky(l);
  const std::size_t all = information.n();
  // A covariance of the wrong order is replaced by not-a-numbers of the right one, so that the
  // indexing below stays in range.
  e.mc_covariance = mc_covariance.n() == all ? mc_covariance : Matrix(all, all, kNaN);

  auto quad = [np](const Matrix& cov, const std::vector<double>& g) {
    double s = 0.0;
    for (std::size_t a = 0; a < np; a++)
      for (std::size_t c = 0; c < np; c++) s = s + g[a] * cov(a, c) * g[c];
    return s;
  };

  for (std::size_t i = 0; i < p; i++)
    for (std::size_t j = 0; j <= i; j++) {
      EntryEstimate x;
      x.i = i;
      x.j = j;
      x.value = r(i, j);
      x.free = shape.free(i, j);
      long a = index[i * p + j];
      if (x.free) {
        x.se = e.ok ? std::sqrt(e.covariance(a, a)) : kNaN;
        x.mc_se = std::sqrt(e.mc_covariance(a, a));
        // The interval for a variance is formed on the log scale, where the error is se / value,
        // so both limits stay positive. For a value of 2 and kZ975 * se of 1 they are 2 exp(-0.5)
        // = 1.21 and 2 exp(0.5) = 3.30.
        if (i == j) {
          x.lo = x.value * std::exp(-kZ975 * x.se / x.value);
          x.hi = x.value * std::exp(kZ975 * x.se / x.value);
        } else {
          x.lo = x.value - kZ975 * x.se;
          x.hi = x.value + kZ975 * x.se;
        }
      } else {
        // A fixed entry has no sampling error, so its interval shrinks to the value.
        x.lo = x.hi = x.value;
      }
      if (i == j) {
        x.correlation = x.correlation_se = x.correlation_mc_se = kNaN;
        x.correlation_lo = x.correlation_hi = kNaN;
        e.entries.push_back(x);
        continue;
      }
      double root = std::sqrt(r(i, i) * r(j, j));
      double rho = r(i, j) / root;
      x.correlation = rho;
      // Gradient of rho = r_ij / sqrt(r_ii r_jj) in the parameters, for the delta method. Fixed
      // variances have index -1 and add nothing. With r_ii = 4, r_jj = 1 and r_ij = 1, rho is 0.5
      // and the three slopes are 0.5, -0.0625 and -0.25.
      std::vector<double> grad(np, 0.0);
      if (index[i * p + j] >= 0) grad[index[i * p + j]] = 1.0 / root;
      if (index[i * p + i] >= 0) grad[index[i * p + i]] = -rho / (2.0 * r(i, i));
      if (index[j * p + j] >= 0) grad[index[j * p + j]] = -rho / (2.0 * r(j, j));
      if (!x.free) {
        x.correlation_lo = x.correlation_hi = rho;
      } else {
        x.correlation_se = e.ok ? std::sqrt(quad(e.covariance, grad)) : kNaN;
        x.correlation_mc_se = std::sqrt(quad(e.mc_covariance, grad));
        // The interval is formed on the atanh scale, where the error is divided by 1 - rho², and
        // tanh brings it back inside -1 to 1. For rho = 0.5 and kZ975 times its error of 0.15, the
        // limits are about 0.34 and 0.63, uneven around rho.
        double z = std::atanh(rho), sez = x.correlation_se / (1.0 - rho * rho);
        x.correlation_lo = std::tanh(z - kZ975 * sez);
        x.correlation_hi = std::tanh(z + kZ975 * sez);
      }
      e.entries.push_back(x);
    }
  return e;
}

Estimates estimate(const Matrix& r, double b, const Shape& shape, const SweepMoments& moments) {
  // The covariance between sweeps enters the information, while the covariance of the mean gives
  // only the Monte Carlo errors; swapping them would still run, since both have the same order.
  return estimate(r, b, shape, moments.mean(), moments.covariance(), moments.mean_covariance());
}

}  // namespace mle
}  // namespace ondrel
