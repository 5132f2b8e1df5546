// One case: a data set analysed on a tree.  The unconstrained pass of
// chains and, with the test, the constrained pass and the statistic.  A
// case reads its input and draws from the stream it is given; it touches
// nothing else, and tells its observers what happens as it goes.
#pragma once

#include <vector>

#include "ondrel/engine/result.h"
#include "ondrel/engine/sweep.h"
#include "ondrel/model/case_input.h"

namespace ondrel {

using Observers = std::vector<EngineObserver*>;

// With `fits`, the test's fits of the two models (see case_test).
struct TestFits;
template <class Rng>
CaseResult run_case(const CaseInput& input, Rng& rng,
                    const Observers& observers,
                    Kernel kernel = Kernel::staged, TestFits* fits = nullptr);

// The correction of the transform after a chain, from the chain's
// covariance sums in CC: returns the norm of the change of the transform.
// Constrained, the covariances between the two sets are held at zero.
double correct_transform(EngineState& s, const FlatTree& tree,
                         bool constrained, const std::vector<long>& sets);

// The decomposition of a pass's estimate (covariance and transform are set).
void decompose(PassResult& p);

}  // namespace ondrel
