// Continuous characters only, with missing measurements: the fits, their
// standard errors, the root's posterior mean and the test's statistic from
// the exact likelihood of the measurements made (ondrel/math/partial_fit.h),
// with no sampling.  (Without missing measurements the contrasts' closed
// forms give the same.)
#pragma once

#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/engine/mle_fit.h"
#include "ondrel/math/matrix.h"
#include "ondrel/math/mle.h"
#include "ondrel/model/case_input.h"

namespace ondrel {

// Whether a case is fitted exactly here: every character continuous, and
// some measurement missing.
bool fitted_exactly(const DatasetView& data);

// The maximum-likelihood fit (under independence of `sets` when
// `independent`): converged when Newton's method met its tolerance, with
// no Monte Carlo error, no chains and its observed information.
FitResult exact_fit(const DatasetView& data, const FlatTree& tree,
                    const std::vector<long>& sets, bool independent);

// Standard errors and intervals at r from the observed information there
// (Monte Carlo errors 0); with `root_mean`, the root's posterior mean at r.
mle::Estimates exact_errors(const DatasetView& data, const FlatTree& tree,
                            const std::vector<long>& sets, const Matrix& r, bool independent,
                            std::vector<double>* root_mean = nullptr);

// 2 (log L(M1) - log L(M0)) at the two fits, and the fits.
struct ExactTest {
  double statistic = 0.0;
  Matrix m1, m0;
};
ExactTest exact_test(const DatasetView& data, const FlatTree& tree, const std::vector<long>& sets);

}  // namespace ondrel
