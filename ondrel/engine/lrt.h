// The test of independence of two character sets: the sums its final chain
// forms as the sampler walks the tree, and the statistic from them.
#pragma once

#include <vector>

#include "ondrel/engine/result.h"
#include "ondrel/math/matrix.h"

namespace ondrel {

// What the walk kernel adds up during the final chain of the constrained
// pass: the quadratic form in F of the changes along the branches it has
// visited since the last fork, the exponentials of those sums, and how many
// steps contributed.
struct LrtSums {
  explicit LrtSums(long c) : F(c) {}
  Matrix F;               // inverse of the unconstrained estimate minus the
                          // inverse of the constrained one
  double logdet1 = 0.0;   // log-determinants of the two estimates
  double logdet0 = 0.0;
  double sumloglrt = 0.0;
  double sumlrt = 0.0;
  long long sumsteps = 0;
  bool firstquad = false;  // the first sweep of the chain: no terms yet
};

// Before the final chain of the constrained pass, from the last
// unconstrained estimate M1 and the constrained estimate of the
// next-to-last chain M0: their log-determinants and F.
void prepare_test(LrtSums& t, Matrix M1, Matrix M0);

// Twice the log likelihood ratio from the sums of the final chain, with its
// degrees of freedom and the two sets (sets[i] is 0 or 1).
TestResult finish_test(const LrtSums& t, long species,
                       const std::vector<long>& sets);

}  // namespace ondrel
