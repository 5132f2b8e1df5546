// Everything one case is computed from: the settings, one data set, one tree
// and, with the test, the partition of the characters into two sets.  The
// case only reads them, so cases can share them.
#pragma once

#include <cstdint>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/model/settings.h"

namespace ondrel {

// One data set: per species (from 0) its continuous values and the observed
// states ('0', '1' or '?') of its discrete characters.
struct DatasetView {
  long species = 0;
  long chars1 = 0;  // continuous characters, first in every value vector
  long chars2 = 0;  // discrete characters (liabilities), after them
  const double* const* values = nullptr;  // values[s][i], i < chars1
  const char* const* states = nullptr;    // states[s][k], k < chars2
  long chars() const { return chars1 + chars2; }
};

struct CaseInput {
  const Settings& settings;
  const DatasetView& data;
  const FlatTree& tree;
  // With the test: the set (0 or 1) of every character.
  const std::vector<long>& sets;
  // The run's seed and the case's number: the test draws from a stream of
  // its own made from them.
  std::uint64_t seed = 0;
  long number = 0;
};

}  // namespace ondrel
