// The two kernels of the sweep are twins: after every sweep the node
// values, the position of the stream and the counters of the fast staged
// kernel equal those of the plain walk in pre-order, bit for bit, on the
// single stream and on a counter-based one, with and without missing
// measurements.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/engine/case.h"
#include "ondrel/engine/sweep.h"
#include "ondrel/model/dataset.h"
#include "vornix/random.h"
#include "vornix/stream.h"

namespace {

struct Shape {
  long tips;
  long chars1, chars2;
  double zero_share;   // share of branches of length 0
  long max_children;   // 2: bifurcating
  unsigned seed;
  double gap_share = 0.0;  // share of measurements missing
};

// A random tree in pre-order: each fork gets 2..max_children children until
// the tips are used up; branch lengths exponential, some exactly 0.
FlatTree randomtree(const Shape& sh, std::mt19937& gen) {
  FlatTree ft;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::exponential_distribution<double> len(5.0);
  // Grow by splitting a random tip until there are enough tips; then lay
  // the tree out in pre-order.
  std::vector<std::vector<long>> kids(1);
  // Indices into kids of the nodes that are still tips; ntips equals its size after each split.
  std::vector<long> open = {0};
  long ntips = 1;
  while (ntips < sh.tips) {
    std::uniform_int_distribution<size_t> pick(0, open.size() - 1);
    const size_t at = pick(gen);
    const long node = open[at];
    open.erase(open.begin() + static_cast<long>(at));
    std::uniform_int_distribution<long> arity(2, sh.max_children);
    // Splitting a tip into k children adds k - 1 tips, so the cap makes the count land exactly on
    // sh.tips. With 7 of 8 tips grown, k can be at most 2.
    long k = std::min(arity(gen), sh.tips - ntips + 1);
    for (long i = 0; i < k; i++) {
      kids.emplace_back();
      kids[node].push_back(static_cast<long>(kids.size()) - 1);
      open.push_back(static_cast<long>(kids.size()) - 1);
    }
    ntips += k - 1;
  }
  // Each entry pairs an index into kids with the parent's position in the output, which differ
  // because nodes are renumbered as they are popped.
  std::vector<std::pair<long, long>> stack = {{0, -1}};
  long species = 0;
  while (!stack.empty()) {
    auto [id, parent] = stack.back();
    stack.pop_back();
    ft.n++;
    ft.par.push_back(parent);
    const bool tip = kids[id].empty();
    ft.istip.push_back(tip ? 1 : 0);
    ft.species.push_back(tip ? species++ : -1);
    const double v = (u(gen) < sh.zero_share) ? 0.0 : len(gen);
    ft.vdown.push_back(parent < 0 ? 0.0 : v);
    ft.vup.push_back(parent < 0 ? 0.0 : v);
    // Pushed in reverse so that the first child is popped next, which gives pre-order and puts
    // each parent before its children.
    for (auto it = kids[id].rbegin(); it != kids[id].rend(); ++it)
      stack.push_back({*it, ft.n - 1});
  }
  finish_flat_tree(ft);
  return ft;
}

struct Data {
  ondrel::Dataset data;
  const ondrel::DatasetView& view = data.view();
};

Data randomdata(const Shape& sh, std::mt19937& gen) {
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_int_distribution<int> st(0, 5);
  std::vector<std::vector<double>> values;
  std::vector<std::string> states;
  for (long s = 0; s < sh.tips; s++) {
    std::vector<double> row(sh.chars1 + 1);
    for (double& v : row) v = z(gen);
    values.push_back(row);
    std::string obs;
    for (long k = 0; k < sh.chars2; k++) {
      int r = st(gen);
      obs += r == 0 ? '?' : (r % 2 ? '1' : '0');
    }
    states.push_back(obs);
  }
  std::vector<const double*> vrows;
  std::vector<const char*> srows;
  for (auto& r : values) vrows.push_back(r.data());
  for (auto& s : states) srows.push_back(s.c_str());
  const ondrel::Dataset full(sh.tips, sh.chars1, sh.chars2, vrows.data(), srows.data());
  std::vector<std::pair<long, long>> gaps;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (long s = 0; s < sh.tips && sh.gap_share > 0.0; s++)
    for (long i = 0; i < sh.chars1; i++)
      if (u(gen) < sh.gap_share) gaps.push_back({s, i});
  return Data{full.without(gaps)};
}

// A transform with unit-length liability rows, as the correction leaves it.
void randomtransform(ondrel::EngineState& s, std::mt19937& gen) {
  std::normal_distribution<double> z(0.0, 0.5);
  for (long i = 0; i < s.c; i++) {
    double len = 0.0;
    for (long j = 0; j <= i; j++) {
      s.AA[i][j] = (i == j) ? 1.0 + std::abs(z(gen)) : z(gen);
      len += s.AA[i][j] * s.AA[i][j];
    }
    // The diagonal is at least 1 before scaling, so len cannot be 0. A row of 0.75 and 1 has len
    // 1.5625 and becomes 0.6 and 0.8.
    if (i >= s.c1)
      for (long j = 0; j <= i; j++) s.AA[i][j] /= std::sqrt(len);
  }
}

// Comparing bytes tells 0.0 from -0.0 and accepts identical NaNs, unlike ==.
bool samebits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class Twins : public ::testing::TestWithParam<Shape> {};

// Where a stream stands, to compare two of them.
std::uint32_t where(const rngstate& r) { return r.s; }
vornix::Stream::State where(const vornix::Stream& r) { return r.state(); }

// The two kernels on copies of one stream: the single stream, which draws
// as the sweep goes, or a counter-based one, which draws each sweep's
// deviates in one block.
template <class Rng>
void twins(const Shape& sh, Rng r1) {
  std::mt19937 gen(sh.seed);
  const FlatTree tree = randomtree(sh, gen);
  const Data data = randomdata(sh, gen);
  ondrel::EngineState walk(data.view, tree), staged(data.view, tree);
  ondrel::init_values(walk, data.view, tree);
  randomtransform(walk, gen);
  ondrel::set_transform(walk, tree);
  staged.AA = walk.AA;
  ondrel::init_values(staged, data.view, tree);
  ondrel::set_transform(staged, tree);
  Rng r2 = r1;
  const long sweeps = sh.tips > 1000 ? 5 : 40;
  for (long t = 0; t < sweeps; t++) {
    ondrel::sweep(walk, tree, r1, 0.3, ondrel::Kernel::walk);
    ondrel::sweep(staged, tree, r2, 0.3, ondrel::Kernel::staged);
    ASSERT_TRUE(samebits(walk.val, staged.val)) << "sweep " << t;
    ASSERT_EQ(where(r1), where(r2)) << "sweep " << t;
    ASSERT_EQ(walk.proposed, staged.proposed);
    ASSERT_EQ(walk.accepted, staged.accepted);
    ASSERT_EQ(walk.normals, staged.normals);
    ASSERT_EQ(walk.uniforms, staged.uniforms);
  }
  if (sh.chars2 > 0 && sh.tips > 3) {
    EXPECT_GT(walk.accepted, 0);
  }
}

TEST_P(Twins, StagedKernelEqualsTheWalkAfterEverySweep) {
  const Shape sh = GetParam();
  {
    SCOPED_TRACE("single stream");
    twins(sh, rngstate{12345u + 2 * sh.seed});
  }
  {
    SCOPED_TRACE("counter-based stream");
    twins(sh, vornix::Stream(12345u + 2 * sh.seed, 3));
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomTrees, Twins,
    ::testing::Values(Shape{2, 1, 0, 0.0, 2, 1}, Shape{2, 0, 1, 0.0, 2, 2},
                      Shape{3, 0, 1, 0.0, 3, 3}, Shape{8, 1, 1, 0.2, 2, 4},
                      Shape{20, 0, 2, 0.1, 4, 5}, Shape{50, 2, 3, 0.1, 2, 6},
                      Shape{100, 0, 12, 0.05, 2, 7},
                      Shape{100, 5, 7, 0.3, 5, 8},
                      Shape{300, 3, 0, 0.1, 3, 9},
                      Shape{1000, 2, 3, 0.02, 2, 10},
                      Shape{10000, 0, 2, 0.01, 3, 11},
                      Shape{10000, 1, 11, 0.0, 2, 12},
                      // Missing measurements: every sweep draws them too.
                      Shape{8, 2, 0, 0.2, 2, 13, 0.3}, Shape{50, 3, 2, 0.1, 3, 14, 0.25},
                      Shape{1000, 2, 3, 0.02, 2, 15, 0.2}));

}  // namespace
