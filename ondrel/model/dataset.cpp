/*
 * Copies a data set with chosen cells made missing, names and state counts kept, and finds the
 * missing cells of a view, per character or among the measurements alone.
 */
#include "ondrel/model/dataset.h"

namespace ondrel {

Dataset Dataset::without(const std::vector<std::pair<long, long>>& gaps) const {
  std::vector<Interval> cells = cells_;
  // Cells lie species by species: with 3 characters, species 1 and character 2 give 1 * 3 + 2 = 5.
  for (const auto& [s, i] : gaps) cells[static_cast<std::size_t>(s * view_.chars() + i)] = {};
  return Dataset(view_.species, view_.chars1, view_.chars2, std::move(cells), names_, levels_);
}

std::vector<long> missing_counts(const DatasetView& data) {
  std::vector<long> counts(static_cast<std::size_t>(data.chars()), 0);
  for (long s = 0; s < data.species; s++)
    for (long i = 0; i < data.chars(); i++)
      if (data.missing(s, i)) counts[static_cast<std::size_t>(i)]++;
  return counts;
}

bool has_missing_measurements(const DatasetView& data) {
  for (long s = 0; s < data.species; s++)
    for (long i = 0; i < data.chars1; i++)
      if (data.missing(s, i)) return true;
  return false;
}

}  // namespace ondrel
