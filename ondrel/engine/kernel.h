// The engine's fast form: the tree flattened into pre-order arrays, with the
// branch weights computed once per tree and one contiguous vector of values
// per node.  Every draw, sum and division is the same, in the same order, as
// in the sweep on the tree records (sampler.cpp, chains.cpp), so both forms
// give the same numbers bit for bit; the record form is kept as the
// reference the fast form is checked against.
#pragma once

#include "ondrel/ondrel.h"

namespace ondrel {

// Run the chains on the tree records instead of the flattened tree.
extern boolean plainkernel;

// Flattens the tree at `root` (once per pass; allocates).
void build_kernel();
void release_kernel();

// Starting values of every node (the same values initliabilities gives).
void kernel_initliabilities();
// One sweep of the sampler, with the test's bookkeeping when it applies.
void kernel_sweep();
// Adds the changes along every branch to the covariance sums.
void kernel_covariances();
// Starts and ends a chain's covariance sums; the end writes them into CC.
void kernel_startcovariances();
void kernel_endcovariances();
// Number of branches the covariance sweep visits.
long kernel_branches();
// Applies f to the values of every node (the re-expressions of the
// transform correction).
void kernel_foreachnode(void (*f)(double* values));
// Deviates drawn by kernel_sweep since the counters were last cleared
// (for the benchmark).
extern long long kernel_normals, kernel_uniforms;
// Takes a copy of the transform after it has changed.
void kernel_settransform();

}  // namespace ondrel
