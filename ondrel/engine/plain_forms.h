// The case's tree and continuous values in the plain forms of the
// closed-form contrasts routines (ondrel/math/contrasts.h).
#pragma once

#include "cont/flat_tree.h"
#include "ondrel/math/contrasts.h"
#include "ondrel/math/matrix.h"
#include "ondrel/model/dataset.h"

namespace ondrel {

// The tree as parent, branch length and data row of each node (the root's
// length 0).
inline math::PlainTree plain_tree(const FlatTree& tree) {
  math::PlainTree p;
  p.parent = tree.par;
  p.length = tree.vdown;
  p.row = tree.species;
  p.length[0] = 0.0;
  return p;
}

// The continuous values, species by character.
inline Matrix continuous_values(const DatasetView& data) {
  Matrix x(static_cast<std::size_t>(data.species), static_cast<std::size_t>(data.chars1));
  for (long s = 0; s < data.species; s++)
    for (long i = 0; i < data.chars1; i++)
      x(static_cast<std::size_t>(s), static_cast<std::size_t>(i)) = data.value(s, i);
  return x;
}

}  // namespace ondrel
