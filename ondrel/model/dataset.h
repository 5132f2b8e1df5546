// One data set as a value: what every species shows of every variable (see
// Interval) and the name field of every species, owned, so that a case can
// keep its data while the reader goes on to the next data set.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ondrel/model/case_input.h"

namespace ondrel {

// How many cells of each character (continuous first) are not known: the
// missing measurements, the states '?'.
std::vector<long> missing_counts(const DatasetView& data);
// Whether some measurement is missing.
bool has_missing_measurements(const DatasetView& data);

class Dataset {
 public:
  Dataset() = default;
  // The cells, species rows of chars1 + chars2 each, the species' name
  // fields (names[s] for species s, each the NMLNGTH characters as read,
  // blanks kept; empty: none) and the number of states of every discrete
  // character (empty: every one binary).
  Dataset(long species, long chars1, long chars2, std::vector<Interval> cells,
          std::vector<std::string> names = {}, std::vector<long> levels = {})
      : cells_(std::move(cells)), names_(std::move(names)), levels_(std::move(levels)) {
    view_.species = species;
    view_.chars1 = chars1;
    view_.chars2 = chars2;
    link();
  }
  // From rows of measurements, values[s][i] for i < chars1, and of states
  // ('0' ... '9' or '?'), states[s][k] for k < chars2 (either may be null
  // when there are none); a character has as many states as its highest
  // one says, two at the least.
  Dataset(long species, long chars1, long chars2, const double* const* values,
          const char* const* states, std::vector<std::string> names = {})
      : Dataset(species, chars1, chars2, levels_of(species, chars2, states), values, states,
                std::move(names)) {}
  Dataset(const Dataset& o)
      : cells_(o.cells_), names_(o.names_), levels_(o.levels_), view_(o.view_) {
    link();
  }
  Dataset& operator=(const Dataset& o) {
    cells_ = o.cells_;
    names_ = o.names_;
    levels_ = o.levels_;
    view_ = o.view_;
    link();
    return *this;
  }
  const DatasetView& view() const { return view_; }
  // The name field of every species; empty when the data set was made
  // without names.
  const std::vector<std::string>& names() const { return names_; }
  // The same data with the measurements `gaps` (species, character) missing.
  Dataset without(const std::vector<std::pair<long, long>>& gaps) const;

 private:
  Dataset(long species, long chars1, long chars2, std::vector<long> levels,
          const double* const* values, const char* const* states, std::vector<std::string> names)
      : Dataset(species, chars1, chars2, cells_of(species, chars1, chars2, levels, values, states),
                std::move(names), levels) {}
  static std::vector<long> levels_of(long species, long chars2, const char* const* states) {
    std::vector<long> levels(static_cast<std::size_t>(chars2), 2);
    for (long s = 0; s < species; s++)
      for (long k = 0; k < chars2; k++) {
        const char c = states[s][k];
        if (c >= '0' && c <= '9' && c - '0' + 1 > levels[k]) levels[k] = c - '0' + 1;
      }
    return levels;
  }
  static std::vector<Interval> cells_of(long species, long chars1, long chars2,
                                        const std::vector<long>& levels,
                                        const double* const* values,
                                        const char* const* states) {
    std::vector<Interval> cells;
    cells.reserve(static_cast<std::size_t>(species * (chars1 + chars2)));
    for (long s = 0; s < species; s++) {
      for (long i = 0; i < chars1; i++) cells.push_back(measurement(values[s][i]));
      for (long k = 0; k < chars2; k++) cells.push_back(ordered_state(states[s][k], levels[k]));
    }
    return cells;
  }
  void link() {
    view_.cells = cells_.data();
    view_.levels = levels_.empty() ? nullptr : levels_.data();
  }
  std::vector<Interval> cells_;
  std::vector<std::string> names_;
  std::vector<long> levels_;
  DatasetView view_;
};

}  // namespace ondrel
