// Speed of the sampler's sweep against the cost of its random numbers.
//
// For trees of 100, 1,000 and 10,000 species and three character sets it
// simulates data under the model, reads them through the program's own
// readers, and times sweeps (sampler plus covariance sums) after a burn-in.
// In the same run it times drawing exactly the deviates those sweeps drew,
// alone.  Then the fits' chain's sweep (scale moves, blocked sampler, clade
// shifts and the tips' contrasts), and the
// fast and the digit form of the generator.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/simulate.h"
#include <memory>

#include "cont/flat_tree.h"
#include "ondrel/engine/fixed_chain.h"
#include "ondrel/engine/sweep.h"
#include "vornix/stream.h"
#include "ondrel/model/dataset_reader.h"
#include "ondrel/model/tree_reader.h"
#include "tests/support/digit_random.h"
#include "vornix/vornix.h"

using clk = std::chrono::steady_clock;

static double seconds(clk::time_point a, clk::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

static FILE* tempwith(const std::string& text) {
  FILE* f = tmpfile();
  fputs(text.c_str(), f);
  rewind(f);
  return f;
}

static volatile double sink;

// Sweeps by `sweep`, ten at a time, until `budget` seconds have passed.
struct timing {
  double seconds;
  long sweeps;
};
template <class F>
static timing timed(double budget, F sweep) {
  const auto t0 = clk::now();
  long sweeps = 0;
  do {
    for (int i = 0; i < 10; i++) sweep();
    sweeps += 10;
  } while (seconds(t0, clk::now()) < budget);
  return {seconds(t0, clk::now()), sweeps};
}

// The engine on simulated data, as the run loop sets it up for case 1.
struct bench_case {
  FlatTree tree;
  std::unique_ptr<ondrel::Dataset> dataset;  // stays put: data points into it
  ondrel::DatasetView data;
  std::unique_ptr<ondrel::EngineState> state;
};

static bench_case setup(long species, long ncont, long ndisc) {
  using namespace ondrel;
  sim::params sp;
  sp.species = species;
  sp.ncont = ncont;
  sp.ndisc = ndisc;
  sp.seed = 4321;
  sim::data d = sim::simulate(sp);
  FILE* in = tempwith(d.infile);
  FILE* trees = tempwith(d.intree);
  bench_case b;
  DataReader reader(in, ncont > 0, ndisc > 0);
  b.dataset = std::make_unique<Dataset>(reader.read(1, nullptr));
  b.data = b.dataset->view();
  b.tree = TreeReader(trees).read(1, b.dataset->names());
  fclose(in);
  fclose(trees);
  b.state = std::make_unique<EngineState>(b.data, b.tree);
  init_values(*b.state, b.data, b.tree);
  set_transform(*b.state, b.tree);
  return b;
}

int main(int argc, char** argv) {
  // Arguments: seconds per measurement; optionally one species count and
  // one character set (0, 1, 2) to measure alone.
  double budget = argc > 1 ? atof(argv[1]) : 1.0;
  long only_species = argc > 2 ? atol(argv[2]) : 0;
  long only_config = argc > 3 ? atol(argv[3]) : -1;
  printf("Sweep: sampler and covariance sums, after 200 burn-in sweeps.\n");
  printf("Deviates: the same normal and uniform deviates drawn alone, one at a"
         " time.\n\n");
  printf("%8s  %-22s %12s %12s %12s %8s\n", "species", "characters",
         "ns/sweep", "ns/node", "ns/deviates", "ratio");
  struct config {
    long ncont, ndisc;
    const char* label;
  } configs[] = {{0, 2, "2 discrete"},
                 {2, 3, "2 continuous + 3 disc."},
                 {0, 12, "12 discrete"}};
  // Every species count and character set asked for, on its simulated data.
  auto each_case = [&](auto measure) {
    for (long species : {100L, 1000L, 10000L}) {
      if (only_species && species != only_species) continue;
      for (long ci = 0; ci < 3; ci++) {
        if (only_config >= 0 && ci != only_config) continue;
        bench_case b = setup(species, configs[ci].ncont, configs[ci].ndisc);
        measure(species, configs[ci], b);
        fflush(stdout);
      }
    }
  };
  each_case([&](long species, const config& cf, bench_case& b) {
    ondrel::EngineState& st = *b.state;
    rngstate rng{12345};
    for (int i = 0; i < 200; i++) {
      ondrel::sweep(st, b.tree, rng, 0.1);
      ondrel::add_covariances(st, b.tree);
    }
    st.normals = st.uniforms = 0;
    const timing t = timed(budget, [&] {
      ondrel::sweep(st, b.tree, rng, 0.1);
      ondrel::add_covariances(st, b.tree);
    });
    long long nn = st.normals, nu = st.uniforms;
    rngstate r{777};
    double acc = 0.0;
    auto t1 = clk::now();
    for (long long i = 0; i < nn; i++) acc += normrand(r);
    for (long long i = 0; i < nu; i++) acc += randum(r);
    double tdev = seconds(t1, clk::now());
    sink = acc;
    long nodes = 2 * species - 1;
    double ns = t.seconds * 1e9 / t.sweeps;
    printf("%8ld  %-22s %12.0f %12.2f %12.0f %8.2f\n", species, cf.label, ns,
           ns / nodes, tdev * 1e9 / t.sweeps, t.seconds / tdev);
  });
  // The fits' sweep: scale moves, blocked sampler, clade shifts and the tips'
  // contrasts, on the counter-based stream the fits draw from.
  printf("\nThe fits' sweep: scale moves, blocked sampler, clade shifts and the tips' contrasts.\n\n");
  printf("%8s  %-22s %12s %12s\n", "species", "characters", "ns/sweep", "ns/node");
  each_case([&](long species, const config& cf, bench_case& b) {
    ondrel::Matrix identity(cf.ncont + cf.ndisc);
    identity.set_identity();
    ondrel::FixedChain chain(b.data, b.tree, identity, 0.1);
    vornix::Stream rng(12345, 0);
    for (int i = 0; i < 200; i++) chain.sweep(rng);
    const timing t = timed(budget, [&] { chain.sweep(rng); });
    const double ns = t.seconds * 1e9 / t.sweeps;
    printf("%8ld  %-22s %12.0f %12.2f\n", species, cf.label, ns, ns / (2 * species - 1));
  });

  // The generator alone.
  const long N = 20000000, NL = 200000;
  rngstate r{12345};
  double acc = 0.0;
  auto t0 = clk::now();
  for (long i = 0; i < N; i++) acc += normrand(r);
  double tfast = seconds(t0, clk::now()) * 1e9 / N;
  longer s = {57, 0, 3, 0, 0, 0};
  t0 = clk::now();
  for (long i = 0; i < NL; i++) acc += normrand(s);
  double tlit = seconds(t0, clk::now()) * 1e9 / NL;
  sink = acc;
  double block[64];
  t0 = clk::now();
  for (long i = 0; i < N; i += 64) {
    normrand_fill(r, block, 64);
    acc += block[63];
  }
  double tblock = seconds(t0, clk::now()) * 1e9 / N;
  sink = acc;
  printf("\nNormal deviate: one at a time %.2f ns, in blocks %.2f ns,"
         " digit form %.1f ns;\nratio digit form / fast form %.0f (one at a"
         " time), %.0f (in blocks)\n",
         tfast, tblock, tlit, tlit / tfast, tlit / tblock);
  return 0;
}
