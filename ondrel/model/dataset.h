// One data set as a value: the continuous values, the observed states and
// the name field of every species, owned, so that a case can keep its data while the reader
// goes on to the next data set.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ondrel/model/case_input.h"

namespace ondrel {

class Dataset {
 public:
  Dataset() = default;
  // A copy of the rows: values[s][i] for i < chars1 and states[s][k] for
  // k < chars2 (either may be null when there are none).
  Dataset(long species, long chars1, long chars2,
          const double* const* values, const char* const* states)
      : Dataset(species, chars1, chars2, values, states, {}) {}
  // The same with the species' name fields (names[s] for species s, each
  // the NMLNGTH characters as read, blanks kept).
  Dataset(long species, long chars1, long chars2,
          const double* const* values, const char* const* states,
          std::vector<std::string> names)
      : values_(species), states_(species), names_(std::move(names)) {
    view_.species = species;
    view_.chars1 = chars1;
    view_.chars2 = chars2;
    for (long s = 0; s < species; s++) {
      if (values != nullptr) values_[s].assign(values[s], values[s] + chars1);
      if (states != nullptr) states_[s].assign(states[s], states[s] + chars2);
    }
    link();
  }
  Dataset(const Dataset& o)
      : values_(o.values_), states_(o.states_), names_(o.names_),
        view_(o.view_) {
    link();
  }
  Dataset& operator=(const Dataset& o) {
    values_ = o.values_;
    states_ = o.states_;
    names_ = o.names_;
    view_ = o.view_;
    link();
    return *this;
  }
  const DatasetView& view() const { return view_; }
  // The name field of every species; empty when the data set was made
  // without names.
  const std::vector<std::string>& names() const { return names_; }

 private:
  void link() {
    vrows_.clear();
    srows_.clear();
    for (auto& r : values_) vrows_.push_back(r.data());
    for (auto& r : states_) srows_.push_back(r.c_str());
    view_.values = view_.chars1 > 0 ? vrows_.data() : nullptr;
    view_.states = view_.chars2 > 0 ? srows_.data() : nullptr;
  }
  std::vector<std::vector<double>> values_;
  std::vector<std::string> states_;
  std::vector<std::string> names_;
  std::vector<const double*> vrows_;
  std::vector<const char*> srows_;
  DatasetView view_;
};

}  // namespace ondrel
