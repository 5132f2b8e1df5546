/*
 * Computes the likelihood, posterior moments and joint draws for partly shown tips by passes over
 * the node array. PartialData prepares the branch lengths, child lists and distinct patterns of
 * shown values; at(m) then builds a PartialModel, factoring each pattern, gathering precisions
 * towards the root and spreading covariances back down. With those matrices stored, loglik,
 * moments and draw each run upward on the data, and the last two then descend from the root. A
 * parent must come before its children in the array, since descending indices serve as
 * leaves-to-root order and ascending ones as root-to-leaves. A model points to its PartialData,
 * which must outlive it.
 */
#include "ondrel/math/partial_tree.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

namespace ondrel::math {

namespace {

const double kLog2Pi = std::log(2.0 * 3.14159265358979323846);
// The length of a tip's branch of length 0 or less.
constexpr double kShortestTip = 1e-9;

// The rows and columns idx of m.
Matrix part(const Matrix& m, const std::vector<std::size_t>& rows,
            const std::vector<std::size_t>& cols) {
  Matrix out(rows.size(), cols.size());
  for (std::size_t a = 0; a < rows.size(); a++)
    for (std::size_t b = 0; b < cols.size(); b++) out(a, b) = m(rows[a], cols[b]);
  return out;
}

// y = L^-1 b and x = L^-T y in place (L lower triangular, n = L's order).
void forward(const Matrix& l, double* b) {
  for (std::size_t i = 0; i < l.rows(); i++) {
    double s = b[i];
    // Entries before i already hold the solution, which is why b can be overwritten in place.
    for (std::size_t k = 0; k < i; k++) s -= l(i, k) * b[k];
    b[i] = s / l(i, i);
  }
}
void backward(const Matrix& l, double* b) {
  // The decrement sits in the test because the index is unsigned and could not fall below zero to
  // end the loop. L transposed is read as l(k, i).
  for (std::size_t i = l.rows(); i-- > 0;) {
    double s = b[i];
    for (std::size_t k = i + 1; k < l.rows(); k++) s -= l(k, i) * b[k];
    b[i] = s / l(i, i);
  }
}

// out += a v (a n by n); out = L v for lower-triangular L.
void add_product(const Matrix& a, const double* v, double* out) {
  // Adds to out, so a caller wanting the bare product must clear it first.
  for (std::size_t i = 0; i < a.rows(); i++) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.cols(); k++) s += a(i, k) * v[k];
    out[i] += s;
  }
}
void add_lower_product(const Matrix& l, const double* v, double* out) {
  for (std::size_t i = 0; i < l.rows(); i++) {
    double s = 0.0;
    for (std::size_t k = 0; k <= i; k++) s += l(i, k) * v[k];
    out[i] += s;
  }
}

}  // namespace

PartialData::PartialData(const PlainTree& tree, std::vector<unsigned char> known, std::size_t c)
    : tree_(tree), known_(std::move(known)), c_(c) {
  // c_ is tested first, as the remainder by zero is undefined.
  if (c_ == 0 || known_.size() % c_ != 0)
    throw std::invalid_argument("partial data: the pattern is not rows of c cells");
  rows_ = known_.size() / c_;
  // Must precede the loop below, which uses the tree's parents and rows as indices.
  check_tree(tree_, rows_);
  const long n = static_cast<long>(tree_.parent.size());
  kids_.assign(static_cast<std::size_t>(n), {});
  length_.assign(static_cast<std::size_t>(n), 0.0);
  pattern_.assign(static_cast<std::size_t>(n), -1);
  std::map<std::vector<unsigned char>, long> seen;
  for (long k = 0; k < n; k++) {
    const bool tip = tree_.row[k] >= 0;
    if (k > 0) {
      kids_[static_cast<std::size_t>(tree_.parent[k])].push_back(k);
      const double v = tree_.length[k];
      // A tip's length is thus positive whatever the tree says, and later code divides by it
      // without a test. A fork's negative length becomes 0 and joins it to its parent.
      length_[k] = v > 0.0 ? v : (tip ? kShortestTip : 0.0);
      if (length_[k] > 0.0) branches_++;
    }
    if (!tip) continue;
    tips_++;
    const auto row = known_.begin() + tree_.row[k] * static_cast<long>(c_);
    std::vector<unsigned char> mask(row, row + static_cast<long>(c_));
    // Tips showing the same characters share one number, so the factors are made once per distinct
    // mask. The number is an index into patterns_, and at() keeps that order in the model's own
    // list.
    auto found = seen.find(mask);
    if (found == seen.end()) {
      found = seen.emplace(mask, static_cast<long>(patterns_.size())).first;
      patterns_.push_back(mask);
    }
    pattern_[k] = found->second;
  }
}

// The order matters: gather reads the patterns, and spread reads the patterns, the fork matrices
// gather stores and the root covariance it returns.
PartialModel PartialData::at(const Matrix& m) const {
  PartialModel out(*this);
  out.m_ = m;
  const Matrix lm = cholesky(m, Definite::positive);  // a std::domain_error when m is not positive definite
  for (const std::vector<unsigned char>& mask : patterns_)
    out.patterns_.push_back(PartialModel::pattern_of(m, mask));
  out.spread(out.gather(lm));
  return out;
}

// For m = {{4, 2}, {2, 3}} with only the first character shown, g = 2/4 = 0.5 and the conditional
// variance is 3 - 0.5 * 2 = 2, so ls holds its square root.
PartialModel::Pattern PartialModel::pattern_of(const Matrix& m,
                                               const std::vector<unsigned char>& mask) {
  Pattern p;
  for (std::size_t i = 0; i < mask.size(); i++) (mask[i] ? p.known : p.missing).push_back(i);
  if (!p.known.empty()) {
    p.lk = cholesky(part(m, p.known, p.known), Definite::positive);
    p.logdet_kk = logdet_from_cholesky(p.lk);
  }
  // With nothing missing, g and ls stay empty; with nothing shown, s below remains the whole of m.
  if (p.missing.empty()) return p;
  Matrix s = part(m, p.missing, p.missing);
  if (!p.known.empty()) {
    // g = m_qk m_kk^-1, column by column of m_kq.
    const Matrix mkq = part(m, p.known, p.missing);
    p.g = Matrix(p.missing.size(), p.known.size());
    std::vector<double> col(p.known.size());
    for (std::size_t b = 0; b < p.missing.size(); b++) {
      for (std::size_t a = 0; a < p.known.size(); a++) col[a] = mkq(a, b);
      // The two solves apply m_kk^-1 to a column of m_kq; as m_kk is symmetric, the result is a
      // row of g.
      forward(p.lk, col.data());
      backward(p.lk, col.data());
      for (std::size_t a = 0; a < p.known.size(); a++) p.g(b, a) = col[a];
    }
    s = s - p.g * mkq;
  }
  p.ls = cholesky(s, Definite::positive);
  return p;
}

Matrix PartialModel::gather(const Matrix& lm) {
  const PartialData& d = *d_;
  const std::size_t c = d.c_;
  const long n = static_cast<long>(d.tree_.parent.size());
  const double logdet_m = logdet_from_cholesky(lm);
  j_.assign(static_cast<std::size_t>(n), Matrix());
  lr_.assign(static_cast<std::size_t>(n), Matrix());
  // The precisions P of the messages, from the leaves up: what each node
  // sends its parent.
  std::vector<Matrix> up(static_cast<std::size_t>(n));
  const Matrix minv = inverse_from_cholesky(lm);
  double constant = 0.0;
  for (long k = n - 1; k >= 0; k--) {
    const double v = d.length_[k];
    if (d.tree_.row[k] >= 0) {
      const Pattern& p = patterns_[static_cast<std::size_t>(d.pattern_[k])];
      // Rows and columns of missing characters stay zero: the tip says nothing of them.
      Matrix msg(c, c);
      if (!p.known.empty()) {
        const Matrix kinv = inverse_from_cholesky(p.lk);
        for (std::size_t a = 0; a < p.known.size(); a++)
          for (std::size_t b = 0; b < p.known.size(); b++)
            msg(p.known[a], p.known[b]) = kinv(a, b) / v;
        const double kk = static_cast<double>(p.known.size());
        // The normalising constant of a normal density with covariance v m_kk, whose
        // log-determinant is kk log v + log|m_kk|.
        constant += -0.5 * kk * kLog2Pi - 0.5 * (kk * std::log(v) + p.logdet_kk);
      }
      deviates_ += p.missing.size();
      up[k] = msg;
      continue;
    }
    Matrix pk(c, c);
    // Given this node's value the subtrees below are independent, so their densities multiply and
    // their precisions add.
    for (long kid : d.kids_[k]) pk = pk + up[static_cast<std::size_t>(kid)];
    // A joined fork passes its sum on unchanged. The root's sum stays in up[0] for the code after
    // the loop.
    if (k == 0 || !(v > 0.0)) {
      up[k] = pk;
      continue;
    }
    const Matrix w = (1.0 / v) * minv;
    const Matrix lq = cholesky(pk + w, Definite::positive);
    const Matrix qinv = inverse_from_cholesky(lq);
    j_[k] = qinv * w;
    lr_[k] = cholesky(qinv, Definite::positive);
    // Integrates out the node's own value. With one character, P = 2 and W = 1, J is 1/3 and the
    // message has precision 1 - 1/3 = 2/3, which is 1 / (1/2 + 1): the variances add.
    up[k] = w - w * j_[k];
    // The powers of 2 pi from the branch density and from the integral over the node cancel, so
    // none appear.
    constant += -0.5 * (static_cast<double>(c) * std::log(v) + logdet_m) -
                0.5 * logdet_from_cholesky(lq);
    deviates_ += c;
  }
  // The root: its flat prior needs a message that determines every
  // character, judged on the scale of m (a character shown nowhere leaves
  // only rounding in its row).
  Matrix scaled = up[0];
  // Precisions carry the inverse units of the characters; this product cancels them, so a change
  // of units does not alter the verdict.
  for (std::size_t i = 0; i < c; i++)
    for (std::size_t j = 0; j < c; j++) scaled(i, j) *= std::sqrt(m_(i, i) * m_(j, j));
  // The well_clear test comes first to turn away rows that hold only rounding; the second call
  // also leaves the factor that upward, moments and draw solve with.
  if (!positive_definite(scaled, Definite::well_clear) ||
      !cholesky(up[0], root_factor_, Definite::positive))
    throw std::domain_error("partial data: a character is shown at no tip");
  const Matrix rootcov = inverse_from_cholesky(root_factor_);
  root_cov_factor_ = cholesky(rootcov, Definite::positive);
  // The flat prior has no density constant to cancel the integral's, so here the power of 2 pi
  // remains.
  constant += 0.5 * static_cast<double>(c) * kLog2Pi - 0.5 * logdet_from_cholesky(root_factor_);
  deviates_ += c;
  constant_ = constant;
  return rootcov;
}

void PartialModel::spread(const Matrix& rootcov) {
  // The covariances from the root down, and the sum of the changes'
  // covariances over the branches.
  const PartialData& d = *d_;
  const std::size_t c = d.c_;
  const long n = static_cast<long>(d.tree_.parent.size());
  std::vector<Matrix> cov(static_cast<std::size_t>(n));
  cov[0] = rootcov;
  Matrix sums(c, c);
  const Matrix eye = Matrix::identity(c);
  for (long k = 1; k < n; k++) {
    const double v = d.length_[k];
    // Already filled, since the parent has a smaller index. A tip's own covariance is not stored,
    // as its children would be its only readers.
    const Matrix& cp = cov[static_cast<std::size_t>(d.tree_.parent[k])];
    if (d.tree_.row[k] >= 0) {
      // d = b (x_k-bar - x_p,k) + noise on the missing part, b's rows the
      // identity on the shown characters and g on the missing ones.
      const Pattern& p = patterns_[static_cast<std::size_t>(d.pattern_[k])];
      Matrix b(c, p.known.size());
      for (std::size_t a = 0; a < p.known.size(); a++) b(p.known[a], a) = 1.0;
      for (std::size_t r = 0; r < p.missing.size(); r++)
        for (std::size_t a = 0; a < p.known.size(); a++) b(p.missing[r], a) = p.g(r, a);
      // The shown values are fixed, so the change varies only through the parent's shown
      // characters, carried over by b.
      Matrix dk = b * part(cp, p.known, p.known) * transpose(b);
      if (!p.missing.empty()) {
        const Matrix s = p.ls * transpose(p.ls);
        for (std::size_t r = 0; r < p.missing.size(); r++)
          for (std::size_t t = 0; t < p.missing.size(); t++)
            dk(p.missing[r], p.missing[t]) += v * s(r, t);
      }
      sums = sums + (1.0 / v) * dk;
      continue;
    }
    if (!(v > 0.0)) {
      cov[k] = cp;
      continue;
    }
    const Matrix& j = j_[k];
    const Matrix r = lr_[k] * transpose(lr_[k]);
    // The variance passed on from the uncertain parent plus the variance left once the parent is
    // known.
    cov[k] = j * cp * transpose(j) + r;
    // The change is x_k - p = (J - I) p + noise, hence J less the identity.
    const Matrix jm = j - eye;
    sums = sums + (1.0 / v) * (jm * cp * transpose(jm) + r);
  }
  covariance_sums_ = sums;
}

std::vector<double> PartialModel::upward(const Matrix& x, double* loglik) const {
  const PartialData& d = *d_;
  const std::size_t c = d.c_;
  const long n = static_cast<long>(d.tree_.parent.size());
  // Starts at zero because children add into their parent's slot; a slot is complete when the
  // descending loop reaches it.
  std::vector<double> h(static_cast<std::size_t>(n) * c, 0.0);
  std::vector<double> y(c), msg(c);
  double ll = constant_;
  for (long k = n - 1; k >= 0; k--) {
    double* hk = h.data() + k * c;
    const double v = d.length_[k];
    double* hp = k > 0 ? h.data() + d.tree_.parent[k] * c : nullptr;
    if (d.tree_.row[k] >= 0) {
      const Pattern& p = patterns_[static_cast<std::size_t>(d.pattern_[k])];
      if (p.known.empty()) continue;
      const std::size_t r = static_cast<std::size_t>(d.tree_.row[k]);
      // y = m_kk^-1 obs: with 1 / v the message's linear part, and obs' y.
      for (std::size_t a = 0; a < p.known.size(); a++) y[a] = x(r, p.known[a]);
      forward(p.lk, y.data());
      double quad = 0.0;
      // Taken between the two solves: after forward, y is L^-1 obs, whose squared length is obs'
      // m_kk^-1 obs.
      for (std::size_t a = 0; a < p.known.size(); a++) quad += y[a] * y[a];
      backward(p.lk, y.data());
      ll -= 0.5 * quad / v;
      for (std::size_t a = 0; a < p.known.size(); a++) hp[p.known[a]] += y[a] / v;
      continue;
    }
    if (k == 0) break;
    if (!(v > 0.0)) {
      for (std::size_t i = 0; i < c; i++) hp[i] += hk[i];
      continue;
    }
    // + h' Q^-1 h / 2, Q^-1 = L L'; the parent gets J' h.
    const Matrix& lr = lr_[static_cast<std::size_t>(k)];
    double quad = 0.0;
    for (std::size_t j = 0; j < c; j++) {
      double s = 0.0;
      // L is lower triangular, so a column of it starts at its diagonal.
      for (std::size_t i = j; i < c; i++) s += lr(i, j) * hk[i];
      quad += s * s;
    }
    ll += 0.5 * quad;
    const Matrix& jk = j_[static_cast<std::size_t>(k)];
    for (std::size_t i = 0; i < c; i++) {
      double s = 0.0;
      for (std::size_t a = 0; a < c; a++) s += jk(a, i) * hk[a];
      hp[i] += s;
    }
  }
  // The root: + h' P^-1 h / 2.
  for (std::size_t i = 0; i < c; i++) msg[i] = h[i];
  // Only the forward solve is needed here, as the squared length of L^-1 h is h' P^-1 h.
  forward(root_factor_, msg.data());
  double quad = 0.0;
  for (double e : msg) quad += e * e;
  ll += 0.5 * quad;
  if (loglik != nullptr) *loglik = ll;
  return h;
}

double PartialModel::loglik(const Matrix& x) const {
  double ll = 0.0;
  upward(x, &ll);
  return ll;
}

// Overwrites out; scratch needs c cells apart from h and out. With P = 2 and W = 1, a parent at 3
// and h = 12 (values below centred on 6) give 3/3 + 12/3 = 5.
void PartialModel::fork_mean(long k, const double* p, const double* h, double* out,
                             double* scratch) const {
  const std::size_t c = d_->c_;
  for (std::size_t i = 0; i < c; i++) out[i] = 0.0;
  add_product(j_[static_cast<std::size_t>(k)], p, out);
  // + Q^-1 h = L (L' h).
  const Matrix& lr = lr_[static_cast<std::size_t>(k)];
  for (std::size_t j = 0; j < c; j++) {
    double s = 0.0;
    for (std::size_t i = j; i < c; i++) s += lr(i, j) * h[i];
    scratch[j] = s;
  }
  add_lower_product(lr, scratch, out);
}

// The branch length cancels from the regression, so it is not an argument. With g = 0.5, a parent
// at (1, 1) and 3 shown for the first character, the second gets 1 + 0.5 * (3 - 1) = 2.
void PartialModel::tip_mean(long k, const double* p, const Matrix& x, double* out) const {
  const PartialData& d = *d_;
  const Pattern& pat = patterns_[static_cast<std::size_t>(d.pattern_[k])];
  const std::size_t r = static_cast<std::size_t>(d.tree_.row[k]);
  for (std::size_t a = 0; a < pat.known.size(); a++) out[pat.known[a]] = x(r, pat.known[a]);
  for (std::size_t b = 0; b < pat.missing.size(); b++) {
    double s = p[pat.missing[b]];
    for (std::size_t a = 0; a < pat.known.size(); a++)
      s += pat.g(b, a) * (x(r, pat.known[a]) - p[pat.known[a]]);
    out[pat.missing[b]] = s;
  }
}

PartialModel::Moments PartialModel::moments(const Matrix& x) const {
  const PartialData& d = *d_;
  const std::size_t c = d.c_;
  const long n = static_cast<long>(d.tree_.parent.size());
  Moments out;
  const std::vector<double> h = upward(x, &out.loglik);
  std::vector<double> mean(static_cast<std::size_t>(n) * c, 0.0), scratch(c);
  for (std::size_t i = 0; i < c; i++) mean[i] = h[i];
  // The two solves turn h into P^-1 h, the root's posterior mean under the flat prior.
  forward(root_factor_, mean.data());
  backward(root_factor_, mean.data());
  out.root_mean.assign(mean.begin(), mean.begin() + static_cast<long>(c));
  // E[d d'] is Cov(d) plus the product of the means. The covariance part does not depend on x and
  // is copied; the loop adds the rest.
  Matrix sums = covariance_sums_;
  for (long k = 1; k < n; k++) {
    const double* p = mean.data() + d.tree_.parent[k] * c;
    double* mk = mean.data() + k * c;
    const double v = d.length_[k];
    if (d.tree_.row[k] >= 0)
      tip_mean(k, p, x, mk);
    else if (v > 0.0)
      fork_mean(k, p, h.data() + k * c, mk, scratch.data());
    else
      for (std::size_t i = 0; i < c; i++) mk[i] = p[i];
    // A joined fork has no change along its branch, and its length cannot be divided by.
    if (!(v > 0.0)) continue;
    for (std::size_t i = 0; i < c; i++)
      for (std::size_t j = 0; j < c; j++) sums(i, j) += (mk[i] - p[i]) * (mk[j] - p[j]) / v;
  }
  out.branch_sums = sums;
  // Three tips on a binary tree with four positive branches leave 4 - (3 - 1) = 2 forks, so 2 m is
  // taken off.
  out.tip_sums = sums - static_cast<double>(d.free_forks()) * m_;
  return out;
}

// z is consumed in a fixed order: c deviates for the root, then by node index c for a fork on a
// positive branch, one per missing character for a tip and none for a joined fork. This must match
// what gather counts in deviates_.
void PartialModel::draw(Matrix& x, const double* z) const {
  const PartialData& d = *d_;
  const std::size_t c = d.c_;
  const long n = static_cast<long>(d.tree_.parent.size());
  const std::vector<double> h = upward(x, nullptr);
  std::vector<double> val(static_cast<std::size_t>(n) * c, 0.0), scratch(c);
  for (std::size_t i = 0; i < c; i++) val[i] = h[i];
  forward(root_factor_, val.data());
  backward(root_factor_, val.data());
  add_lower_product(root_cov_factor_, z, val.data());
  z += c;
  for (long k = 1; k < n; k++) {
    // The parent's drawn value, not its mean: conditioning on it makes the result a joint draw.
    const double* p = val.data() + d.tree_.parent[k] * c;
    double* vk = val.data() + k * c;
    const double v = d.length_[k];
    if (d.tree_.row[k] >= 0) {
      const Pattern& pat = patterns_[static_cast<std::size_t>(d.pattern_[k])];
      if (pat.missing.empty()) continue;
      tip_mean(k, p, x, vk);
      const std::size_t r = static_cast<std::size_t>(d.tree_.row[k]);
      // ls is the factor per unit length, so the noise is scaled by the root of the length.
      const double sd = std::sqrt(v);
      for (std::size_t b = 0; b < pat.missing.size(); b++) {
        double s = 0.0;
        for (std::size_t e = 0; e <= b; e++) s += pat.ls(b, e) * z[e];
        // Only cells not shown are written, and neither upward nor tip_mean reads them, so the
        // same x can be drawn into again.
        x(r, pat.missing[b]) = vk[pat.missing[b]] + sd * s;
      }
      z += pat.missing.size();
      continue;
    }
    if (!(v > 0.0)) {
      for (std::size_t i = 0; i < c; i++) vk[i] = p[i];
      continue;
    }
    fork_mean(k, p, h.data() + k * c, vk, scratch.data());
    // Adds noise with covariance (P + W)^-1 to the mean just computed, giving the value this
    // fork's children are drawn from.
    add_lower_product(lr_[static_cast<std::size_t>(k)], z, vk);
    z += c;
  }
}

}  // namespace ondrel::math
