// One data set's test of independence with chosen Monte Carlo effort, for
// the studies of the test's size (not a test):
//   lrt_study CONTINUOUS TOLERANCE NODES SWEEPS SEED [FIT_MAX_SWEEPS]
// reads infile (a continuous set when CONTINUOUS is 1, then a discrete
// set), intree and weights from the current folder, fits both models from
// the identity to TOLERANCE, samples the path at NODES points of SWEEPS
// sweeps each, all from the stream of SEED, and prints one line:
//   statistic  mc_error  converged1  converged0  sweeps1  sweeps0
//   path_sweeps  seconds  correlations of the unconstrained fit...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ondrel/engine/mle_fit.h"
#include "ondrel/engine/sound_test.h"
#include "ondrel/model/dataset_reader.h"
#include "ondrel/model/partition.h"
#include "ondrel/model/tree_reader.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::printf("usage: %s CONTINUOUS TOLERANCE NODES SWEEPS SEED [FIT_MAX_SWEEPS]\n", argv[0]);
    return 2;
  }
  const bool continuous = std::atoi(argv[1]) != 0;
  ondrel::TestOptions o;
  o.tolerance = std::atof(argv[2]);
  o.nodes = std::atoi(argv[3]);
  o.sweeps = std::atol(argv[4]);
  const std::uint64_t seed = std::strtoull(argv[5], nullptr, 10);
  if (argc > 6) o.fit_max_sweeps = std::atol(argv[6]);
  FILE* in = std::fopen("infile", "r");
  FILE* tr = std::fopen("intree", "r");
  FILE* w = std::fopen("weights", "r");
  if (!in || !tr || !w) {
    std::printf("needs infile, intree and weights here\n");
    return 1;
  }
  ondrel::DataReader reader(in, continuous, true);
  const ondrel::Dataset data = reader.read(1, nullptr);
  const FlatTree tree =
      ondrel::bind_tips(ondrel::TreeReader(tr).read(1, data.names()), data.names());
  const std::vector<long> sets = ondrel::read_partition(w, data.view().chars());
  const auto t0 = std::chrono::steady_clock::now();
  ondrel::Settings st;
  const ondrel::CaseInput input{st, data.view(), tree, sets};
  ondrel::Matrix identity(data.view().chars());
  identity.set_identity();
  vornix::Stream rng(seed, 0);
  vornix::Stream s1 = rng.split(1), s0 = rng.split(2), sp = rng.split(3);
  ondrel::FitOptions fo;
  fo.tolerance = o.tolerance;
  fo.max_sweeps = o.fit_max_sweeps;
  const ondrel::FitResult f1 = ondrel::fit_mle(input, identity, s1, fo, ondrel::Observers{});
  fo.independent = true;
  const ondrel::FitResult f0 = ondrel::fit_mle(input, identity, s0, fo, ondrel::Observers{});
  const ondrel::PathEstimate p =
      ondrel::path_statistic(data.view(), tree, f0.covariance, f1.covariance, sp, o);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.10g %.6g %d %d %ld %ld %ld %.3f", p.statistic, p.standard_error,
              f1.converged ? 1 : 0, f0.converged ? 1 : 0, f1.sweeps, f0.sweeps, p.sweeps,
              seconds);
  const ondrel::Matrix& m = f1.covariance;
  for (long i = 1; i < m.n(); i++)
    for (long j = 0; j < i; j++)
      std::printf(" %.6f", m[i][j] / std::sqrt(m[i][i] * m[j][j]));
  std::printf("\n");
  return 0;
}
