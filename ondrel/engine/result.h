// What the engine hands to its observers and returns: a record of every
// chain, the result of every pass (the unconstrained one and, with the
// test, the constrained one) and of the case.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/math/matrix.h"

namespace ondrel {

// One chain, after the transform was corrected from its sums.
struct ChainRecord {
  bool constrained = false;
  long chain = 0;           // from 1
  long sweeps = 0;          // sweeps of this chain
  long long state = 0;      // sweeps of the pass so far, burn-in included
  double acceptance = 1.0;  // accepted tip proposals over proposals; 1 without
                            // discrete characters
  double norm = 0.0;        // change of the transform
  const Matrix* covariance = nullptr;  // the estimate after this chain
};

// The estimate of one pass and its decomposition.
struct PassResult {
  bool constrained = false;
  Matrix covariance;           // characters (continuous first), liabilities
  Matrix transform;            // from independent variables (columns) to
                               // characters (rows)
  std::vector<double> variances;  // eigenvalues of covariance, largest first
  Matrix eigenvectors;         // as rows, the one of the largest first
  bool finite = true;          // no inf or nan in any number of the report
  bool all_zero = false;       // every covariance is 0 (no change at all)
  std::vector<ChainRecord> chains;  // covariance pointers not kept
};

struct TestResult {
  double statistic = 0.0;  // twice the log likelihood ratio
  long df = 0;             // covariances the constraint holds at zero
  std::vector<long> set1, set2;  // characters (from 1) of each set
  // Monte Carlo standard error of the statistic: 0 when it is exact (every
  // character continuous), else from the path-sampling chains.
  double mc_error = 0.0;
  bool sampled = false;
  double p_value = std::numeric_limits<double>::quiet_NaN();  // chi-square
  // Reasons not to trust the chi-square p-value, one line each without the
  // line end.
  std::vector<std::string> warnings;
};

// Which case: its number in the schedule (from 1), the data set and the
// tree it analyses, and the shape of its data.
struct CaseInfo {
  long number = 0, dataset = 0, tree = 0;
  long species = 0, chars1 = 0, chars2 = 0;
};

struct CaseResult {
  PassResult unconstrained;
  std::optional<PassResult> constrained;
  std::optional<TestResult> test;
};

// Observers of the engine: progress, report, results file, trace.  Every
// call comes from the thread running the case, in the order of the run.
class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  virtual void pass_started(bool /*constrained*/, long /*burnin*/) {}
  virtual void chain_started(long /*chain*/, long /*sweeps*/,
                             bool /*is_final_chain*/) {}
  // Sweep t (from 0) of a chain of `sweeps` sweeps is about to run.
  virtual void sweep_started(long /*t*/, long /*sweeps*/) {}
  // The chain's sweeps are done; its acceptance rate is known.
  virtual void chain_sampled(double /*acceptance*/) {}
  virtual void chain_finished(const ChainRecord&) {}
  virtual void pass_finished(const PassResult&) {}
  virtual void test_finished(const TestResult&) {}
};

}  // namespace ondrel
