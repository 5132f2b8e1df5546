// Test-only: a tree given as plain arrays (math::PlainTree) with its
// continuous values and discrete states, in the engine's forms.
#pragma once

#include <string>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/math/contrasts.h"
#include "ondrel/math/matrix.h"
#include "ondrel/model/dataset.h"

namespace testcase {

struct PlainCase {
  // x: species by continuous characters (no columns: none); s: each
  // species' states, one character per discrete character (empty: none).
  PlainCase(const ondrel::math::PlainTree& t, const ondrel::Matrix& x,
            const std::vector<std::string>& s = {})
      : plain(t), states(s) {
    tree.n = static_cast<long>(t.parent.size());
    tree.par = t.parent;
    tree.vdown = t.length;
    tree.vup = t.length;
    tree.species = t.row;
    tree.istip.assign(static_cast<std::size_t>(tree.n), 0);
    for (long k = 0; k < tree.n; k++) tree.istip[k] = t.row[k] >= 0;
    finish_flat_tree(tree);
    const std::size_t n = x.cols() > 0 ? x.rows() : s.size();
    std::vector<std::vector<double>> values(n, std::vector<double>(x.cols()));
    std::vector<const double*> rows;
    std::vector<const char*> srows;
    for (std::size_t i = 0; i < n; i++) {
      for (std::size_t j = 0; j < x.cols(); j++) values[i][j] = x(i, j);
      rows.push_back(values[i].data());
    }
    for (const std::string& r : states) srows.push_back(r.c_str());
    data = ondrel::Dataset(static_cast<long>(n), static_cast<long>(x.cols()),
                           states.empty() ? 0 : static_cast<long>(states[0].size()),
                           rows.data(), srows.data());
  }
  PlainCase(const PlainCase&) = delete;
  ondrel::math::PlainTree plain;
  FlatTree tree;
  std::vector<std::string> states;
  ondrel::Dataset data;
  const ondrel::DatasetView& view = data.view();
};

}  // namespace testcase
