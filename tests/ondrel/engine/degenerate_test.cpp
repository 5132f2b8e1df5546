// The faults looked for in a case's data before its passes run, and the
// fit that stood still.
#include "ondrel/engine/degenerate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fit_fixture.h"

namespace {

using fitfix::Node;

// Six species with two continuous characters that vary independently.
std::vector<std::vector<double>> sound_values() {
  // Row k holds the two values of species k. Neither column is constant and neither is a multiple
  // of the other, so each faulty table row can spoil one property of otherwise sound data.
  return {{0.3, -1.2}, {1.1, 0.4}, {-0.7, 0.9}, {0.2, -0.3}, {1.6, 1.4}, {-0.4, 0.1}};
}

// Takes its own copy, so the caller's tree keeps its lengths and one base tree serves several
// rows. Every length is multiplied alike: the longest branch, 0.6, becomes 6e199 under a factor of
// 1e200, the length the expected message names, and a factor of 0 leaves no positive length at
// all.
std::vector<Node> scaled(std::vector<Node> nodes, double factor) {
  for (Node& v : nodes) v.length *= factor;
  return nodes;
}

// The values with a column made from the others by f.
template <class F>
std::vector<std::vector<double>> with_column(F f) {
  std::vector<std::vector<double>> v = sound_values();
  // f is called before its result is appended, so it sees just the two original values, r[0] and
  // r[1]. The new column comes last, which is why the messages speak of character 3.
  for (auto& row : v) row.push_back(f(row));
  return v;
}

// A variance goes with the square of the factor. 1e6 brings variances near 1e12, as in the
// 1.43e+12 expected below; 1e-60 brings them near 1e-120, which a double still holds; 1e160 would
// need about 1e320, past the largest double of about 1.8e308.
std::vector<std::vector<double>> times(double factor) {
  std::vector<std::vector<double>> v = sound_values();
  for (auto& row : v)
    for (double& x : row) x *= factor;
  return v;
}

struct FaultCase {
  const char* label;
  std::vector<Node> tree;
  std::vector<std::vector<double>> values;
  bool discrete;      // a discrete character beside the continuous ones
  const char* fault;  // in the first fault; "" for none
  // Both indices count from 0, while the messages count from 1: {2, 1} blanks character 2 of
  // species number 3. The default lets rows without gaps leave the field out.
  std::vector<std::pair<long, long>> gaps = {};  // measurements missing: species, character
};

TEST(DataFaults, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Node> six = fitfix::six_species();
  std::vector<std::vector<double>> withnan = sound_values(), withinf = sound_values(),
                                   constant = sound_values(), identical = sound_values();
  // Index [3][1] is character 2 of species number 4 in the message, which counts from 1.
  withnan[3][1] = nan;
  withinf[2][0] = -inf;
  for (auto& row : constant) row[1] = 0.5;
  for (auto& row : identical) row[1] = row[0];
  // Two sister tips joined by no length: the contrasts cannot be formed,
  // and nothing is said about them.
  std::vector<Node> sisters = six;
  sisters[2].length = sisters[3].length = 0.0;
  // A node is its parent's index, the length of the branch above it and its species, -1 for an
  // inner node. Three tips give 3 − 1 = 2 independent contrasts, so three characters cannot be
  // told apart whatever their values.
  const std::vector<Node> three = {{-1, 0, -1}, {0, 0.5, 0}, {0, 0.2, -1}, {2, 0.3, 1},
                                   {2, 0.4, 2}};
  // Some rows differ in one setting to pin down what triggers a fault: values times 1e6 pass alone
  // but fail beside a discrete character, whose liabilities fix a scale. With gaps, the constant
  // and identical messages must say that only measured species were compared.
  const FaultCase cases[] = {
      {"sound", six, sound_values(), false, ""},
      {"sound beside a discrete character", six, sound_values(), true, ""},
      {"sound, large values alone", six, times(1e6), false, ""},
      {"sound, zero-length sisters", sisters, sound_values(), false, ""},
      {"nan", six, withnan, false,
       "the value of continuous character 2 of species number 4 is nan: no estimate"},
      {"inf", six, withinf, true, "continuous character 1 of species number 3 is -inf"},
      {"no length", scaled(six, 0.0), sound_values(), false,
       "the tree has no branch of positive length"},
      {"long", scaled(six, 1e200), sound_values(), false,
       "the tree has a branch of length 6e+199: lengths beyond 1e100"},
      {"short", scaled(six, 1e-200), sound_values(), true,
       "every branch of the tree is shorter than 1e-100 (the longest has length 6e-201)"},
      {"constant", six, constant, false,
       "continuous character 2 has the same value, 0.5, in every species"},
      {"identical", six, identical, true,
       "continuous characters 1 and 2 have the same value in every species"},
      {"proportional", six, with_column([](const std::vector<double>& r) { return 3 * r[1]; }),
       false, "continuous character 3 changes in lockstep with the characters before it"},
      {"combination", six,
       with_column([](const std::vector<double>& r) { return r[0] - 2 * r[1]; }), false,
       "continuous character 3 changes in lockstep"},
      {"too few species", three, {{0.1, 0.2, 0.3}, {0.5, -0.1, 0.2}, {-0.3, 0.4, 0.9}}, false,
       "the data hold 3 species, which tell apart the changes of at most 2 continuous "
       "characters, not 3"},
      {"far from the liabilities", six, times(1e6), true,
       "continuous character 1 changes by a variance of 1.43e+12 per unit branch length, too "
       "far from the variance of 1 of the discrete characters' liabilities for the fits: "
       "divide its values by 1e6"},
      {"beyond the arithmetic", six, times(1e-60), false,
       "beyond what the fits' arithmetic holds: divide its values by 1e-60"},
      {"overflow", six, times(1e160), false,
       "continuous character 1 changes by a variance per unit branch length too large to "
       "hold"},
      // A missing measurement is no value that is not a number, and the
      // others are judged without it.
      {"sound with gaps", six, sound_values(), true, "", {{0, 1}, {3, 0}, {5, 1}}},
      {"constant where measured", six, constant, false,
       "continuous character 2 has the same value, 0.5, in every species measured for it",
       {{2, 1}}},
      {"identical where both measured", six, identical, false,
       "continuous characters 1 and 2 have the same value in every species measured for both",
       {{1, 0}, {4, 1}}},
      {"far from the liabilities with gaps", six, times(1e6), true,
       "too far from the variance of 1 of the discrete characters' liabilities for the fits: "
       "divide its values by 1e6",
       {{0, 0}, {2, 1}}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    const long chars1 = static_cast<long>(c.values[0].size());
    // Each species gets the same state, so the sound rows with a discrete character also require
    // that a discrete character that never varies raises no fault here.
    const std::vector<std::string> states(c.values.size(), c.discrete ? "1" : "");
    fitfix::Case k = fitfix::make_case(c.tree, c.values, states, chars1, c.discrete ? 1 : 0);
    // The gaps are cut into the finished case, so this has to come before data_faults reads it.
    fitfix::blank(k, c.gaps);
    const std::vector<std::string> faults = ondrel::data_faults(k.data.view(), k.tree);
    if (std::string(c.fault).empty()) {
      // The streamed front() is evaluated only if the expectation fails, and then the vector is
      // not empty.
      EXPECT_TRUE(faults.empty()) << faults.front();
      continue;
    }
    // An assertion rather than an expectation, because front() of an empty vector is undefined; a
    // failure here also ends the remaining rows.
    ASSERT_FALSE(faults.empty());
    // Only the first fault is compared, and by substring, so the order in which faults are
    // reported matters while any later ones go unchecked.
    EXPECT_NE(faults.front().find(c.fault), std::string::npos) << faults.front();
  }
}

TEST(DataFaults, ErrorAndWarnings) {
  EXPECT_EQ(ondrel::fault_error("case 3", ondrel::DataFault("a fault; mend it")),
            "\nERROR: case 3: a fault; mend it\n");
  // Long ones wrap under the first line's text.
  EXPECT_EQ(ondrel::fault_error("case 12 (data set 3 on tree 4)",
                                ondrel::DataFault("continuous character 2 has the same "
                                                  "value, 0.5, in every species: it never "
                                                  "changes; leave it out")),
            "\nERROR: case 12 (data set 3 on tree 4): continuous character 2 has the same\n"
            "       value, 0.5, in every species: it never changes; leave it out\n");
  // Each fault becomes one string of its own, in the order given, with neither a case name nor
  // line ends.
  EXPECT_EQ(ondrel::fault_warnings({"a fault; mend it", "another"}),
            (std::vector<std::string>{"WARNING: a fault; mend it", "WARNING: another"}));
}

// A fit whose matrix did not move over its last chains is stuck; one that
// moved, or one with nothing free to move, is not.
TEST(StuckFit, OnlyAFitThatStoodStillWithSomethingFree) {
  struct Case {
    const char* label;
    std::vector<double> norms;
    bool fitted, free, stuck;
  };
  // The first row's 0.4 lies outside the last three chains and so does not count, whereas a last
  // norm of 1e-9 is already movement. Each later row lacks one condition: a third chain, a free
  // entry, or a pass that was fitted.
  const Case cases[] = {
      {"stood still", {0.4, 0.0, 0.0, 0.0}, true, true, true},
      {"moved last", {0.0, 0.0, 0.0, 1e-9}, true, true, false},
      {"too few chains", {0.0, 0.0}, true, true, false},
      {"nothing free", {0.0, 0.0, 0.0}, true, false, false},
      {"default passes", {0.0, 0.0, 0.0}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ondrel::PassResult p;
    p.convergence.fitted = c.fitted;
    for (double n : c.norms) {
      ondrel::ChainRecord r;
      r.norm = n;
      p.chains.push_back(r);
    }
    // One entry stands for the whole matrix: its flag alone decides whether anything was free to
    // move.
    ondrel::EntryError e;
    e.free = c.free;
    p.errors.push_back(e);
    // The warning must begin with this text, hence position 0 when stuck; otherwise the text must
    // be absent.
    const std::string w = ondrel::stuck_fit_warning(p);
    EXPECT_EQ(w.find("WARNING: the maximum-likelihood fit stood still over its last 3 chains"),
              c.stuck ? 0u : std::string::npos)
        << w;
  }
}

}  // namespace
