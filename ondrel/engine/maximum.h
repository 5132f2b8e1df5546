// The maximum-likelihood fit that follows a pass of the fixed count of
// chains (PassMaximum), started from the pass's final matrix.
//
// With discrete characters the fixed iteration's limit is not the maximum
// of the likelihood (its rescaling of the liabilities is not an EM step),
// so however long the chains run their estimate is off; the fit says by how
// much.  It is the fit of --converge (fit_mle) with its standard errors
// (fitted_errors), on the case's own stream for the fits: the children
// kUnconstrainedFit or kConstrainedFit for the fit and
// kUnconstrainedMaximumErrors or kConstrainedMaximumErrors for the chain of
// its errors (streams.h), so that the passes draw what they draw without
// it.  Where the test fitted the same model from the same matrix, that fit
// is taken instead of fitting twice.  With every character continuous the
// fixed iteration's limit is the maximum, which the contrasts give in
// closed form: that estimate, with the errors of its exact information.
#pragma once

#include "ondrel/engine/result.h"
#include "ondrel/engine/sound_test.h"
#include "ondrel/model/case_input.h"
#include "vornix/stream.h"

namespace ondrel {

// A fit that fails (estimates that are not finite, a matrix that is not
// positive definite) gives a PassMaximum that is not made, with the reason;
// only the program's own errors and running out of memory are thrown.
PassMaximum maximum_after(const CaseInput& in, const vornix::Stream& own, const PassResult& pass,
                          const TestFit* reuse = nullptr);

}  // namespace ondrel
