/*
 * Hands a case's measurements and tree to the partial-data likelihood in math and puts its answers
 * into the engine's result records. The three entry points first build the same inputs, the tree
 * with its mask of known values and the matrix of values; then they maximise, or evaluate at a
 * matrix given to them. Nothing is kept between calls, and none of them asks fitted_exactly, so
 * that is left to the caller.
 */
#include "ondrel/engine/exact_fit.h"

#include <limits>

#include "ondrel/engine/plain_forms.h"
#include "ondrel/math/partial_fit.h"
#include "ondrel/model/dataset.h"

namespace ondrel {

namespace {

math::PartialData partial_data(const DatasetView& data, const FlatTree& tree) {
  // One flag per measurement, species by species: with 3 characters, species 2's character 1 is
  // flag 2 * 3 + 1 = 7.
  std::vector<unsigned char> known;
  for (long s = 0; s < data.species; s++)
    for (long i = 0; i < data.chars1; i++) known.push_back(data.missing(s, i) ? 0 : 1);
  return math::PartialData(plain_tree(tree), known, static_cast<std::size_t>(data.chars1));
}

// An empty list stands for no constraint.
std::vector<int> groups_of(const std::vector<long>& sets, bool independent) {
  if (!independent) return {};
  return std::vector<int>(sets.begin(), sets.end());
}

mle::Shape shape_of(const DatasetView& data, const std::vector<int>& groups) {
  mle::Shape shape;
  shape.c1 = static_cast<int>(data.chars1);
  shape.groups = groups;
  return shape;
}

// Only entries free under the groups count: characters in sets 1, 1, 2 leave 4 of the 6
// lower-triangle entries.
Matrix information_at(const math::PartialData& d, const Matrix& x, const Matrix& m,
                      const std::vector<int>& groups) {
  return math::partial_information(d, x, m, math::free_entries(d.chars(), groups));
}

}  // namespace

bool fitted_exactly(const DatasetView& data) {
  return data.chars2 == 0 && has_missing_measurements(data);
}

FitResult exact_fit(const DatasetView& data, const FlatTree& tree, const std::vector<long>& sets,
                    bool independent) {
  const math::PartialData d = partial_data(data, tree);
  const Matrix x = continuous_values(data);
  const std::vector<int> groups = groups_of(sets, independent);
  const math::PartialFit f = math::fit_partial(d, x, groups);
  FitResult out;
  out.exact = true;
  out.covariance = f.m;
  out.converged = f.converged;
  // Set whether or not Newton's method converged, so only `converged` tells a failed fit.
  out.distance = 0.0;
  out.rate = std::numeric_limits<double>::quiet_NaN();
  out.mc_error = 0.0;
  out.information = information_at(d, x, f.m, groups);
  out.root_mean = f.root_mean;
  return out;
}

mle::Estimates exact_errors(const DatasetView& data, const FlatTree& tree,
                            const std::vector<long>& sets, const Matrix& r, bool independent,
                            std::vector<double>* root_mean) {
  const math::PartialData d = partial_data(data, tree);
  const Matrix x = continuous_values(data);
  const std::vector<int> groups = groups_of(sets, independent);
  const mle::Shape shape = shape_of(data, groups);
  Matrix m = r;
  // r may hold covariances between sets; they go to zero first, so that the root's mean and the
  // information both belong to the constrained matrix.
  for (std::size_t i = 0; i < m.rows(); i++)
    for (std::size_t j = 0; j < m.cols(); j++)
      if (shape.masked(i, j)) m(i, j) = 0.0;
  if (root_mean != nullptr) *root_mean = d.at(m).moments(x).root_mean;
  const Matrix info = information_at(d, x, m, groups);
  // The zero matrix, of the information's order, stands for the absent Monte Carlo error.
  return mle::estimate_from(m, shape, info, Matrix(info.n()));
}

ExactTest exact_test(const DatasetView& data, const FlatTree& tree, const std::vector<long>& sets) {
  const math::PartialData d = partial_data(data, tree);
  const Matrix x = continuous_values(data);
  const math::PartialFit f1 = math::fit_partial(d, x);
  const math::PartialFit f0 = math::fit_partial(d, x, groups_of(sets, true));
  ExactTest out;
  // M0 is nested in M1, so this is not negative when both fits reach their maxima: -10.2 against
  // -12.7 gives 5.
  out.statistic = 2.0 * (f1.loglik - f0.loglik);
  out.m1 = f1.m;
  out.m0 = f0.m;
  return out;
}

}  // namespace ondrel
