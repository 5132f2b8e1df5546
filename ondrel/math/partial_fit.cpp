/*
 * Maximises the likelihood of the shown values over the free entries of a covariance matrix, first
 * by EM and then by Newton's method. Both phases update one matrix m, and each matrix tried
 * becomes a new PartialModel through data.at: its moments give the EM step and the score, and its
 * loglik judges a Newton step. The entry list fixes the order of the parameters, the score and the
 * rows of the information, so one list must serve a whole fit. Cells outside the list are zero
 * after the first step.
 */
#include "ondrel/math/partial_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ondrel::math {

namespace {

// EM steps before Newton takes over (when they move no entry by more than
// kEmHandover of its scale), and at the most.
constexpr double kEmHandover = 1e-6;
constexpr long kMostEmSteps = 20000;
constexpr long kMostNewtonSteps = 100;
// Ends both the Newton loop and the EM loop that may follow it, so an EM step can set converged
// too.
constexpr double kConverged = 1e-10;
constexpr double kDifferenceStep = 1e-5;

bool positive_definite(const Matrix& m) { return ondrel::positive_definite(m, Definite::positive); }

// The unit in which moves and difference steps are measured: variances 4 and 9 give 6 for their
// covariance, and a diagonal entry gives itself.
double scale(const Matrix& m, const Entry& e) { return std::sqrt(m(e.i, e.i) * m(e.j, e.j)); }

// Takes only the size from m: a cell not listed becomes zero rather than keeping m's value, which
// is what holds a mask.
Matrix with_entries(const Matrix& m, const std::vector<Entry>& entries,
                    const std::vector<double>& theta) {
  Matrix out(m.rows(), m.cols());
  for (std::size_t a = 0; a < entries.size(); a++)
    out(entries[a].i, entries[a].j) = out(entries[a].j, entries[a].i) = theta[a];
  return out;
}

std::vector<double> entries_of(const Matrix& m, const std::vector<Entry>& entries) {
  std::vector<double> theta;
  for (const Entry& e : entries) theta.push_back(m(e.i, e.j));
  return theta;
}

// The score from E[U | shown] at m.
std::vector<double> score_of(const Matrix& m, const Matrix& u, double count,
                             const std::vector<Entry>& entries) {
  const Matrix p = inverse_from_cholesky(cholesky(m, Definite::positive));
  // k vanishes when u = count m, so without a mask a fixed point of EM has score zero.
  const Matrix k = p * u * p - count * p;
  std::vector<double> s;
  // An off-diagonal parameter fills two cells of the symmetric matrix, which cancels the factor
  // 1/2; a diagonal one fills a single cell and keeps it.
  for (const Entry& e : entries) s.push_back(e.i == e.j ? 0.5 * k(e.i, e.i) : k(e.i, e.j));
  return s;
}

// The EM step from m: E[U | shown] / (n - 1) on the free entries.
Matrix em_step(const PartialData& data, const Matrix& x, const Matrix& m,
               const std::vector<Entry>& entries) {
  const PartialModel::Moments mo = data.at(m).moments(x);
  return with_entries(m, entries,
                      entries_of((1.0 / static_cast<double>(data.tips() - 1)) * mo.tip_sums,
                                 entries));
}

double largest_move(const Matrix& from, const Matrix& to, const std::vector<Entry>& entries) {
  double d = 0.0;
  for (const Entry& e : entries) d = std::max(d, std::fabs(to(e.i, e.j) - from(e.i, e.j)) / scale(to, e));
  return d;
}

// One Newton step from m, halved until m stays positive definite and log L
// does not fall; false when the information is not positive definite or
// no step is taken.  `moved` is the largest move relative to the scales.
bool newton_step(const PartialData& data, const Matrix& x, Matrix& m, double& ll,
                 const std::vector<Entry>& entries, double& moved) {
  const std::vector<double> s = partial_score(data, x, m, entries);
  const Matrix info = partial_information(data, x, m, entries);
  // With a positive-definite information the step points uphill, so a short enough part of it can
  // raise log L.
  if (!positive_definite(info)) return false;
  Matrix col(s.size(), 1);
  for (std::size_t a = 0; a < s.size(); a++) col(a, 0) = s[a];
  const Matrix step = solve_spd(info, col);
  const std::vector<double> theta = entries_of(m, entries);
  // The fractions run 1, 1/2, ... down to 2^-19, about 1.9e-6: at most twenty trials.
  for (double f = 1.0; f > 1e-6; f *= 0.5) {
    std::vector<double> next(theta);
    for (std::size_t a = 0; a < next.size(); a++) next[a] += f * step(a, 0);
    const Matrix cand = with_entries(m, entries, next);
    // Tested before data.at, which throws for such a matrix instead of letting the step be halved.
    if (!positive_definite(cand)) continue;
    const double cl = data.at(cand).loglik(x);
    // The slack lets rounding near the maximum pass, 5e-10 at a log L of -500. The negated form
    // also turns down a NaN.
    if (!(cl >= ll - 1e-12 * std::fabs(ll))) continue;
    moved = largest_move(m, cand, entries);
    m = cand;
    ll = cl;
    return true;
  }
  // m, ll and moved are written just before the successful return, so here they are as the caller
  // left them.
  return false;
}

}  // namespace

// Three characters in groups {0, 1, 0} give (0,0), (1,1), (2,0), (2,2).
std::vector<Entry> free_entries(std::size_t c, const std::vector<int>& groups) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < c; i++)
    for (std::size_t j = 0; j <= i; j++)
      if (i == j || groups.empty() || groups[i] == groups[j]) out.push_back({i, j});
  return out;
}

std::vector<double> partial_score(const PartialData& data, const Matrix& x, const Matrix& m,
                                  const std::vector<Entry>& entries) {
  const PartialModel::Moments mo = data.at(m).moments(x);
  return score_of(m, mo.tip_sums, static_cast<double>(data.tips() - 1), entries);
}

Matrix partial_information(const PartialData& data, const Matrix& x, const Matrix& m,
                           const std::vector<Entry>& entries) {
  const std::size_t q = entries.size();
  Matrix info(q, q);
  const std::vector<double> theta = entries_of(m, entries);
  for (std::size_t b = 0; b < q; b++) {
    // Both shifted matrices must stay positive definite, because partial_score builds a model at
    // each. The q entries cost 2q models in all.
    const double h = kDifferenceStep * scale(m, entries[b]);
    std::vector<double> up(theta), down(theta);
    up[b] += h;
    down[b] -= h;
    const std::vector<double> su = partial_score(data, x, with_entries(m, entries, up), entries);
    const std::vector<double> sd = partial_score(data, x, with_entries(m, entries, down), entries);
    for (std::size_t a = 0; a < q; a++) info(a, b) = -(su[a] - sd[a]) / (2.0 * h);
  }
  for (std::size_t a = 0; a < q; a++)
    for (std::size_t b = 0; b < a; b++) info(a, b) = info(b, a) = 0.5 * (info(a, b) + info(b, a));
  return info;
}

PartialFit fit_partial(const PartialData& data, const Matrix& x, const std::vector<int>& groups) {
  const std::size_t c = data.chars();
  const std::vector<Entry> entries = free_entries(c, groups);
  PartialFit out;
  Matrix m = Matrix::identity(c);
  // Infinity makes the first EM step run whatever the handover threshold.
  double moved = std::numeric_limits<double>::infinity();
  while (out.em_steps < kMostEmSteps && !(moved < kEmHandover)) {
    const Matrix next = em_step(data, x, m, entries);
    moved = largest_move(m, next, entries);
    m = next;
    out.em_steps++;
  }
  // EM does not track log L, so Newton's starting value is computed here; newton_step then keeps
  // ll in step with m.
  double ll = data.at(m).loglik(x);
  while (out.newton_steps < kMostNewtonSteps) {
    if (!newton_step(data, x, m, ll, entries, moved)) break;
    out.newton_steps++;
    if (moved < kConverged) {
      out.converged = true;
      break;
    }
  }
  // Where Newton cannot go on (an information that is not positive
  // definite, at the edge of the matrices), EM goes on to its limit.
  while (!out.converged && out.em_steps < kMostEmSteps) {
    // Also reached when Newton uses up its steps. The count carries on from the first phase, so
    // kMostEmSteps bounds both loops together.
    const Matrix next = em_step(data, x, m, entries);
    moved = largest_move(m, next, entries);
    m = next;
    out.em_steps++;
    if (moved < kConverged) out.converged = true;
  }
  // Evaluated afresh because EM steps after Newton move m without updating ll.
  const PartialModel::Moments mo = data.at(m).moments(x);
  out.m = m;
  out.loglik = mo.loglik;
  out.root_mean = mo.root_mean;
  return out;
}

}  // namespace ondrel::math
