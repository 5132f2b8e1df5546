// The results file: a JSON document of the settings, the seed, the files,
// and for every case its estimates, the chains' acceptance rates and norms,
// and the test with its p-value; "complete" turns true at the end of the run.
//
// The document is built from plain values, case by case; its text is meant
// to be written whole each time it changes, replacing the last (see
// vornix::atomic_replace), so that the file is valid JSON at every moment and
// is never rewritten where it lies.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {
namespace results {

// The settings of the run, under the names of the document.
struct settings {
  bool discrete = false, continuous = false;
  long burnin = 0, chains = 0, steps = 0, final_steps = 0;
  double proposal = 0.0;
  bool test = false;
  std::string schedule;  // as the option --schedule spells it
  long trees = 0, datasets = 0;
  bool print_data = false, progress = false;
  std::string terminal;  // as the option --terminal spells it
  long bootstrap = 0;    // replicates of the bootstrap; 0 (not written): none
};

struct filenames {
  std::string infile, intree;
  std::optional<std::string> weights;  // only when the test is made
  std::string outfile;
};

// Which random numbers the run drew, so that it can be repeated: the one
// stream that runs on from case to case (a run without --threads), or a
// stream of its own for every case, derived from the seed and the case's
// number (vornix::case_stream), the same whatever the threads or processes.
enum class streamkind { single, per_case };

struct header {
  std::string version;
  results::settings settings;
  long long seed = 0;  // the seed the run started from
  streamkind stream = streamkind::single;
  filenames files;
};

struct chain {
  long index = 0;        // 1, 2, ... within the pass
  long steps = 0;
  long long state = 0;   // sweeps of the pass at its end, burn-in included
  double rate = 0.0;     // acceptance rate
  double norm = 0.0;     // norm of the change of the transform
};

// One entry (i >= j, from 1) of a pass's estimate with its standard error,
// Monte Carlo error and 95% interval, and off the diagonal the same for
// the correlation.
struct entryerror {
  long i = 0, j = 0;
  bool free = false;
  double value = 0.0, se = 0.0, mc_se = 0.0, lo = 0.0, hi = 0.0;
  double correlation = 0.0, correlation_se = 0.0, correlation_mc_se = 0.0;
  double correlation_lo = 0.0, correlation_hi = 0.0;
};

// One entry (i >= j, from 1) of a pass's estimate with its parametric
// bootstrap percentile interval, and off the diagonal the correlation's.
struct bootentry {
  long i = 0, j = 0;
  double lower = 0.0, upper = 0.0;
  double correlation_lower = 0.0, correlation_upper = 0.0;
};

// The parametric bootstrap of a pass: replicates asked for, used, failed
// (left out), and used although their fit had not converged.
struct passboot {
  long replicates = 0, used = 0, failed = 0, not_converged = 0;
  std::vector<bootentry> entries;  // in lower-triangle order
};

// The parametric bootstrap of the test: the replicates' statistics (NaN
// where a replicate failed) and the p-value (1 + exceeding) / (used + 1).
struct testboot {
  long replicates = 0, used = 0, failed = 0, exceeding = 0;
  double p_value = 0.0;
  std::vector<double> statistics;
};

// One pass of a case; matrices n x n, row by row.
struct pass {
  std::vector<double> covariance;
  std::vector<double> transform;    // to the characters
  std::vector<double> eigenvalues;  // largest first
  std::vector<double> eigenvectors; // the transform to the independent variables
  std::vector<chain> chains;
  std::vector<std::string> warnings;  // the pass's WARNING lines
  // How far the estimate may still be from the limit of its iteration: the
  // largest estimated distance of a correlation (infinite: too few chains
  // to judge) and the rate per chain (NaN: no trend seen).
  bool converged = false;
  double distance = 0.0;
  double rate = 0.0;
  // Of a fit run to convergence: the largest Monte Carlo standard error of
  // a correlation and the sweeps it took.
  bool fitted = false;
  double mc_error = 0.0;
  long sweeps = 0;
  // With standard errors: the entries in lower-triangle order, whether the
  // information was positive definite, and the sweeps of their chain.
  std::vector<entryerror> errors;
  bool errors_ok = false;
  long error_sweeps = 0;
  std::optional<passboot> bootstrap;  // only with the bootstrap
};

struct testrecord {
  std::vector<long> set1, set2;  // the characters of the two sets, from 1
  double statistic = 0.0;        // twice the log likelihood ratio
  long df = 0;
  double mc_error = 0.0;         // its Monte Carlo standard error (0: exact)
  bool sampled = false;          // estimated by sampling, not in closed form
  std::vector<std::string> warnings;
  std::optional<testboot> bootstrap;  // only with the bootstrap
};

struct caserecord {
  long kth = 0, dataset = 0, tree = 0, species = 0;
  long nchars1 = 0, nchars2 = 0;  // continuous, discrete characters
  pass unconstrained;
  std::optional<pass> constrained;
  std::optional<testrecord> test;
};

// The "stream" member of the document: {"kind": "single"}, or for a stream
// per case its kind, generator and how case k's words are made.
nlohmann::ordered_json streamjson(streamkind kind);

// The document of a run.  Numbers that are not finite are null, and the
// "finite" flag of the pass, chain or test that holds them is false.
class document {
 public:
  explicit document(const header& h);
  void addcase(const caserecord& c);
  // A case as an earlier run laid it down (read back from its file).
  void addcase(const nlohmann::ordered_json& c);
  void markcomplete();
  // Sets a member after those of the header (one added anew goes last).
  void setmember(const std::string& key, const nlohmann::ordered_json& v);
  // The names of the characters, as a member "names" after "files".
  void setnames(const std::vector<std::string>& names);
  const nlohmann::ordered_json& value() const { return doc_; }
  // The text of the file: objects and arrays of a few plain values on one
  // line each (matrices a row to a line), the rest a member to a line;
  // bytes of strings that are not valid UTF-8 become U+FFFD.
  std::string text() const;

 private:
  nlohmann::ordered_json doc_;
  // The cases as laid out in the text, kept from case to case: the file is
  // written whole after every case, and laying out all cases each time would
  // cost time in proportion to the cases done so far.
  std::string cases_;
};

}  // namespace results
}  // namespace ondrel
