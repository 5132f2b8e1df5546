// The passes' draw of the free thresholds: with the tips' liabilities held,
// each free threshold is uniform between the highest liability of the state
// below it and the lowest of the state above (and within its neighbours),
// the first stays 0, and the tips' intervals follow the draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ondrel/engine/state.h"
#include "ondrel/engine/threshold_update.h"
#include "plain_case.h"
#include "support/random_tree.h"
#include "vornix/stream.h"

namespace {

struct Case {
  const char* name;
  std::string states;               // one state per species
  std::vector<double> liabilities;  // held, species by species
  std::vector<double> start;        // thresholds, 0 first
  // Per free threshold the interval of its draws.
  std::vector<std::pair<double, double>> range;
};

TEST(ThresholdUpdate, DrawsEachFreeThresholdUniformlyBetweenItsStates) {
  const Case cases[] = {
      {"three states",
       "012012012012",
       {-0.5, 0.2, 1.1, -0.1, 0.4, 1.3, -0.9, 0.6, 1.2, -0.3, 0.75, 2.0},
       {0.0, 1.0},
       {{0.75, 1.1}}},
      // The lower of two free thresholds is held below the upper one's
      // current value at each step, so only their joint range is known:
      // both lie between the highest liability below and the lowest above.
      {"four states",
       "0123012301230123",
       {-0.5, 0.2, 1.1, 2.3, -0.1, 0.4, 1.3, 2.1, -0.9, 0.6, 1.2, 2.6, -0.3, 0.5, 1.15, 2.05},
       {0.0, 0.8, 1.8},
       {{0.6, 1.1}, {1.3, 2.05}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 gen(7);
    const testcase::PlainCase fixture(testtree::random_tree(c.states.size(), gen),
                                      ondrel::Matrix(c.states.size(), 0), [&] {
                                        std::vector<std::string> rows;
                                        for (char s : c.states) rows.emplace_back(1, s);
                                        return rows;
                                      }());
    ondrel::EngineState s(fixture.view, fixture.tree);
    ondrel::init_values(s, fixture.view, fixture.tree);
    ondrel::set_transform(s, fixture.tree);  // the identity: liability = value
    for (long k : fixture.tree.tips)
      s.val[static_cast<std::size_t>(k * s.c)] =
          c.liabilities[static_cast<std::size_t>(fixture.tree.species[k])];
    ondrel::set_thresholds(s, {c.start});
    vornix::Stream rng(11);
    const long draws = 4000;
    std::vector<double> sum(c.range.size(), 0.0);
    for (long t = 0; t < draws; t++) {
      ondrel::update_thresholds(s, fixture.tree, rng);
      const std::vector<double>& got = s.thresholds[0];
      ASSERT_EQ(got.size(), c.range.size() + 1);
      ASSERT_EQ(got[0], 0.0);
      for (std::size_t a = 0; a < c.range.size(); a++) {
        ASSERT_GE(got[a + 1], c.range[a].first);
        ASSERT_LE(got[a + 1], c.range[a].second);
        if (a > 0) ASSERT_GT(got[a + 1], got[a]);
        sum[a] += got[a + 1];
      }
      // Every tip's interval is its state's, between the current thresholds.
      for (long k : fixture.tree.tips) {
        const long state = c.states[static_cast<std::size_t>(fixture.tree.species[k])] - '0';
        const ondrel::Interval& b = s.bounds[k][0];
        EXPECT_EQ(b.lower, state == 0 ? -INFINITY : got[static_cast<std::size_t>(state - 1)]);
        EXPECT_EQ(b.upper, state + 1 == static_cast<long>(got.size()) + 1
                               ? INFINITY
                               : got[static_cast<std::size_t>(state)]);
      }
    }
    // With a single free threshold its draws are uniform on the range: the
    // mean within four standard errors of the midpoint.
    if (c.range.size() == 1) {
      const double width = c.range[0].second - c.range[0].first;
      EXPECT_NEAR(sum[0] / draws, 0.5 * (c.range[0].first + c.range[0].second),
                  4.0 * width / std::sqrt(12.0 * draws));
    }
  }
}

}  // namespace
