#include "ondrel/engine/fixed_chain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ondrel/engine/plain_forms.h"
#include "ondrel/engine/sweep.h"

namespace ondrel {

FixedChain::FixedChain(const DatasetView& data, const FlatTree& tree,
                       const Matrix& m, double stepsize)
    : tree_(tree), data_(data), s_(data, tree), m_(m.n()), stepsize_(stepsize), block_(tree),
      contrasts_(tree) {
  // With the identity transform the starting values are characters.
  init_values(s_, data, tree);
  for (long k = 1; k < tree.n; k++)
    if (tree.vdown[k] > 0.0) branches_++;
  if (blocked()) branches_ = contrasts_.count();
  if (blocked() && !s_.gaps.empty()) {
    std::vector<unsigned char> known;
    for (long sp = 0; sp < data.species; sp++)
      for (long i = 0; i < s_.c; i++) known.push_back(i >= s_.c1 || !data.missing(sp, i) ? 1 : 0);
    gaps_ = std::make_unique<math::PartialData>(plain_tree(tree), known,
                                                static_cast<std::size_t>(s_.c));
    tipx_ = Matrix(static_cast<std::size_t>(data.species), static_cast<std::size_t>(s_.c));
  }
  set_matrix(m);
}

void FixedChain::set_matrix(const Matrix& m) {
  const Matrix a = cholesky(m, Definite::finite_positive);
  const long c = s_.c, n = tree_.n;
  const Matrix& old = s_.AA;
  std::vector<double> x(c);
  for (long k = 0; k < n; k++) {
    double* z = s_.val.data() + k * c;
    for (long i = 0; i < c; i++) {
      double sum = 0.0;
      for (long j = 0; j <= i; j++) sum += old[i][j] * z[j];
      x[i] = sum;
    }
    if (tree_.istip[k])
      for (long i = 0; i < s_.c1; i++)
        if (!data_.missing(tree_.species[k], i)) x[i] = data_.value(tree_.species[k], i);
    // Forward substitution: z = A^-1 x.
    for (long i = 0; i < c; i++) {
      double r = x[i];
      for (long j = 0; j < i; j++) r -= a[i][j] * z[j];
      z[i] = r / a[i][i];
    }
  }
  s_.AA = a;
  m_ = m;
  sums_current_ = false;
  precision_ = m;
  invert_gauss_jordan(precision_);
  set_transform(s_, tree_);
  if (blocked()) block_.set_transform(s_, tree_);
  if (gaps_) {
    gap_model_.emplace(gaps_->at(m));
    gap_z_.resize(gap_model_->deviates());
  }
}

// Every missing measurement at once from its distribution given the tips'
// other values (their measurements and liabilities), the forks integrated
// out: a tip held near its parent cannot move its missing values but by
// small steps given the parent, but this draw moves them at once.  The
// tips' variables follow by forward substitution, and the forks'
// continuous variables, which only the root's values read, are set to
// their means given the tips again.
void FixedChain::draw_gaps(vornix::Stream& rng) {
  const long c = s_.c;
  const Matrix& a = s_.AA;
  for (long k : tree_.tips) {
    const double* z = s_.val.data() + k * c;
    const std::size_t row = static_cast<std::size_t>(tree_.species[k]);
    for (long i = 0; i < c; i++) {
      double sum = 0.0;
      for (long j = 0; j <= i; j++) sum += a[i][j] * z[j];
      tipx_(row, static_cast<std::size_t>(i)) = sum;
    }
  }
  normrand_fill(rng, gap_z_.data(), static_cast<long>(gap_z_.size()));
  gap_model_->draw(tipx_, gap_z_.data());
  for (const EngineState::GapTip& g : s_.gaps) {
    double* z = s_.val.data() + g.node * c;
    const std::size_t row = static_cast<std::size_t>(tree_.species[g.node]);
    for (long i = 0; i < c; i++) {
      double r = tipx_(row, static_cast<std::size_t>(i));
      for (long j = 0; j < i; j++) r -= a[i][j] * z[j];
      z[i] = r / a[i][i];
    }
    set_threshold_sums(s_, g.node);
  }
  block_.forks(s_, tree_, nullptr, 0, s_.c1);
  sums_current_ = false;
}

// A move of the whole chain along one liability's scale: every tip's
// liability i multiplied by one factor g > 0, which keeps every sign.  The
// tips' density with a flat root is exp(-tr(P U) / 2), P = m^-1 and U the
// sum of the tips' contrasts in the characters, and U's row and column i
// scale by g; over l = log g (the group's invariant measure) the factor's
// density is
//   h(l) = n l - a g^2 / 2 - b g,  a = P_ii U_ii,  b = sum_{j != i} P_ij U_ij,
// n tips.  It is drawn by an independence Metropolis step from the normal
// of h's mode and curvature, which with many tips accepts nearly always.
// Single tips cannot change a liability's scale but by tiny steps, since
// every tip's sign holds it near its parent; this move does it at once.
// The forks are left as they are: the blocked sweep that follows draws
// them anew from the tips.
void FixedChain::set_thresholds(const mle::Thresholds& t) {
  ondrel::set_thresholds(s_, t);
  // A liability outside its new interval is set to its nearest bound.
  const long c = s_.c, c1 = s_.c1;
  const double* A = s_.A.data();
  for (long k : tree_.tips) {
    double* z = s_.val.data() + k * c;
    const double* pre = s_.pre.data() + s_.preindex[k];
    const Interval* b = s_.bounds[k];
    for (long i = c1; i < c; i++) {
      double x = pre[i - c1];
      for (long j = c1; j < i; j++) x += A[i * c + j] * z[j];
      const double full = x + A[i * c + i] * z[i];
      const double inside = std::min(std::max(full, b[i - c1].lower), b[i - c1].upper);
      if (inside != full) z[i] = (inside - x) / A[i * c + i];
    }
  }
  sums_current_ = false;
}

void FixedChain::rescale(vornix::Stream& rng) {
  using vornix::streamdetail::portable_exp;
  using vornix::streamdetail::portable_log;
  const long c = s_.c, c1 = s_.c1;
  // The contrasts of the values as they are: the last sweep's statistic
  // when nothing has moved them since.
  if (!sums_current_) contrasts_.sums(s_);
  character_statistic(lower_);
  auto u = [&](long i, long j) -> double& {
    return lower_[mle::tri_index(static_cast<std::size_t>(i > j ? i : j),
                                 static_cast<std::size_t>(i > j ? j : i))];
  };
  const double n = static_cast<double>(tree_.tips.size());
  gain_.assign(static_cast<std::size_t>(c), 1.0);
  for (long i = c1; i < c; i++) {
    // Scaling moves a liability across any threshold but 0.
    if (data_.kind(i) == CharacterKind::ordered) continue;
    const double a = precision_[i][i] * u(i, i);
    double b = 0.0;
    for (long j = 0; j < c; j++)
      if (j != i) b += precision_[i][j] * u(i, j);
    if (!(a > 0.0) || !std::isfinite(a) || !std::isfinite(b)) continue;
    const double mode = (-b + std::sqrt(b * b + 4.0 * a * n)) / (2.0 * a);
    // Far from any scale the chain can hold (a matrix near singular makes a
    // or b astronomically large), the mode is lost to rounding: no move.
    if (!(mode > 0.0) || !std::isfinite(mode)) continue;
    const double lmode = portable_log(mode);
    const double sd = 1.0 / std::sqrt(a * mode * mode + n);
    auto h = [&](double l) {
      const double g = portable_exp(l);
      return n * l - 0.5 * a * g * g - b * g;
    };
    const double l = lmode + sd * normrand(rng);
    // A factor beyond e^700 either way is refused: the exponential is exact
    // only within it, and no chain's liabilities are that far from their
    // scale.
    if (!(std::fabs(l) <= 700.0)) continue;
    // log of the proposal's density, up to its constant.
    auto q = [&](double x) { return -0.5 * ((x - lmode) / sd) * ((x - lmode) / sd); };
    const double log_ratio = h(l) - h(0.0) - q(l) + q(0.0);
    // Overflowing terms of opposite sign give no ratio: refused.
    if (std::isnan(log_ratio)) continue;
    if (!(log_ratio >= 0.0) && !(randum(rng) < portable_exp(log_ratio < -700.0 ? -700.0 : log_ratio)))
      continue;
    const double g = portable_exp(l);
    gain_[static_cast<std::size_t>(i)] = g;
    for (long j = 0; j < c; j++) u(i, j) *= (j == i) ? g * g : g;
  }
  // The tips' liabilities x_i = pre_i + sum_{c1 <= j <= i} A_ij z_j, scaled,
  // and their variables z again by forward substitution.
  const double* A = s_.A.data();
  xs_.resize(static_cast<std::size_t>(c));
  for (long k : tree_.tips) {
    double* z = s_.val.data() + k * c;
    const double* pre = s_.pre.data() + s_.preindex[k];
    for (long i = c1; i < c; i++) {
      double x = pre[i - c1];
      for (long j = c1; j <= i; j++) x += A[i * c + j] * z[j];
      xs_[static_cast<std::size_t>(i)] = x * gain_[static_cast<std::size_t>(i)];
    }
    for (long i = c1; i < c; i++) {
      double r = xs_[static_cast<std::size_t>(i)] - pre[i - c1];
      for (long j = c1; j < i; j++) r -= A[i * c + j] * z[j];
      z[i] = r / A[i * c + i];
    }
  }
}

void FixedChain::advance(vornix::Stream& rng) {
  if (gap_model_) draw_gaps(rng);
  if (blocked() && s_.c > s_.c1) rescale(rng);
  if (blocked())
    block_(s_, tree_, rng);
  else
    sweep_staged(s_, tree_, rng, stepsize_);
  sums_current_ = false;
}

void FixedChain::sweep(vornix::Stream& rng) {
  advance(rng);
  if (blocked()) {
    contrasts_.sums(s_);
    sums_current_ = true;
    return;
  }
  clear_covariances(s_);
  add_covariances(s_, tree_);
}

std::vector<double> FixedChain::root() const {
  const long c = s_.c;
  std::vector<double> x(static_cast<std::size_t>(c), 0.0);
  for (long i = 0; i < c; i++)
    for (long j = 0; j <= i; j++) x[static_cast<std::size_t>(i)] += s_.AA[i][j] * s_.val[j];
  return x;
}

void FixedChain::character_statistic(std::vector<double>& lower) {
  const long c = s_.c;
  u_.resize(static_cast<std::size_t>(c * c));
  au_.resize(static_cast<std::size_t>(c * c));
  lower.resize(mle::tri_size(static_cast<std::size_t>(c)));
  for (long i = 0; i < c; i++) {
    const double* row = s_.acc.data() + s_.rowstart[i];
    for (long j = 0; j <= i; j++) u_[i * c + j] = u_[j * c + i] = row[j];
  }
  // A U A' with A lower triangular.
  const Matrix& a = s_.AA;
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) {
      double sum = 0.0;
      for (long k = 0; k <= i; k++) sum += a[i][k] * u_[k * c + j];
      au_[i * c + j] = sum;
    }
  for (long i = 0; i < c; i++)
    for (long j = 0; j <= i; j++) {
      double sum = 0.0;
      for (long k = 0; k <= j; k++) sum += au_[i * c + k] * a[j][k];
      lower[mle::tri_index(static_cast<std::size_t>(i), static_cast<std::size_t>(j))] = sum;
    }
}

Matrix FixedChain::character_sums() {
  std::vector<double> lower;
  character_statistic(lower);
  const long c = s_.c;
  Matrix out(c);
  for (long i = 0; i < c; i++)
    for (long j = 0; j <= i; j++)
      out[i][j] = out[j][i] =
          lower[mle::tri_index(static_cast<std::size_t>(i), static_cast<std::size_t>(j))];
  return out;
}

void FixedChain::model_statistic(const mle::Model& model, std::vector<double>& lower) {
  if (model.m() == 0) {
    character_statistic(lower);
    return;
  }
  const long c = s_.c, n = tree_.n, w = static_cast<long>(model.order());
  aug_.assign(static_cast<std::size_t>(n * w), 0.0);
  // Where each character's free thresholds begin.
  std::vector<long> first(static_cast<std::size_t>(data_.chars2), -1);
  for (std::size_t f = model.m(); f-- > 0;)
    first[model.ordered()[model.owner(f)].discrete] = static_cast<long>(f);
  for (long k = 0; k < n; k++) {
    const double* z = s_.val.data() + k * c;
    double* a = aug_.data() + k * w;
    for (long i = 0; i < c; i++) {
      double sum = 0.0;
      for (long j = 0; j <= i; j++) sum += s_.AA[i][j] * z[j];
      a[i] = sum;
    }
    if (!tree_.istip[k]) continue;
    for (long i = 0; i < s_.c1; i++)
      if (!data_.missing(tree_.species[k], i)) a[i] = data_.value(tree_.species[k], i);
    // x = y0 + sum_f t_f w_f: an inner state's fraction of the way through
    // its interval, the top state's excess over its threshold.
    for (long d = 0; d < data_.chars2; d++) {
      if (first[d] < 0) continue;
      const Interval& cell = s_.cells[k][d];
      if (cell.unbounded() || !std::isfinite(cell.lower)) continue;
      const std::vector<double>& t = s_.thresholds[static_cast<std::size_t>(d)];
      const long below = static_cast<long>(cell.lower);  // the threshold below
      const long col = w - static_cast<long>(model.m()) + first[d] - 1;  // of threshold 1
      const double x = a[s_.c1 + d];
      if (std::isfinite(cell.upper)) {
        const long above = below + 1;
        const double u = (x - t[below]) / (t[above] - t[below]);
        a[s_.c1 + d] = 0.0;
        if (below > 0) a[col + below] = 1.0 - u;
        a[col + above] = u;
      } else {
        a[s_.c1 + d] = x - t[below];
        a[col + below] = 1.0;
      }
    }
  }
  if (blocked()) {
    contrasts_.sums_of(aug_.data(), w, lower);
    return;
  }
  lower.assign(mle::tri_size(static_cast<std::size_t>(w)), 0.0);
  std::vector<double> d(static_cast<std::size_t>(w));
  for (long k = 1; k < n; k++) {
    const double v = tree_.vdown[k];
    if (!(v > 0.0)) continue;
    const double* a = aug_.data() + k * w;
    const double* m = aug_.data() + tree_.par[k] * w;
    for (long i = 0; i < w; i++) d[static_cast<std::size_t>(i)] = a[i] - m[i];
    for (long i = 0; i < w; i++)
      for (long j = 0; j <= i; j++)
        lower[mle::tri_index(static_cast<std::size_t>(i), static_cast<std::size_t>(j))] +=
            d[static_cast<std::size_t>(i)] * d[static_cast<std::size_t>(j)] / v;
  }
}

double FixedChain::acceptance() const {
  return s_.proposed > 0 ? static_cast<double>(s_.accepted) / s_.proposed : 1.0;
}

}  // namespace ondrel
