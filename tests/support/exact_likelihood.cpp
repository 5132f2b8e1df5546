/*
 * Computes log-likelihoods of traits evolving by Brownian motion on a tree with a flat root, by
 * dense matrices and numerical integration, and searches for the covariance matrix that maximises
 * them. Continuous values go through a generalised least-squares fit on the tips' covariance. One
 * or two thresholded characters are then handled given the continuous ones, by passing probability
 * messages over a grid from the tips to the root. Up to two missing continuous values are averaged
 * over with a Gauss–Hermite rule, each node of which runs the complete-data calculation once. The
 * maximiser wraps all this in repeated simplex searches over unconstrained parameters, and inputs
 * refused with invalid_argument count there as infinitely bad points.
 */
#include "support/exact_likelihood.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "ondrel/math/pathsampling.h"

namespace exact {

using ondrel::cholesky;
using ondrel::Definite;
using ondrel::logdet_spd;
using ondrel::solve_spd;
using ondrel::transpose;

namespace {

const double kPi = 3.141592653589793238462643383279502884;

// The standard normal distribution function. Using erfc keeps full relative accuracy far out in
// the lower tail: x = -10 gives about 7.6e-24, where 1 minus the upper part would round to 0.
// Callers therefore turn upper tails into phi_lower(-x).
double phi_lower(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Node 0 is the root and is nobody's child, so the loop starts at 1. A node whose list stays empty
// is a tip, which is how the other functions recognise tips.
std::vector<std::vector<long>> children_of(const PlainTree& tree) {
  std::vector<std::vector<long>> kids(tree.parent.size());
  for (std::size_t k = 1; k < tree.parent.size(); k++)
    kids[(std::size_t)tree.parent[k]].push_back((long)k);
  return kids;
}

// Distance of each node from the root. One forward pass suffices only because a parent's index is
// smaller than its child's, so d[parent] is final when it is read.
std::vector<double> depths(const PlainTree& tree) {
  std::vector<double> d(tree.parent.size(), 0.0);
  for (std::size_t k = 1; k < d.size(); k++) d[k] = d[(std::size_t)tree.parent[k]] + tree.length[k];
  return d;
}

// Half of a Gauss–Legendre rule on [−1, 1]: the nodes x < 0 with weights,
// each to be used at ±x.
struct HalfRule {
  std::vector<double> x, w;
};

// The rule is read as lying on [0, 1], so nodes are stretched by 2x - 1 and weights doubled.
// Taking the first half as the negative nodes needs them in rising order, and points must be even,
// since an odd rule's middle node would be dropped.
HalfRule half_rule(int points) {
  ondrel::math::QuadratureRule r = ondrel::math::gauss_legendre(points);
  HalfRule h;
  for (int i = 0; i < points / 2; i++) {
    h.x.push_back(2.0 * r.nodes[(std::size_t)i] - 1.0);
    h.w.push_back(2.0 * r.weights[(std::size_t)i]);
  }
  return h;
}

}  // namespace

// A character without thresholds of its own is binary with a single cut at 0. The number of states
// is one more than the number of cuts returned.
std::vector<double> TipData::cuts(std::size_t j) const {
  if (j < thresholds.size() && !thresholds[j].empty()) return thresholds[j];
  return {0.0};
}

// An empty table means that nothing is missing, so the flags need not be filled in for complete
// data.
bool TipData::has_missing() const {
  for (const auto& row : missing)
    for (int m : row)
      if (m != 0) return true;
  return false;
}

// The continuous matrix decides when it has columns; data with only discrete characters are
// counted by their binary rows.
std::size_t TipData::rows() const {
  if (continuous.cols() > 0) return continuous.rows();
  return binary.size();
}

// Under Brownian motion two tips covary by the path they share, so each entry is the depth of
// their last common ancestor and the diagonal is the tip's own depth. Tips that part at the root
// get 0.
Matrix tip_covariance(const PlainTree& tree, std::size_t rows) {
  ondrel::math::check_tree(tree, rows);
  auto kids = children_of(tree);
  std::vector<double> depth = depths(tree);
  std::vector<std::vector<std::size_t>> path(rows);  // tip to root
  for (std::size_t k = 0; k < tree.parent.size(); k++) {
    if (!kids[k].empty()) continue;
    auto& p = path[(std::size_t)tree.row[k]];
    // The walk stops at a negative index, so the root's parent must be stored as a negative
    // number.
    for (long a = (long)k; a >= 0; a = tree.parent[(std::size_t)a]) p.push_back((std::size_t)a);
  }
  Matrix c(rows, rows);
  for (std::size_t i = 0; i < rows; i++)
    for (std::size_t j = 0; j < rows; j++) {
      // The deepest node on both paths.
      double shared = 0.0;
      // path[i] runs from tip to root, so the first node also found on path[j] is the deepest
      // shared one and the search can stop there.
      for (std::size_t a : path[i])
        if (std::find(path[j].begin(), path[j].end(), a) != path[j].end()) {
          shared = depth[a];
          break;
        }
      c(i, j) = shared;
    }
  return c;
}

namespace {

// The pieces of the generalised least-squares fit.  Adding a constant to
// every entry of C moves all tips together, which the flat root absorbs; it
// keeps C positive definite when a tip sits on the root.
struct GlsFit {
  Matrix s;          // (X − 1μ̂ᵀ)ᵀ C⁻¹ (X − 1μ̂ᵀ)
  double logdetc;    // log |C|
  double logq;       // log 1ᵀ C⁻¹ 1
};

GlsFit gls_fit(const PlainTree& tree, const Matrix& x) {
  std::size_t n = x.rows(), c = x.cols();
  Matrix cov = tip_covariance(tree, n);
  // The shift changes logdetc and logq separately but not their sum. With q the value for C alone,
  // |C + 11ᵀ| = |C|(1 + q) and 1ᵀ(C + 11ᵀ)⁻¹1 = q / (1 + q), whose product is |C| q. The two must
  // therefore be used together, as gls_loglik does.
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < n; j++) cov(i, j) += 1.0;
  Matrix ones(n, 1, 1.0);
  Matrix ci1 = solve_spd(cov, ones);
  double q = 0.0;
  for (std::size_t i = 0; i < n; i++) q += ci1(i, 0);
  Matrix mu = (1.0 / q) * (transpose(x) * ci1);  // c × 1
  Matrix r = x;
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < c; j++) r(i, j) -= mu(j, 0);
  return GlsFit{transpose(r) * solve_spd(cov, r), logdet_spd(cov), std::log(q)};
}

}  // namespace

// The normal density with the root integrated out, which costs one of the n rows. With one
// character, m = 1 and two tips on branches of length 1, |C| = 1, q = 2 and s = d²/2 for a
// difference d; the result is the log density of d under N(0, 2).
double gls_loglik(const PlainTree& tree, const Matrix& x, const Matrix& m) {
  GlsFit f = gls_fit(tree, x);
  double n1 = (double)x.rows() - 1.0, c = (double)x.cols();
  return -0.5 * n1 * c * std::log(2.0 * kPi) - 0.5 * n1 * logdet_spd(m) - 0.5 * c * f.logdetc -
         0.5 * c * f.logq - 0.5 * ondrel::trace(solve_spd(m, f.s));
}

// This is the m at which gls_loglik is largest for given x. At least two rows are needed, as the
// divisor is n - 1.
Matrix gls_covariance(const PlainTree& tree, const Matrix& x) {
  return (1.0 / ((double)x.rows() - 1.0)) * gls_fit(tree, x).s;
}

namespace {

// The observed cells and the missing ones, row by row, and the covariance
// of all cells: C(r, s) m_ij, C the tips' covariance plus 1 everywhere (a
// common shift of all tips, which the flat mean absorbs).
struct Cells {
  std::vector<std::size_t> row, chr;  // of each cell
  // Both lists hold cell numbers in rising order, row by row. exact_loglik relies on this order
  // when it pairs conditional means with table positions.
  std::vector<std::size_t> observed, missing;
  Matrix cov;
  Matrix design;  // cells × c: 1 in the cell's character
};

Cells cells_of(const PlainTree& tree, const Matrix& x,
               const std::vector<std::vector<int>>& missing, const Matrix& m) {
  const std::size_t n = x.rows(), c = x.cols();
  Matrix tc = tip_covariance(tree, n);
  Cells out;
  for (std::size_t r = 0; r < n; r++)
    for (std::size_t i = 0; i < c; i++) {
      // The cell's number is taken before row and chr grow, so it is the index of the entry about
      // to be added. With c = 2, row 2 and character 1 make cell 5.
      const bool gap = !missing.empty() && missing[r][i] != 0;
      (gap ? out.missing : out.observed).push_back(out.row.size());
      out.row.push_back(r);
      out.chr.push_back(i);
    }
  const std::size_t all = out.row.size();
  out.cov = Matrix(all, all);
  out.design = Matrix(all, c);
  for (std::size_t a = 0; a < all; a++) {
    out.design(a, out.chr[a]) = 1.0;
    for (std::size_t b = 0; b < all; b++)
      out.cov(a, b) = (tc(out.row[a], out.row[b]) + 1.0) * m(out.chr[a], out.chr[b]);
  }
  return out;
}

Matrix pick(const Matrix& a, const std::vector<std::size_t>& rows, const std::vector<std::size_t>& cols) {
  Matrix out(rows.size(), cols.size());
  for (std::size_t i = 0; i < rows.size(); i++)
    for (std::size_t j = 0; j < cols.size(); j++) out(i, j) = a(rows[i], cols[j]);
  return out;
}

std::vector<std::size_t> all_columns(std::size_t c) {
  std::vector<std::size_t> v(c);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

}  // namespace

namespace {

// The generalised least-squares fit on the observed cells: their
// covariance v, design and values, x' v^-1 x and the flat mean's estimate.
struct ObservedFit {
  Cells k;
  Matrix v, xo, y, xvx, beta;
};

// Only observed cells of x are read, so whatever stands in a missing cell has no effect. Each
// character needs at least one observed value; otherwise its design column is zero and xvx is
// singular.
ObservedFit observed_fit(const PlainTree& tree, const Matrix& x,
                         const std::vector<std::vector<int>>& missing, const Matrix& m) {
  ObservedFit f;
  f.k = cells_of(tree, x, missing, m);
  f.v = pick(f.k.cov, f.k.observed, f.k.observed);
  f.xo = pick(f.k.design, f.k.observed, all_columns(x.cols()));
  f.y = Matrix(f.k.observed.size(), 1);
  for (std::size_t a = 0; a < f.k.observed.size(); a++)
    f.y(a, 0) = x(f.k.row[f.k.observed[a]], f.k.chr[f.k.observed[a]]);
  // Since v is symmetric, this one solve serves both for xvx and, transposed, for the right-hand
  // side of beta.
  const Matrix vx = solve_spd(f.v, f.xo);
  f.xvx = transpose(f.xo) * vx;
  f.beta = solve_spd(f.xvx, transpose(vx) * f.y);
  return f;
}

}  // namespace

// The flat means, one per character, take c degrees of freedom from the observed cells. With
// nothing missing this equals gls_loglik: logdet v + logdet xvx becomes (n - 1) log |m| + c (log
// |C| + log q).
double gls_loglik_missing(const PlainTree& tree, const Matrix& x,
                          const std::vector<std::vector<int>>& missing, const Matrix& m) {
  const ObservedFit f = observed_fit(tree, x, missing, m);
  const Matrix r = f.y - f.xo * f.beta;
  const double quad = (transpose(r) * solve_spd(f.v, r))(0, 0);
  const double no = (double)f.k.observed.size();
  return -0.5 * (no - (double)x.cols()) * std::log(2.0 * kPi) - 0.5 * logdet_spd(f.v) -
         0.5 * logdet_spd(f.xvx) - 0.5 * quad;
}

// The normal distribution of the missing cells given the observed ones, in the order of k.missing.
// It is the weight that exact_loglik integrates the discrete data's probability against.
Conditional missing_given_observed(const PlainTree& tree, const Matrix& x,
                                   const std::vector<std::vector<int>>& missing, const Matrix& m) {
  const ObservedFit f = observed_fit(tree, x, missing, m);
  const Cells& k = f.k;
  const Matrix& voo = f.v;
  const Matrix& xo = f.xo;
  const Matrix& y = f.y;
  const Matrix& xvx = f.xvx;
  const Matrix& beta = f.beta;
  const Matrix vmo = pick(k.cov, k.missing, k.observed);
  const Matrix vmm = pick(k.cov, k.missing, k.missing);
  const Matrix xm = pick(k.design, k.missing, all_columns(x.cols()));
  const Matrix gain = transpose(solve_spd(voo, transpose(vmo)));  // V_mo V_oo^-1
  const Matrix mean = xm * beta + gain * (y - xo * beta);
  // a is how far a missing cell's design differs from what the observed cells predict. Its term in
  // the covariance below adds the uncertainty of the estimated flat mean; without it the missing
  // values would be taken as too well known.
  const Matrix a = xm - gain * xo;
  Conditional out;
  out.covariance = vmm - gain * transpose(vmo) + a * solve_spd(xvx, transpose(a));
  for (std::size_t i = 0; i < mean.rows(); i++) out.mean.push_back(mean(i, 0));
  return out;
}

// Integrates the bivariate normal density over the correlation (Plackett's
// identity) by Gauss–Legendre rules of 6, 12 or 20 points; for |r| > 0.925
// it integrates the remainder after the leading terms of an expansion about
// r = ±1, whose integrand stays smooth there.
double bivariate_upper(double h, double k, double r) {
  // Returns P(X > h, Y > k) for standard normals with correlation r. Both h and k must be finite,
  // because their product and difference are used; upper_either filters out infinite bounds. The
  // rules are built once, at the first call.
  static const HalfRule rules[3] = {half_rule(6), half_rule(12), half_rule(20)};
  const double twopi = 2.0 * kPi;
  const HalfRule& g = std::fabs(r) < 0.3 ? rules[0] : std::fabs(r) < 0.75 ? rules[1] : rules[2];
  double hk = h * k, bvn = 0.0;
  if (std::fabs(r) < 0.925) {
    // The substitution r = sin θ makes the integrand smooth over [0, asin r], and the product of
    // tails added at the end is the value at r = 0. For h = k = 0, r = 0.5 the exponentials are 1
    // and the sum is 2, giving 2(π/6)/(4π) = 1/12, plus 1/4, hence 1/3.
    double hs = (h * h + k * k) / 2.0, asr = std::asin(r);
    for (std::size_t i = 0; i < g.x.size(); i++) {
      double sn = std::sin(asr * (g.x[i] + 1.0) / 2.0);
      bvn += g.w[i] * std::exp((sn * hk - hs) / (1.0 - sn * sn));
      sn = std::sin(asr * (-g.x[i] + 1.0) / 2.0);
      bvn += g.w[i] * std::exp((sn * hk - hs) / (1.0 - sn * sn));
    }
    return bvn * asr / (2.0 * twopi) + phi_lower(-h) * phi_lower(-k);
  }
  // Turning Y over brings a correlation near -1 to one near +1, so a single expansion serves both.
  // hk must change sign together with k, and the end of the function undoes the reflection.
  if (r < 0.0) {
    k = -k;
    hk = -hk;
  }
  // At r = ±1 exactly the correction is zero and a division by as would fail, so bvn stays 0 and
  // the limiting value below is the whole answer.
  if (std::fabs(r) < 1.0) {
    double as = (1.0 - r) * (1.0 + r), a = std::sqrt(as), bs = (h - k) * (h - k);
    double c = (4.0 - hk) / 8.0, d = (12.0 - hk) / 16.0;
    bvn = a * std::exp(-(bs / as + hk) / 2.0) *
          (1.0 - c * (bs - as) * (1.0 - d * bs / 5.0) / 3.0 + c * d * as * as / 5.0);
    // For hk at or below -160, h and k are at least 25 apart and a is below 0.38, so the tail
    // factor underflows to 0. The exponential may overflow there, and infinity times zero would
    // give NaN.
    if (hk > -160.0) {
      double b = std::sqrt(bs);
      bvn -= std::exp(-hk / 2.0) * std::sqrt(twopi) * phi_lower(-b / a) * b *
             (1.0 - c * bs * (1.0 - d * bs / 5.0) / 3.0);
    }
    a /= 2.0;
    for (std::size_t i = 0; i < g.x.size(); i++)
      for (double sign : {-1.0, 1.0}) {
        // xs is 1 minus the squared correlation at this node and rs the correlation itself. The
        // second exponential takes away the leading terms already counted in closed form, so only
        // the smooth remainder is integrated.
        double xs = a * (sign * g.x[i] + 1.0);
        xs *= xs;
        double rs = std::sqrt(1.0 - xs);
        bvn += a * g.w[i] *
               (std::exp(-bs / (2.0 * xs) - hk / (1.0 + rs)) / rs -
                std::exp(-(bs / xs + hk) / 2.0) * (1.0 + c * xs * (1.0 + d * xs)));
      }
    bvn = -bvn / twopi;
  }
  // The base value is that of perfect correlation: X and Y coincide, so both bounds are met when X
  // exceeds the larger one.
  if (r > 0.0) return bvn + phi_lower(-std::max(h, k));
  bvn = -bvn;
  if (k > h) {
    // At correlation -1 the base is P(h < X < k), k being already turned over, and it is 0 when k
    // <= h. The tail on the side of h is used so that two numbers near 1 are not subtracted.
    if (h < 0.0)
      bvn += phi_lower(k) - phi_lower(h);
    else
      bvn += phi_lower(-h) - phi_lower(-k);
  }
  return bvn;
}

namespace {

// P(a < X <= b) for a standard normal X.
double interval_probability(double a, double b) {
  // The tail nearer the mean is the difference of two small numbers.
  if (a > 0.0) return phi_lower(-a) - phi_lower(-b);
  // Infinite bounds need no special case, since erfc then gives exactly 0 or 2: the whole line
  // returns 1 - 0 = 1.
  return phi_lower(b) - phi_lower(a);
}

// P(X > h, Y > k) with infinite bounds allowed.
double upper_either(double h, double k, double r) {
  const double inf = std::numeric_limits<double>::infinity();
  // Plus infinity is tested first because an impossible event stays impossible whatever the other
  // bound is. Past these tests both bounds are finite, as bivariate_upper needs.
  if (h == inf || k == inf) return 0.0;
  if (h == -inf && k == -inf) return 1.0;
  if (h == -inf) return phi_lower(-k);
  if (k == -inf) return phi_lower(-h);
  return bivariate_upper(h, k, r);
}

// P(a0 < X <= b0, a1 < Y <= b1) for standard bivariate normal X, Y with
// correlation r.  A variable bounded only above is turned over, so that a
// rectangle open on one side of each variable is one upper orthant,
// computed without cancellation.
double rectangle_probability(double a0, double b0, double a1, double b1, double r) {
  const double inf = std::numeric_limits<double>::infinity();
  // X <= 0.5, that is (-inf, 0.5], becomes -X >= -0.5 with a0 = -0.5 and b0 = inf. Each turn flips
  // the sign of r, so turning both variables restores it.
  if (a0 == -inf && b0 != inf) {
    std::swap(a0, b0);
    a0 = -a0;
    b0 = -b0;
    r = -r;
  }
  if (a1 == -inf && b1 != inf) {
    std::swap(a1, b1);
    a1 = -a1;
    b1 = -b1;
    r = -r;
  }
  // Inclusion and exclusion over the four corners. When both upper bounds are infinite the last
  // three terms are exactly 0 and nothing is cancelled.
  return upper_either(a0, a1, r) - upper_either(b0, a1, r) - upper_either(a0, b1, r) +
         upper_either(b0, b1, r);
}

}  // namespace

namespace {

// A function of a node's (whitened) liability values tabulated on a grid of
// `dim` dimensions with spacing h and g[a] points along axis a; index
// i0·g[1] + i1 in two.
struct Grid {
  // In one dimension g[1] is kept at 1; size() and at() then use axis 0 alone.
  std::size_t dim, g[2];
  double lo[2], h;
  std::size_t size() const { return dim == 1 ? g[0] : g[0] * g[1]; }
  double at(std::size_t axis, std::size_t i) const { return lo[axis] + h * (double)i; }
};

// Convolution with N(0, v I): along each axis in turn (the kernel is
// separable), by the trapezoidal rule; beyond the grid the function is taken
// to stay at its edge value, which it nearly does there.
std::vector<double> convolve(const Grid& grid, const std::vector<double>& f, double v) {
  double sd = std::sqrt(v);
  // The kernel is cut at 9 standard deviations on each side, where its density is negligible. A
  // standard deviation of 8h gives 72 taps a side and 145 entries.
  long taps = (long)std::ceil(9.0 * sd / grid.h);
  std::vector<double> kern((std::size_t)(2 * taps + 1));
  for (long t = -taps; t <= taps; t++) {
    double z = (double)t * grid.h / sd;
    kern[(std::size_t)(t + taps)] = grid.h / (sd * std::sqrt(2.0 * kPi)) * std::exp(-0.5 * z * z);
  }
  // a holds the input of the current axis and b its output. They are swapped after each axis, so
  // the second pass smooths the result of the first and a is the answer at the end.
  std::vector<double> a = f, b(f.size());
  for (std::size_t axis = 0; axis < grid.dim; axis++) {
    // Axis 0 is the slow index, axis 1 the fast one.
    bool slow = grid.dim == 2 && axis == 0;
    long g = (long)grid.g[axis];
    std::size_t stride = slow ? grid.g[1] : 1;
    // For g = {3, 5}, axis 0 has 5 lines with stride 5 and bases 0 to 4, and axis 1 has 3 lines
    // with stride 1 and bases 0, 5 and 10.
    std::size_t lines = grid.dim == 1 ? 1 : grid.g[1 - axis];
    for (std::size_t line = 0; line < lines; line++) {
      std::size_t base = slow ? line : line * grid.g[1];
      for (long i = 0; i < g; i++) {
        double s = 0.0;
        for (long t = -taps; t <= taps; t++) {
          long j = std::min(std::max(i + t, 0L), g - 1);
          s += kern[(std::size_t)(t + taps)] * a[base + (std::size_t)j * stride];
        }
        b[base + (std::size_t)i * stride] = s;
      }
    }
    std::swap(a, b);
  }
  return a;
}

}  // namespace

namespace {

// Splits the likelihood into the density of the continuous values and the probability of the
// discrete states given them. data.missing is not looked at, so every continuous cell must hold a
// usable number.
double complete_loglik(const TipData& data, const PlainTree& tree, const Matrix& m,
                       const GridOptions& opts) {
  std::size_t n = data.rows(), c1 = data.c1(), c2 = data.c2(), c = c1 + c2;
  if (m.rows() != c || m.cols() != c) throw std::invalid_argument("exact: m has the wrong order");
  if (c2 > 2) throw std::invalid_argument("exact: at most two binary characters");
  if (c2 > 0 && data.binary.size() != n)
    throw std::invalid_argument("exact: binary rows differ from continuous rows");
  ondrel::math::check_tree(tree, n);
  for (std::size_t i = 0; i < n; i++)
    for (std::size_t j = 0; j < c1; j++)
      if (!std::isfinite(data.continuous(i, j)))
        throw std::invalid_argument("exact: continuous values must all be known");
  for (std::size_t j = 0; j < c2; j++) {
    const std::vector<double> t = data.cuts(j);
    // With a flat root, moving all cuts of a character by the same amount changes nothing, so the
    // first one is pinned at 0 and only the gaps carry information.
    if (t[0] != 0.0) throw std::invalid_argument("exact: the first threshold must be 0");
    for (std::size_t a = 1; a < t.size(); a++)
      if (!(t[a] > t[a - 1])) throw std::invalid_argument("exact: thresholds must rise");
    const int k = static_cast<int>(t.size()) + 1;
    std::vector<bool> seen((std::size_t)k, false);
    for (std::size_t i = 0; i < n; i++) {
      if (data.binary[i].size() != c2) throw std::invalid_argument("exact: ragged binary rows");
      int s = data.binary[i][j];
      // -1 stands for an unknown state. Cuts {0, 1.2} allow the states 0, 1 and 2.
      if (s < -1 || s >= k) throw std::invalid_argument("exact: a state out of range");
      if (s >= 0) seen[(std::size_t)s] = true;
    }
    // A character without any known state shows 0 states and is refused as well, so with c2 > 0 at
    // least two tips send a message and the root's table is not empty.
    int shown = 0;
    for (bool b : seen) shown += b ? 1 : 0;
    if (shown < 2)
      throw std::invalid_argument("exact: discrete character " + std::to_string(j + 1) +
                                  " does not show two states, so its flat-root likelihood"
                                  " is infinite");
  }

  Matrix mxx(c1, c1), mxz(c1, c2), mzz(c2, c2);
  for (std::size_t i = 0; i < c; i++)
    for (std::size_t j = 0; j < c; j++) {
      if (i < c1 && j < c1) mxx(i, j) = m(i, j);
      else if (i < c1) mxz(i, j - c1) = m(i, j);
      else if (j >= c1) mzz(i - c1, j - c1) = m(i, j);
    }
  double loglik = 0.0;
  Matrix sigma = mzz, offset(n, c2);
  if (c1 > 0) {
    Matrix x = data.continuous;
    loglik += gls_loglik(tree, x, mxx);
    if (c2 == 0) return loglik;
    // The liabilities less x b evolve independently of x with covariance sigma. The grid therefore
    // carries these residuals, and offset is added back only where a tip is compared with its
    // thresholds.
    Matrix b = solve_spd(mxx, mxz);
    sigma = mzz - transpose(mxz) * b;
    offset = x * b;
  }
  Matrix l;
  try {
    // The failure is passed on as invalid_argument because maximise_exact catches that type and
    // scores the point as infinitely bad.
    l = cholesky(sigma, Definite::positive);
  } catch (const std::domain_error&) {
    throw std::invalid_argument("exact: m is not positive definite");
  }

  auto kids = children_of(tree);
  std::vector<double> depth = depths(tree);
  std::vector<long> tipof(n);
  double deepest = 0.0, shortest = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < tree.parent.size(); k++) {
    // The shortest positive branch sets the grid spacing. Branches of length zero are left out, as
    // they need no smoothing and would make the spacing 0.
    if (k > 0 && tree.length[k] > 0.0) shortest = std::min(shortest, tree.length[k]);
    if (!kids[k].empty()) continue;
    deepest = std::max(deepest, depth[k]);
    std::size_t r = (std::size_t)tree.row[k];
    bool known = false;
    for (int s : data.binary[r]) known = known || s >= 0;
    // The bounds at such a tip are divided by the standard deviation along its branch, which would
    // be 0. A tip with no known state is skipped later and may sit on a branch of any length.
    if (known && !(tree.length[k] > 0.0))
      throw std::invalid_argument("exact: a tip with a binary state needs a positive branch");
  }

  // The grid: the box of liability values (before whitening) around every
  // tip's thresholds, widened by `reach` standard deviations of the deepest
  // tip, mapped to whitened coordinates w = L⁻¹ y and boxed again.
  Grid grid{c2, {1, 1}, {0.0, 0.0}, 0.0};
  double ylo[2], yhi[2];
  for (std::size_t j = 0; j < c2; j++) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const std::vector<double> t = data.cuts(j);
    for (std::size_t i = 0; i < n; i++) {
      // On the residual scale a tip's threshold lies at t - offset, so tips with different
      // continuous values pull the box to different places.
      lo = std::min(lo, t.front() - offset(i, j));
      hi = std::max(hi, t.back() - offset(i, j));
    }
    double margin = opts.reach * std::sqrt(deepest * sigma(j, j));
    ylo[j] = lo - margin;
    yhi[j] = hi + margin;
  }
  double wlo[2], whi[2];
  if (c2 == 1) {
    wlo[0] = ylo[0] / l(0, 0);
    whi[0] = yhi[0] / l(0, 0);
  } else {
    // l is lower triangular, so w0 depends on y0 alone while w1 depends on both. A linear function
    // over a box is extreme at a corner, hence the four corners are tried for the second axis.
    wlo[0] = ylo[0] / l(0, 0);
    whi[0] = yhi[0] / l(0, 0);
    wlo[1] = std::numeric_limits<double>::infinity();
    whi[1] = -wlo[1];
    for (double y0 : {ylo[0], yhi[0]})
      for (double y1 : {ylo[1], yhi[1]}) {
        double w1 = (y1 - l(1, 0) * y0 / l(0, 0)) / l(1, 1);
        wlo[1] = std::min(wlo[1], w1);
        whi[1] = std::max(whi[1], w1);
      }
  }
  // The narrowest kernel then has 2 * fineness grid steps per standard deviation. A shortest
  // branch of 0.25 with fineness 4 gives h = 0.5 / 8 = 0.0625.
  grid.h = std::sqrt(shortest) / (2.0 * opts.fineness);
  double points = 1.0;
  for (std::size_t a = 0; a < c2; a++) {
    // A box 10 wide with h = 0.0625 takes 161 points. The count stays a double until it has passed
    // the limit, so an enormous value is refused before it is converted to an integer.
    double n = std::ceil((whi[a] - wlo[a]) / grid.h) + 1.0;
    points *= n;
    if (points > 4e6)
      throw std::invalid_argument(
          "exact: the grid would be too large (branches far shorter than the tree's depth, or"
          " liabilities nearly determined by the other characters)");
    grid.g[a] = (std::size_t)n;
    // Rounding up makes the grid slightly wider than the box, and centring it shares the excess
    // between both ends.
    grid.lo[a] = 0.5 * (wlo[a] + whi[a]) - 0.5 * grid.h * (n - 1.0);
  }

  // Prune: messages from the tips up, products at forks.
  std::size_t nodes = tree.parent.size();
  std::vector<std::vector<double>> f(nodes);
  // Children have larger indices than their parents, so going down means f[k] already holds the
  // product over all of k's children when k is reached. The root is left out because it has no
  // branch.
  for (std::size_t k = nodes; k-- > 1;) {
    std::size_t p = (std::size_t)tree.parent[k];
    double v = tree.length[k];
    std::vector<double> msg;
    if (kids[k].empty()) {
      const auto& state = data.binary[(std::size_t)tree.row[k]];
      bool known = false;
      for (int s : state) known = known || s >= 0;
      // Sending nothing is the same as sending a factor of 1. An empty f[k] therefore means that
      // no state is known below k, and interior nodes pass that on.
      if (!known) continue;
      // The probability of the tip's states given the parent's value: the
      // tip's liability is N(L w + offset, v Σ), and state s its interval
      // (t_s, t_{s+1}].
      msg.assign(grid.size(), 0.0);
      double sd[2], lo[2], hi[2];
      const double inf = std::numeric_limits<double>::infinity();
      for (std::size_t j = 0; j < c2; j++) {
        sd[j] = std::sqrt(v * sigma(j, j));
        const std::vector<double> t = data.cuts(j);
        const int s = state[j];
        // With cuts {0, 1.2}, state 0 gives (-inf, 0], state 1 gives (0, 1.2], state 2 gives (1.2,
        // inf) and an unknown state gives the whole line.
        lo[j] = s <= 0 ? -inf : t[(std::size_t)s - 1];
        hi[j] = s < 0 || s >= (int)t.size() ? inf : t[(std::size_t)s];
      }
      // The branch length scales both variances and the covariance alike, so the correlation is
      // the same for every tip.
      double rho = c2 == 2 ? sigma(0, 1) / std::sqrt(sigma(0, 0) * sigma(1, 1)) : 0.0;
      std::size_t g = grid.g[1];
      for (std::size_t idx = 0; idx < grid.size(); idx++) {
        double w0 = grid.at(0, c2 == 1 ? idx : idx / g);
        double z[2] = {0.0, 0.0};
        z[0] = l(0, 0) * w0 + offset((std::size_t)tree.row[k], 0);
        if (c2 == 2) {
          double w1 = grid.at(1, idx % g);
          z[1] = l(1, 0) * w0 + l(1, 1) * w1 + offset((std::size_t)tree.row[k], 1);
        }
        // Standardised bounds.
        double a[2], b[2];
        for (std::size_t j = 0; j < c2; j++) {
          a[j] = (lo[j] - z[j]) / sd[j];
          b[j] = (hi[j] - z[j]) / sd[j];
        }
        // Tips with both states unknown were skipped above, so when one is unknown the other is
        // known and its marginal probability is enough.
        if (c2 == 1 || state[1] < 0)
          msg[idx] = interval_probability(a[0], b[0]);
        else if (state[0] < 0)
          msg[idx] = interval_probability(a[1], b[1]);
        else
          msg[idx] = rectangle_probability(a[0], b[0], a[1], b[1], rho);
      }
    } else {
      if (f[k].empty()) continue;  // nothing known below
      // A branch of length zero hands the table on unchanged; convolve would divide by a standard
      // deviation of 0. Clearing f[k] afterwards keeps only the tables still needed in memory.
      msg = v > 0.0 ? convolve(grid, f[k], v) : std::move(f[k]);
      f[k].clear();
      f[k].shrink_to_fit();
    }
    if (f[p].empty())
      f[p] = std::move(msg);
    else
      for (std::size_t i = 0; i < msg.size(); i++) f[p][i] *= msg[i];
  }
  double sum = 0.0;
  for (double x : f[0]) sum += x;
  double cell = c2 == 1 ? grid.h : grid.h * grid.h;
  // The flat root is uniform in y, but the sum runs over w = L⁻¹y. The change of variables dy =
  // |L| dw brings in the product of l's diagonal.
  double logdetl = 0.0;
  for (std::size_t j = 0; j < c2; j++) logdetl += std::log(l(j, j));
  return loglik + logdetl + std::log(sum * cell);
}

// The Gauss–Hermite rule for E f(Z), Z standard normal: nodes and weights
// (Newton's method on the Hermite polynomials from the usual starts).
struct NormalRule {
  std::vector<double> x, w;
};

// Finds the non-negative half of the roots, from the largest down, and mirrors them. One point
// gives node 0 and weight √π / √π = 1, so the final weights are those of an average.
NormalRule normal_rule(int points) {
  const int n = points;
  std::vector<double> x(n), w(n);
  double z = 0.0;
  for (int i = 0; i < (n + 1) / 2; i++) {
    // Each starting guess extrapolates from roots already found, so the roots have to be computed
    // in this order.
    if (i == 0) z = std::sqrt(2.0 * n + 1.0) - 1.85575 * std::pow(2.0 * n + 1.0, -1.0 / 6.0);
    else if (i == 1) z -= 1.14 * std::pow((double)n, 0.426) / z;
    else if (i == 2) z = 1.86 * z - 0.86 * x[0];
    else if (i == 3) z = 1.91 * z - 0.91 * x[1];
    else z = 2.0 * z - x[i - 2];
    double pp = 0.0;
    for (int it = 0; it < 100; it++) {
      // The recurrence runs over normalised Hermite polynomials, which avoids the huge values of
      // the plain ones. Afterwards p1 is the polynomial of degree n at z and p2 that of degree n -
      // 1, which yields the derivative pp.
      double p1 = std::pow(kPi, -0.25), p2 = 0.0;
      for (int j = 1; j <= n; j++) {
        const double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / j) * p2 - std::sqrt((j - 1.0) / j) * p3;
      }
      pp = std::sqrt(2.0 * n) * p2;
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) < 1e-15) break;
    }
    x[i] = z;
    x[n - 1 - i] = -z;
    w[i] = w[n - 1 - i] = 2.0 / (pp * pp);
  }
  NormalRule r;
  for (int i = 0; i < n; i++) {
    r.x.push_back(std::sqrt(2.0) * x[i]);
    r.w.push_back(w[i] / std::sqrt(kPi));
  }
  return r;
}

}  // namespace

// With gaps the result is the log density of the observed values plus the log of the states'
// average probability over the missing ones. The points argument is the number of rule nodes per
// missing value, so two gaps cost points² complete evaluations.
double exact_loglik(const TipData& data, const PlainTree& tree, const Matrix& m,
                    const GridOptions& opts, int points) {
  if (!data.has_missing()) return complete_loglik(data, tree, m, opts);
  const std::size_t c1 = data.c1(), c2 = data.c2(), n = data.rows();
  Matrix mxx(c1, c1);
  for (std::size_t i = 0; i < c1; i++)
    for (std::size_t j = 0; j < c1; j++) mxx(i, j) = m(i, j);
  const double observed = gls_loglik_missing(tree, data.continuous, data.missing, mxx);
  if (c2 == 0) return observed;
  // The binary factor of the completed data, exp(complete - continuous),
  // averaged over the missing values given the observed ones.
  const Conditional g = missing_given_observed(tree, data.continuous, data.missing, mxx);
  const std::size_t q = g.mean.size();
  if (q > 2) throw std::invalid_argument("exact: at most two missing values");
  const Matrix l = cholesky(g.covariance, Definite::positive);
  const NormalRule rule = normal_rule(points);
  // Scanned row by row like the cells in cells_of, so cells[b] is the place of g.mean[b].
  std::vector<std::pair<std::size_t, std::size_t>> cells;
  for (std::size_t r = 0; r < n; r++)
    for (std::size_t i = 0; i < c1; i++)
      if (data.missing[r][i] != 0) cells.push_back({r, i});
  // A working copy with its gaps declared filled; each node below overwrites the missing cells in
  // it and the caller's data stay untouched.
  TipData full = data;
  full.missing.clear();
  std::vector<double> terms;
  const std::size_t nodes = q == 1 ? rule.x.size() : rule.x.size() * rule.x.size();
  for (std::size_t a = 0; a < nodes; a++) {
    // The first index runs fastest: with 10 points, a = 37 means i0 = 7 and i1 = 3.
    const std::size_t i0 = a % rule.x.size(), i1 = a / rule.x.size();
    const double z[2] = {rule.x[i0], q > 1 ? rule.x[i1] : 0.0};
    const double w = rule.w[i0] * (q > 1 ? rule.w[i1] : 1.0);
    for (std::size_t b = 0; b < q; b++) {
      // The mean plus L z turns independent standard normals into values with the conditional
      // covariance.
      double v = g.mean[b];
      for (std::size_t e = 0; e <= b; e++) v += l(b, e) * z[e];
      full.continuous(cells[b].first, cells[b].second) = v;
    }
    terms.push_back(std::log(w) + complete_loglik(full, tree, m, opts) -
                    gls_loglik(tree, full.continuous, mxx));
  }
  // Taking out the largest term keeps the exponentials from all underflowing. Terms of -1000 and
  // -1001 become 1 + 0.368, and the logarithm adds 0.313 back to -1000.
  const double top = *std::max_element(terms.begin(), terms.end());
  double sum = 0.0;
  for (double t : terms) sum += std::exp(t - top);
  return observed + top + std::log(sum);
}

namespace {

// Covariance matrices with liability variances 1 and zeros between sets,
// as a vector of free parameters: per set, a lower-triangular factor whose
// continuous rows have a log diagonal and whose liability rows are scaled
// to unit length (a raw row (θ, 1) divided by its norm).
struct Parametrisation {
  std::size_t c1, c;
  // Each set lists its characters' indices; those below c1 are continuous, the rest liabilities.
  std::vector<std::vector<std::size_t>> groups;

  // A continuous character at place i of its set uses i + 1 numbers, a liability only i because
  // its diagonal is fixed by scaling. Two continuous characters and one liability in a set need 1
  // + 2 + 2 = 5.
  std::size_t count() const {
    std::size_t p = 0;
    for (const auto& gr : groups)
      for (std::size_t i = 0; i < gr.size(); i++) p += gr[i] < c1 ? i + 1 : i;
    return p;
  }

  // Any finite theta gives a valid matrix with unit liability variances, so the search needs no
  // constraints. Parameters are consumed in the order in which theta() writes them.
  Matrix matrix(const std::vector<double>& theta) const {
    Matrix m(c, c);
    std::size_t p = 0;
    for (const auto& gr : groups) {
      std::size_t r = gr.size();
      Matrix l(r, r);
      for (std::size_t i = 0; i < r; i++) {
        for (std::size_t j = 0; j < i; j++) l(i, j) = theta[p++];
        if (gr[i] < c1) {
          l(i, i) = std::exp(theta[p++]);
        } else {
          // A raw row (0.75, 1) has norm 1.25 and becomes (0.6, 0.8), whose squares sum to a
          // variance of 1.
          l(i, i) = 1.0;
          double norm = 0.0;
          for (std::size_t j = 0; j <= i; j++) norm += l(i, j) * l(i, j);
          norm = std::sqrt(norm);
          for (std::size_t j = 0; j <= i; j++) l(i, j) /= norm;
        }
      }
      Matrix mg = l * transpose(l);
      for (std::size_t i = 0; i < r; i++)
        for (std::size_t j = 0; j < r; j++) m(gr[i], gr[j]) = mg(i, j);
    }
    return m;
  }

  // The inverse of matrix(). Dividing a liability row by its diagonal recovers the raw row, (0.6,
  // 0.8) giving 0.75 again. A liability variance other than 1 in m would be lost.
  std::vector<double> theta(const Matrix& m) const {
    std::vector<double> t;
    for (const auto& gr : groups) {
      std::size_t r = gr.size();
      Matrix mg(r, r);
      for (std::size_t i = 0; i < r; i++)
        for (std::size_t j = 0; j < r; j++) mg(i, j) = m(gr[i], gr[j]);
      Matrix l = cholesky(mg, Definite::positive);
      for (std::size_t i = 0; i < r; i++) {
        for (std::size_t j = 0; j < i; j++)
          t.push_back(gr[i] < c1 ? l(i, j) : l(i, j) / l(i, i));
        if (gr[i] < c1) t.push_back(std::log(l(i, i)));
      }
    }
    return t;
  }
};

// Nelder–Mead minimisation from x with initial steps `step`; stops when the
// simplex's values agree to `ftol` and its vertices to `xtol`.
std::vector<double> nelder_mead(const std::function<double(const std::vector<double>&)>& f,
                                std::vector<double> x, double step, double ftol, double xtol,
                                long maxeval, long& evals, double& fbest) {
  std::size_t p = x.size();
  // The p + 1 vertices are the start itself and the start moved by step along each coordinate, so
  // the result can't be worse than the start.
  std::vector<std::vector<double>> s(p + 1, x);
  std::vector<double> fv(p + 1);
  for (std::size_t i = 0; i < p; i++) s[i + 1][i] += step;
  for (std::size_t i = 0; i <= p; i++) fv[i] = f(s[i]), evals++;
  std::vector<std::size_t> ord(p + 1);
  // evals runs on from the caller's count, so maxeval limits the total over repeated calls. It is
  // checked once per iteration, and a shrink may carry the count past it.
  while (evals < maxeval) {
    std::iota(ord.begin(), ord.end(), 0);
    std::sort(ord.begin(), ord.end(), [&](std::size_t a, std::size_t b) { return fv[a] < fv[b]; });
    std::size_t best = ord[0], worst = ord[p], second = ord[p - 1];
    double size = 0.0;
    for (std::size_t i = 0; i <= p; i++)
      for (std::size_t j = 0; j < p; j++) size = std::max(size, std::fabs(s[i][j] - s[best][j]));
    if (fv[worst] - fv[best] <= ftol && size <= xtol) break;
    std::vector<double> cen(p, 0.0);
    for (std::size_t i = 0; i <= p; i++)
      if (i != worst)
        for (std::size_t j = 0; j < p; j++) cen[j] += s[i][j] / (double)p;
    // Points on the line through the centroid and the worst vertex. With the centroid at 0 and the
    // worst at 2, t = -1 reflects to -2, -2 expands to -4, -0.5 contracts outside to -1 and 0.5
    // inside to 1.
    auto along = [&](double t) {
      std::vector<double> y(p);
      for (std::size_t j = 0; j < p; j++) y[j] = cen[j] + t * (s[worst][j] - cen[j]);
      return y;
    };
    std::vector<double> xr = along(-1.0);
    double fr = f(xr);
    evals++;
    if (fr < fv[best]) {
      std::vector<double> xe = along(-2.0);
      double fe = f(xe);
      evals++;
      if (fe < fr) s[worst] = xe, fv[worst] = fe;
      else s[worst] = xr, fv[worst] = fr;
    } else if (fr < fv[second]) {
      s[worst] = xr, fv[worst] = fr;
    } else {
      std::vector<double> xc = fr < fv[worst] ? along(-0.5) : along(0.5);
      double fc = f(xc);
      evals++;
      if (fc < std::min(fr, fv[worst])) {
        s[worst] = xc, fv[worst] = fc;
      } else {
        // Nothing on the line helped, so all other vertices move halfway towards the best one,
        // which keeps its value.
        for (std::size_t i = 0; i <= p; i++) {
          if (i == best) continue;
          for (std::size_t j = 0; j < p; j++) s[i][j] = s[best][j] + 0.5 * (s[i][j] - s[best][j]);
          fv[i] = f(s[i]);
          evals++;
        }
      }
    }
  }
  // The order found in the loop may be out of date when the evaluation limit ends it, so the best
  // vertex is looked up afresh.
  std::size_t best = (std::size_t)(std::min_element(fv.begin(), fv.end()) - fv.begin());
  fbest = fv[best];
  return s[best];
}

}  // namespace

// Characters with the same label may covary and those with different labels are held at covariance
// 0; an empty set puts all of them together. Thresholds after the first are estimated along with
// the matrix.
Fit maximise_exact(const TipData& data, const PlainTree& tree, std::size_t c1, std::size_t c2,
                   const std::vector<int>& set) {
  if (data.c1() != c1 || data.c2() != c2)
    throw std::invalid_argument("exact: data do not have c1 continuous and c2 binary characters");
  std::size_t c = c1 + c2;
  if (!set.empty() && set.size() != c) throw std::invalid_argument("exact: one set label per character");
  Parametrisation par{c1, c, {}};
  std::vector<int> labels = set.empty() ? std::vector<int>(c, 0) : set;
  std::vector<int> seen;
  for (std::size_t i = 0; i < c; i++) {
    // Groups form in the order in which labels first appear: labels 7, 3, 7 give the groups {0, 2}
    // and {1}.
    auto it = std::find(seen.begin(), seen.end(), labels[i]);
    if (it == seen.end()) {
      seen.push_back(labels[i]);
      par.groups.push_back({i});
    } else {
      par.groups[(std::size_t)(it - seen.begin())].push_back(i);
    }
  }
  // Start from the continuous estimate and independent unit liabilities.
  Matrix start = Matrix::identity(c);
  if (c1 > 0 && data.has_missing()) {
    // The observed values' spread of each character.
    for (std::size_t i = 0; i < c1; i++) {
      double sum = 0.0, sq = 0.0, count = 0.0;
      for (std::size_t r = 0; r < data.rows(); r++)
        if (data.missing[r][i] == 0) {
          sum += data.continuous(r, i);
          sq += data.continuous(r, i) * data.continuous(r, i);
          count += 1.0;
        }
      // The floor keeps the starting variance positive for a character whose observed values are
      // all equal, since its logarithm becomes a parameter.
      start(i, i) = std::max(sq / count - (sum / count) * (sum / count), 1e-6);
    }
  } else if (c1 > 0) {
    Matrix s = gls_covariance(tree, data.continuous);
    for (std::size_t i = 0; i < c1; i++)
      for (std::size_t j = 0; j < c1; j++) start(i, j) = labels[i] == labels[j] ? s(i, j) : 0.0;
  }
  Fit fit;
  // The thresholds after the first, as the logarithms of their gaps, after
  // the matrix's parameters.
  const std::size_t nmatrix = par.count();
  // Storing log gaps keeps the cuts rising for any theta. Cuts {0, 1.2, 2} are held as log 1.2 and
  // log 0.8, and the first cut stays as given.
  auto cuts_of = [&](const std::vector<double>& theta) {
    std::vector<std::vector<double>> cuts(c2);
    std::size_t p = nmatrix;
    for (std::size_t j = 0; j < c2; j++) {
      cuts[j] = data.cuts(j);
      for (std::size_t a = 1; a < cuts[j].size(); a++)
        cuts[j][a] = cuts[j][a - 1] + std::exp(theta[p++]);
    }
    return cuts;
  };
  auto matrix_part = [&](const std::vector<double>& theta) {
    return par.matrix(std::vector<double>(theta.begin(), theta.begin() + (long)nmatrix));
  };
  // Points whose grid would be too large lie next to a singular matrix;
  // they count as worse than any other.
  TipData trial = data;
  // Only invalid_argument becomes infinity; other exceptions leave the search. trial is reused
  // between calls, and just its thresholds change.
  auto objective = [&](const std::vector<double>& theta) {
    try {
      trial.thresholds = cuts_of(theta);
      return -exact_loglik(trial, tree, matrix_part(theta));
    } catch (const std::invalid_argument&) {
      return std::numeric_limits<double>::infinity();
    }
  };
  std::vector<double> theta = par.theta(start);
  for (std::size_t j = 0; j < c2; j++) {
    const std::vector<double> t = data.cuts(j);
    for (std::size_t a = 1; a < t.size(); a++) theta.push_back(std::log(t[a] - t[a - 1]));
  }
  // Nothing is free when, for example, the only character is binary with one cut. The matrix is
  // then the identity and one evaluation gives the answer.
  if (theta.empty()) {
    fit.m = matrix_part(theta);
    fit.thresholds = cuts_of(theta);
    fit.loglik = -objective(theta);
    fit.evaluations = 1;
    return fit;
  }
  double fbest = objective(theta), step = 0.3;
  fit.evaluations = 1;
  // Each round rebuilds a fresh simplex around the best point, which helps when the previous one
  // has collapsed early. From the second round on, a gain below 1e-10 ends the search.
  for (int round = 0; round < 20; round++) {
    double before = fbest;
    theta = nelder_mead(objective, theta, step, 1e-12, 1e-7, 200000, fit.evaluations, fbest);
    if (round > 0 && before - fbest < 1e-10) break;
    step = 0.05;
  }
  fit.m = matrix_part(theta);
  fit.thresholds = cuts_of(theta);
  fit.loglik = -fbest;
  // The smallest variance of a character given the ones before it, on the
  // scale of correlations.
  Matrix r(c, c);
  for (std::size_t i = 0; i < c; i++)
    for (std::size_t j = 0; j < c; j++) r(i, j) = fit.m(i, j) / std::sqrt(fit.m(i, i) * fit.m(j, j));
  // On the correlation scale, l(i, i)² is the share of character i's variance left unexplained by
  // the characters before it. A correlation of 0.9996 between two leaves about 0.0008, below 1e-3,
  // and marks the fit as lying at the boundary.
  Matrix l = cholesky(r, Definite::positive);
  for (std::size_t i = 0; i < c; i++) fit.boundary = fit.boundary || l(i, i) * l(i, i) < 1e-3;
  return fit;
}

}  // namespace exact
