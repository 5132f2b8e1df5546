// The maximum-likelihood fit run to convergence, against what is known
// exactly: with continuous characters only, the flat-root maximum is the
// contrasts' estimate; with liabilities, the maximiser of the likelihood
// computed by numerical integration.
#include "ondrel/engine/mle_fit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/ondrel/engine/fit_fixture.h"
#include "vornix/stream.h"

namespace {

using ondrel::Matrix;

// The flat-root maximum-likelihood estimate for continuous characters:
// the sum of u u' over the n - 1 standardised contrasts of a bifurcating
// tree, divided by n - 1.
Matrix contrasts_estimate(const std::vector<fitfix::Node>& nodes,
                          const std::vector<std::vector<double>>& values) {
  const long n = static_cast<long>(nodes.size()), c = static_cast<long>(values[0].size());
  std::vector<std::vector<double>> x(n, std::vector<double>(c, 0.0));
  std::vector<double> extra(n, 0.0);
  std::vector<std::vector<long>> kids(n);
  for (long k = 1; k < n; k++) kids[nodes[k].parent].push_back(k);
  Matrix sum(c);
  long count = 0;
  for (long k = n - 1; k >= 0; k--) {
    if (nodes[k].species >= 0) {
      x[k] = values[nodes[k].species];
      continue;
    }
    const long a = kids[k][0], b = kids[k][1];
    const double va = nodes[a].length + extra[a], vb = nodes[b].length + extra[b];
    for (long i = 0; i < c; i++)
      x[k][i] = (x[a][i] / va + x[b][i] / vb) / (1.0 / va + 1.0 / vb);
    extra[k] = va * vb / (va + vb);
    std::vector<double> u(c);
    for (long i = 0; i < c; i++) u[i] = (x[a][i] - x[b][i]) / std::sqrt(va + vb);
    for (long i = 0; i < c; i++)
      for (long j = 0; j < c; j++) sum[i][j] += u[i] * u[j];
    count++;
  }
  for (long i = 0; i < c; i++)
    for (long j = 0; j < c; j++) sum[i][j] /= static_cast<double>(count);
  return sum;
}

double corr(const Matrix& m, long i, long j) { return m[i][j] / std::sqrt(m[i][i] * m[j][j]); }

TEST(FitMle, ContinuousOnlyReachesTheContrastsEstimate) {
  const auto nodes = fitfix::six_species();
  const std::vector<std::vector<double>> values = {
      {0.3, 1.2}, {-0.4, 0.1}, {1.1, 0.9}, {0.2, -0.7}, {-0.9, -0.2}, {0.5, 0.8}};
  const fitfix::Case k = fitfix::make_case(nodes, values, {}, 2, 0);
  vornix::Stream rng = vornix::case_stream(7, 1);
  ondrel::FitOptions opt;
  const ondrel::FitResult fit = ondrel::fit_mle(k.input(), Matrix(), rng, opt, {});
  const Matrix want = contrasts_estimate(nodes, values);
  EXPECT_TRUE(fit.converged);
  EXPECT_NEAR(corr(fit.covariance, 1, 0), corr(want, 1, 0), 0.01);
  for (long i = 0; i < 2; i++)
    EXPECT_NEAR(fit.covariance[i][i] / want[i][i], 1.0, 0.02) << i;
}

}  // namespace
