/*
 * Builds a Gauss-Legendre rule on [0, 1], evaluates the path derivative at a point t, and turns
 * stored values of it into a statistic with its error. The estimator's constructor fixes the rule
 * and one empty list per node; values must then be added for each node before estimate is called.
 * estimate reads the lists without changing them, so more values can be added and the estimate
 * taken again.
 */
#include "ondrel/math/pathsampling.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ondrel::math {

QuadratureRule gauss_legendre(int k) {
  if (k < 1) throw std::invalid_argument("Gauss-Legendre rule needs at least one node");
  const double pi = 3.141592653589793238462643383279502884;
  QuadratureRule rule{std::vector<double>((std::size_t)k), std::vector<double>((std::size_t)k)};
  // Roots of P_k on [−1, 1] by Newton's method from the usual cosine
  // guesses, the recurrence giving P_k and its derivative; the roots come in
  // pairs ±x, so half are computed and mirrored.
  // P_k(x) and its derivative by the three-term recurrence.
  auto legendre = [k](double x, double& deriv) {
    double p0 = 1.0, p1 = x;
    for (int j = 2; j <= k; j++) {
      double p2 = ((2.0 * j - 1.0) * x * p1 - (j - 1.0) * p0) / j;
      p0 = p1;
      p1 = p2;
    }
    // After the loop p1 is P_k and p0 is P_(k-1). For k = 1 the loop is skipped and this gives (x²
    // − 1)/(x² − 1) = 1. It divides by zero at x = ±1, but the roots lie strictly inside.
    deriv = k * (x * p1 - p0) / (x * x - 1.0);
    return p1;
  };
  for (int i = 0; i < (k + 1) / 2; i++) {
    double x = std::cos(pi * (i + 0.75) / (k + 0.5));
    double dp = 1.0;
    for (int it = 0; it < 100; it++) {
      double step = legendre(x, dp) / dp;
      x -= step;
      if (std::fabs(step) < 1e-15) break;
    }
    // The last Newton step moved x after dp was computed, so the derivative is taken again at the
    // final root for the weight.
    legendre(x, dp);
    double w = 2.0 / ((1.0 - x * x) * dp * dp);
    // x > 0 here; map ±x from [−1, 1] to [0, 1].
    std::size_t lo = (std::size_t)i, hi = (std::size_t)(k - 1 - i);
    rule.nodes[lo] = 0.5 * (1.0 - x);
    rule.nodes[hi] = 0.5 * (1.0 + x);
    rule.weights[lo] = 0.5 * w;
    rule.weights[hi] = 0.5 * w;
  }
  if (k % 2 == 1) rule.nodes[(std::size_t)(k / 2)] = 0.5;  // the root at 0 exactly
  return rule;
}

double path_integrand(const Matrix& m0, const Matrix& m1, double t, const Matrix& s,
                      double branches) {
  Matrix d = m1 - m0;
  Matrix m = (1.0 - t) * m0 + t * m1;
  const Matrix l = cholesky(m, Definite::positive);
  Matrix md = solve_from_cholesky(l, d);  // M⁻¹ D
  Matrix ms = solve_from_cholesky(l, s);  // M⁻¹ S
  double quad = 0.0;            // tr(M⁻¹ D M⁻¹ S)
  // Sums the trace entry by entry, without forming the full matrix product.
  for (std::size_t i = 0; i < md.rows(); i++)
    for (std::size_t j = 0; j < md.cols(); j++) quad += md(i, j) * ms(j, i);
  return -0.5 * branches * trace(md) + 0.5 * quad;
}

PathSamplingEstimator::PathSamplingEstimator(int nodes)
    : rule_(gauss_legendre(nodes)), values_((std::size_t)nodes) {}

void PathSamplingEstimator::add(std::size_t k, const std::vector<double>& values) {
  auto& v = values_.at(k);
  v.insert(v.end(), values.begin(), values.end());
}

std::size_t PathSamplingEstimator::batches(std::size_t n) {
  // The floating-point root may round to a neighbour; the loops settle it in integers, so n = 10
  // gives 3.
  std::size_t b = (std::size_t)std::sqrt((double)n);
  while (b * b > n) b--;
  while ((b + 1) * (b + 1) <= n) b++;
  return b;
}

PathSamplingEstimator::Estimate PathSamplingEstimator::estimate() const {
  Estimate e;
  double variance = 0.0;
  for (std::size_t k = 0; k < values_.size(); k++) {
    const auto& v = values_[k];
    std::size_t n = v.size();
    // Four values give b = 2, the least for which the division by b − 1 below is defined.
    if (n < 4)
      throw std::logic_error("path sampling: node " + std::to_string(k + 1) +
                             " has fewer than 4 sweeps");
    double sum = 0.0;
    for (double x : v) sum += x;
    double mean = sum / (double)n;
    // With n = 11, b = 3, len = 3 and skip = 2: values 2 to 10 form the batches.
    std::size_t b = batches(n), len = n / b, skip = n - b * len;
    std::vector<double> bm(b, 0.0);
    for (std::size_t j = 0; j < b; j++) {
      double s = 0.0;
      for (std::size_t i = 0; i < len; i++) s += v[skip + j * len + i];
      bm[j] = s / (double)len;
    }
    double bmean = 0.0;
    for (double x : bm) bmean += x;
    bmean /= (double)b;
    double ss = 0.0;
    for (double x : bm) ss += (x - bmean) * (x - bmean);
    double var_of_mean = ss / ((double)b - 1.0) / (double)b;
    double w = rule_.weights[k];
    e.statistic += 2.0 * w * mean;
    variance += 4.0 * w * w * var_of_mean;
  }
  e.standard_error = std::sqrt(variance);
  return e;
}

}  // namespace ondrel::math
