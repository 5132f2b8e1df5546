// Pictures of a case for a person to read at a glance, as SVG files that
// open in any browser: the path of every correlation over the chains of a
// pass, a heat map of the correlations of the final estimate, and with the
// test the statistic against its chi-square reference distribution.
//
// The drawing functions take plain values and return the whole SVG text;
// PlotWriter is the observer of the engine that collects those values from
// the events of a case and writes the files.  Drawing draws no random
// numbers and changes nothing else the run writes.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ondrel/engine/result.h"
#include "ondrel/math/matrix.h"

namespace ondrel {
namespace plots {

// A limit a correlation settles to and the tolerance of convergence around
// it, drawn as a dashed line in a band of ±tolerance.
struct Band {
  double limit = 0.0;
  double tolerance = 0.0;
};

// An interval for a correlation, written under its value.
struct Interval {
  double lower = 0.0, upper = 0.0;
};

// The path of every correlation (pairs i < j in the order (0,1), (0,2), ...,
// (1,2), ...) over the chains of one pass.
struct PathPlot {
  std::string title;
  std::vector<std::string> lines;  // under the title
  std::vector<std::string> names;  // of the characters
  std::vector<long> chains;        // x: the chain numbers, or the sweeps
                                   // after each chain (see xlabel)
  std::string xlabel;              // of the x axis; empty: by the chains
  long sweeps = 0;       // sweeps of every chain but the last; 0 when they differ
  long last_sweeps = 0;  // sweeps of the last chain
  // values[p][c]: pair p after chains[c].
  std::vector<std::vector<double>> values;
  // Per pair whether it is drawn (not: a pair the constraint holds at zero);
  // empty: every pair.
  std::vector<bool> shown;
  std::vector<std::optional<Band>> bands;  // per pair; empty: none
  // Per pair the 95% interval of the final estimate, drawn as a bar at its
  // dot; empty: none.
  std::vector<std::optional<Interval>> intervals;
};

struct HeatPlot {
  std::string title;
  std::vector<std::string> lines;
  std::vector<std::string> names;
  Matrix correlation;  // full, symmetric
  // Per cell (row by row, n x n); empty: no intervals.
  std::vector<std::optional<Interval>> intervals;
};

// One row of a forest plot: a pair of characters, the estimate of its
// correlation, and its intervals where the run made them.
struct ForestRow {
  std::string label;
  double estimate = 0.0;
  std::optional<Interval> interval;  // from the standard errors
  std::optional<Interval> boot;      // the bootstrap's percentile interval
};

// Every correlation of a pass with its intervals, one row a pair, on the
// scale from -1 to 1.
struct ForestPlot {
  std::string title;
  std::vector<std::string> lines;
  std::vector<ForestRow> rows;
};

struct TestPlot {
  std::string title;
  std::vector<std::string> lines;
  double statistic = 0.0;
  long df = 0;
  // With the bootstrap: the statistics of the replicates simulated under
  // independence (not a number where one failed), drawn as a histogram of
  // their density, and their p-value.
  std::vector<double> replicates;
  double boot_p = std::numeric_limits<double>::quiet_NaN();
};

std::string correlation_paths_svg(const PathPlot& plot);
std::string heatmap_svg(const HeatPlot& plot);
std::string test_svg(const TestPlot& plot);
std::string forest_svg(const ForestPlot& plot);

// Names in legends and labels are cut only beyond this many characters.
constexpr std::size_t kNameChars = 32;

// How a picture names the characters: `labels` are the names when every
// one has at most kNameChars characters, and no key is needed; otherwise
// the numbers from 1, and `lines` are the key, every number with its whole
// name, to stand under the picture's title.
struct NameKey {
  std::vector<std::string> labels, lines;
};
NameKey name_key(const std::vector<std::string>& names);

// The correlations of a covariance matrix (its lower triangle is read);
// not a number where a variance is not positive.
Matrix correlations(const Matrix& covariance);

// The names of n characters: those given, and the numbers from 1 for the
// rest.
std::vector<std::string> character_names(const std::vector<std::string>& given,
                                         long n);

// An upper bound of the width in pixels of UTF-8 text in a sans-serif font
// of `size` pixels, for laying labels out without overlap.
double text_width(const std::string& text, double size);

// The text cut to at most `chars` characters, the last a "…" when cut.
std::string abbreviate(const std::string& text, std::size_t chars);

// The names cut to `chars` characters; when two come out alike, each is
// led by its number ("3 Buccal…").
std::vector<std::string> short_names(const std::vector<std::string>& names,
                                     std::size_t chars);

// Chi-square density with df degrees of freedom at x, and the x above which
// lies the probability `tail`.
double chisquare_density(double x, long df);
double chisquare_upper_quantile(double tail, long df);

}  // namespace plots

// Writes the pictures of every case it is told into `dir` (made when
// missing): caseK_correlations.svg (the unconstrained pass), with the test
// caseK_correlations_constrained.svg (the pairs the constraint leaves free)
// and caseK_test.svg, caseK_heatmap.svg (the unconstrained estimate, with
// the thresholds of every character of more than two states under its
// title, and its intervals when the run made them) and caseK_forest.svg.
// A file that cannot be written throws vornix::WriteError.  It depends on
// nothing but the events it gets, so a recorded case replayed to it draws
// the same pictures.
// Whether `name` is the name of a picture PlotWriter draws ("case12_heatmap.svg").
bool is_picture_name(const std::string& name);

class PlotWriter : public EngineObserver {
 public:
  explicit PlotWriter(std::string dir, std::vector<std::string> names = {});
  // The characters' names, once the data give them.
  void set_names(std::vector<std::string> names) { given_ = std::move(names); }
  void case_started(const CaseInfo& info) override;
  void pass_started(bool constrained, long burnin) override;
  void chain_finished(const ChainRecord& rec) override;
  void pass_finished(const PassResult& pass) override;
  void test_finished(const TestResult& test) override;

  // The convergence limit and tolerance of every pair of a pass, once a
  // diagnostic provides them; none for now.
  static std::vector<std::optional<plots::Band>> bands_of(const PassResult& pass);
  // The interval of every correlation of a pass (row by row, n x n) from
  // its standard errors; none without them.
  static std::vector<std::optional<plots::Interval>> intervals_of(
      const PassResult& pass);

  // The file name of a picture of case `number`, in the folder.
  std::string path(long number, const char* what) const;
  // The files of the pictures drawn of a case with the result `r`.
  std::vector<std::string> paths_of(long number, const CaseResult& r) const;

 private:
  void write(const std::string& file, const std::string& svg);
  std::string heading() const;
  void lay_out_chains(plots::PathPlot& paths) const;
  plots::ForestPlot forest_of(const PassResult& pass,
                              const std::vector<std::string>& names) const;

  std::string dir_;
  std::vector<std::string> given_;
  CaseInfo info_;
  bool made_dir_ = false;
  std::vector<long> chains_;
  std::vector<long> sweeps_;
  std::vector<Matrix> estimates_;  // correlations after each chain
};

}  // namespace ondrel
