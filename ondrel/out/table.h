// The table of estimates (--table=FILE): tab-separated, a header row, then
// one row per case, pass and pair of characters i <= j:
//
//   case pass i j name_i name_j covariance covariance_se correlation
//   correlation_se lower95 upper95 mc_se boot_lower95 boot_upper95
//
// pass is "unconstrained" or "constrained"; i and j count from 1 and the
// names are the characters' names when the run has them (--names or the
// data's header lines), else their numbers.  The interval and the Monte Carlo
// error are those of the correlation off the diagonal and of the variance
// on it, and so is the parametric bootstrap's percentile interval (NA
// without --bootstrap); a diagonal row has no correlation (NA), and numbers
// that are not known are NA too, so that R's read.delim reads every column
// as numbers.
#pragma once

#include <string>
#include <vector>

#include "ondrel/engine/result.h"
#include "vornix/safefile.h"

namespace ondrel {

// The rows of one pass, each ending in a line end.
std::string table_rows(long case_number, const PassResult& pass,
                       const std::vector<std::string>& names = {});
// The header row with its line end.
std::string table_header();

class EstimateTable : public EngineObserver {
 public:
  // Creates the file with its header; vornix::WriteError when it cannot.
  explicit EstimateTable(const std::string& path);
  // Continues the file open in `out` (its header written already).
  explicit EstimateTable(vornix::OutputFile out) : out_(std::move(out)) {}
  // The length of the table with every row so far, and its descriptor.
  long long bytes();
  int fd() const { return fileno(out_.get()); }
  void case_started(const CaseInfo& info) override { case_ = info.number; }
  void set_names(std::vector<std::string> names) { names_ = std::move(names); }
  void pass_finished(const PassResult& pass) override;
  void finish() { out_.close(); }

 private:
  vornix::OutputFile out_;
  long case_ = 0;
  std::vector<std::string> names_;
};

}  // namespace ondrel
