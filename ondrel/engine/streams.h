// The random streams of a case besides the run's one stream: every
// estimator beyond the specified passes draws from a child of the case's
// own stream, case_stream(seed, case), named here, so that no two draw the
// same numbers and the passes draw exactly what they draw without them.
// (With threads or a cluster the passes themselves draw from the case's
// own stream.)
//
//   case_stream(seed, case)
//     .split(kFitStream)    the fits and the standard errors (converge.h):
//         kUnconstrainedFit, kConstrainedFit, kUnconstrainedErrors,
//         kConstrainedErrors, kUnconstrainedMaximumErrors,
//         kConstrainedMaximumErrors
//     .split(kTestStream)   the test of independence (sound_test.h):
//         kTestUnconstrainedFit, kTestConstrainedFit, kTestPath,
//         kTestCalibration: kCalibrationRoot, and b for its replicate b
//     .split(kBootStream).split(b)   replicate b of the bootstrap
//         (bootstrap.h): kSimulateFit, kRefit, kSimulateNull, kNullFit,
//         kNullConstrainedFit, kNullPath
#pragma once

#include <cstdint>

#include "vornix/stream.h"

namespace ondrel {

// The children of a case's own stream: "fit", "LRTS" and "boot" in ASCII.
constexpr std::uint64_t kFitStream = 0x666974;
constexpr std::uint64_t kTestStream = 0x4c525453;
constexpr std::uint64_t kBootStream = 0x626f6f74;

// The children of the fit stream: the fit of each pass (with --converge
// the pass itself, else the fit that follows the pass's chains) and the
// chain its standard errors come from, at the pass's estimate (--errors,
// --converge) or at the fit that follows the chains.
constexpr std::uint64_t kUnconstrainedFit = 1, kConstrainedFit = 2, kUnconstrainedErrors = 3,
                        kConstrainedErrors = 4, kUnconstrainedMaximumErrors = 5,
                        kConstrainedMaximumErrors = 6;

// The children of the test's stream: its two fits, the path sampling and
// the calibration, whose children are the chain for the root and each
// replicate b (from 1, its children as a replicate's stream's).
constexpr std::uint64_t kTestUnconstrainedFit = 1, kTestConstrainedFit = 2, kTestPath = 3,
                        kTestCalibration = 4;
constexpr std::uint64_t kCalibrationRoot = 0;

// The children of a replicate's stream: its simulation from the
// unconstrained fit and the refit of that; its simulation under
// independence, the unconstrained and the constrained refit of that, and
// the path sampling of its statistic.
constexpr std::uint64_t kSimulateFit = 1, kRefit = 2, kSimulateNull = 3, kNullFit = 4,
                        kNullConstrainedFit = 5, kNullPath = 6;

// The case's own stream for the fits.
inline vornix::Stream fit_stream(std::uint64_t seed, long case_number) {
  return vornix::case_stream(seed, static_cast<std::uint64_t>(case_number)).split(kFitStream);
}

// The case's own stream for the test.
inline vornix::Stream test_stream(std::uint64_t seed, long case_number) {
  return vornix::case_stream(seed, static_cast<std::uint64_t>(case_number)).split(kTestStream);
}

// The stream of replicate b (from 1) of a case.
inline vornix::Stream replicate_stream(std::uint64_t seed, long case_number, long b) {
  return vornix::case_stream(seed, static_cast<std::uint64_t>(case_number))
      .split(kBootStream)
      .split(static_cast<std::uint64_t>(b));
}

}  // namespace ondrel
