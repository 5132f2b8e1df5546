// Small cases for the tests of the fit: a tree given by its nodes in
// pre-order (parent and branch length of each), tip data, and the case
// input the engine reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/math/contrasts.h"
#include "ondrel/model/case_input.h"
#include "ondrel/model/dataset.h"
#include "ondrel/model/settings.h"

namespace fitfix {

struct Node {
  long parent;    // -1 at the root (node 0)
  double length;  // of the branch above
  long species;   // a tip's species, -1 at a fork
};

inline FlatTree tree_of(const std::vector<Node>& nodes) {
  FlatTree t;
  t.n = static_cast<long>(nodes.size());
  for (const Node& v : nodes) {
    t.par.push_back(v.parent);
    t.istip.push_back(v.species >= 0 ? 1 : 0);
    t.species.push_back(v.species);
    t.vdown.push_back(v.length);
    t.vup.push_back(v.length);
  }
  finish_flat_tree(t);
  return t;
}

// Six species: ((0:0.3,1:0.5):0.2,(2:0.4,(3:0.2,(4:0.6,5:0.35):0.25):0.3):0.1).
inline std::vector<Node> six_species() {
  return {{-1, 0.0, -1}, {0, 0.2, -1}, {1, 0.3, 0},  {1, 0.5, 1},
          {0, 0.1, -1},  {4, 0.4, 2},  {4, 0.3, -1}, {6, 0.2, 3},
          {6, 0.25, -1}, {8, 0.6, 4},  {8, 0.35, 5}};
}

// Eight species: ((0:0.3,1:0.4):0.25,((2:0.2,3:0.5):0.3,((4:0.35,5:0.25):0.2,
// (6:0.45,7:0.3):0.15):0.1):0.2).
inline std::vector<Node> eight_species() {
  return {{-1, 0.0, -1}, {0, 0.25, -1}, {1, 0.3, 0},   {1, 0.4, 1},
          {0, 0.2, -1},  {4, 0.3, -1},  {5, 0.2, 2},   {5, 0.5, 3},
          {4, 0.1, -1},  {8, 0.2, -1},  {9, 0.35, 4},  {9, 0.25, 5},
          {8, 0.15, -1}, {12, 0.45, 6}, {12, 0.3, 7}};
}

// The tree as plain arrays (ondrel/math/contrasts.h).
inline ondrel::math::PlainTree plain_tree_of(const std::vector<Node>& nodes) {
  ondrel::math::PlainTree t;
  for (const Node& v : nodes) {
    t.parent.push_back(v.parent);
    t.length.push_back(v.length);
    t.row.push_back(v.species);
  }
  return t;
}

// Eight species on which two binary characters have a flat likelihood (its
// maximum near a correlation of 0.86, with a standard error of about
// 0.35): (((0:0.383734,5:0.383734):0.326123,(2:0.525979,(3:0.455148,
// (4:0.333107,(6:0.0628,7:0.0628):0.270307):0.122042):0.07083):0.183879):
// 0.289947,1:0.999805), with flat_states().
inline std::vector<Node> flat_eight() {
  return {{-1, 0.0, -1},      {0, 0.289947, -1},  {1, 0.326123, -1}, {2, 0.383734, 0},
          {2, 0.383734, 5},   {1, 0.183879, -1},  {5, 0.525979, 2},  {5, 0.07083, -1},
          {7, 0.455148, 3},   {7, 0.122042, -1},  {9, 0.333107, 4},  {9, 0.270307, -1},
          {11, 0.0628, 6},    {11, 0.0628, 7},    {0, 0.999805, 1}};
}
inline std::vector<std::string> flat_states() {
  return {"11", "00", "01", "01", "11", "00", "11", "11"};
}

// Everything a case reads, owned together.
struct Case {
  ondrel::Settings settings;
  ondrel::Dataset data;
  FlatTree tree;
  std::vector<long> sets;
  ondrel::CaseInput input() const {
    return ondrel::CaseInput{settings, data.view(), tree, sets};
  }
};

// values[s] (continuous) and states[s] (one char per discrete character).
inline Case make_case(const std::vector<Node>& nodes,
                      const std::vector<std::vector<double>>& values,
                      const std::vector<std::string>& states, long chars1, long chars2) {
  Case c;
  std::vector<const double*> v;
  std::vector<const char*> s;
  for (const auto& r : values) v.push_back(r.data());
  for (const auto& r : states) s.push_back(r.c_str());
  const long species = static_cast<long>(chars1 > 0 ? values.size() : states.size());
  c.data = ondrel::Dataset(species, chars1, chars2, chars1 > 0 ? v.data() : nullptr,
                           chars2 > 0 ? s.data() : nullptr);
  c.tree = tree_of(nodes);
  c.settings.discrete = chars2 > 0;
  c.settings.continuous = chars1 > 0;
  c.sets.assign(static_cast<std::size_t>(chars1 + chars2), 0);
  return c;
}

// The same case with the measurements `gaps` (species, character) missing.
inline void blank(Case& c, const std::vector<std::pair<long, long>>& gaps) {
  c.data = c.data.without(gaps);
}

}  // namespace fitfix
