// A case as its settings ask for it: the estimation passes; with --errors
// also the standard errors of each pass's estimate; with --converge the
// passes are the maximum-likelihood fits run to convergence, with their
// standard errors, and with a bootstrap count the parametric bootstrap of
// the fits (and of the test) before each is told to the observers.
//
// Streams.  The estimation passes draw from `rng` exactly as run_case does.
// Everything else draws from the case's own stream for the fits,
// fit_stream(seed, case): its children give each pass's fit and the chain of
// its standard errors (the test draws from its own stream, and the
// bootstrap's replicates from theirs; streams.h), so the estimation passes
// draw the same numbers with or without these options, and the results do
// not depend on --threads.
#pragma once

#include <cstdint>

#include "ondrel/engine/case.h"
#include "ondrel/engine/mle_fit.h"
#include "ondrel/engine/streams.h"
#include "vornix/stream.h"

namespace ondrel {

// Sweeps of the chains the standard errors come from, at the least.
constexpr long kErrorSweeps = 20000;

template <class Rng>
CaseResult run_case_as_set(const CaseInput& input, Rng& rng, const vornix::Stream& own,
                           const Observers& observers);

// The options of the fits of a case from its settings.
FitOptions fit_options(const Settings& st);

// A fit's result as a pass of the report.
PassResult fitted_pass(const FitResult& fit, bool constrained, double tolerance);

// The standard errors of an estimate as a pass carries them.
void attach_errors(PassResult& pass, const mle::Estimates& e, long sweeps);

}  // namespace ondrel
