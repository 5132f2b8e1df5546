// Everything one case is computed from: the settings, one data set, one tree
// and, with the test, the partition of the characters into two sets.  The
// case only reads them, so cases can share them.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "cont/flat_tree.h"
#include "ondrel/model/settings.h"

namespace ondrel {

// What a species shows of one of its variables: the interval its value
// lies in.  A measurement is the point [x, x]; a binary state the half-line
// of its sign, [0, inf) for '1' and (-inf, 0] for '0'; a value not known (a
// missing measurement, a state '?') the whole line.
struct Interval {
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
  // Nothing is known of the value (a measurement of NaN is a point).
  bool unbounded() const {
    return lower == -std::numeric_limits<double>::infinity() &&
           upper == std::numeric_limits<double>::infinity();
  }
};

inline Interval measurement(double x) { return {x, x}; }
// The interval of a binary state '0' or '1'; any other is not known.
inline Interval binary_state(char state) {
  const double inf = std::numeric_limits<double>::infinity();
  if (state == '0') return {-inf, 0.0};
  if (state == '1') return {0.0, inf};
  return {};
}

// The interval of state '0' ... '9' of a character of k states, in the
// liability's own coordinates where the thresholds are 0, 1, ..., k - 2:
// state s lies between thresholds s - 1 and s, state 0 below the first and
// state k - 1 above the last; the engine maps these bounds to the
// thresholds it holds.  With k = 2 it is binary_state.  '?' (and any other
// symbol) is not known.
inline Interval ordered_state(char state, long k) {
  const double inf = std::numeric_limits<double>::infinity();
  if (state < '0' || state > '9') return {};
  const long s = state - '0';
  if (s == 0) return {-inf, 0.0};
  if (s >= k - 1) return {static_cast<double>(k - 2), inf};
  return {static_cast<double>(s - 1), static_cast<double>(s)};
}

// The kind of a character: a measurement, a binary state that is the sign
// of a liability, or one of more than two ordered states, the interval of
// its liability between two of its thresholds.
enum class CharacterKind : unsigned char { continuous, binary, ordered };

// One data set: per species (from 0) and variable (the continuous
// characters first, then the liabilities of the discrete ones) the
// interval the species' value lies in.
struct DatasetView {
  long species = 0;
  long chars1 = 0;  // continuous characters, first in every row
  long chars2 = 0;  // discrete characters (liabilities), after them
  const Interval* cells = nullptr;  // species rows of chars() cells
  // Per discrete character its number of states; null: every one binary.
  const long* levels = nullptr;
  long chars() const { return chars1 + chars2; }
  long states(long k) const { return levels != nullptr ? levels[k] : 2; }
  CharacterKind kind(long i) const {
    if (i < chars1) return CharacterKind::continuous;
    return states(i - chars1) > 2 ? CharacterKind::ordered : CharacterKind::binary;
  }
  // Whether a discrete character has more than two states.
  bool any_ordered() const {
    for (long k = 0; k < chars2; k++)
      if (states(k) > 2) return true;
    return false;
  }
  const Interval* row(long s) const { return cells + s * chars(); }
  const Interval& cell(long s, long i) const { return cells[s * chars() + i]; }
  bool missing(long s, long i) const { return cell(s, i).unbounded(); }
  // A measured value of continuous character i.
  double value(long s, long i) const { return cell(s, i).lower; }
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
