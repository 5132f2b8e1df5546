// What the engine hands to its observers and returns: a record of every
// chain, the result of every pass (the unconstrained one and, with the
// test, the constrained one) and of the case.  After each record, the list
// of its fields (fields.h) that the results file and the messages between
// processes are made from.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/engine/fields.h"
#include "ondrel/math/matrix.h"
#include "ondrel/math/mle.h"

namespace ondrel {

// One chain, after the transform was corrected from its sums.
struct ChainRecord {
  bool constrained = false;
  long chain = 0;           // from 1
  long sweeps = 0;          // sweeps of this chain
  long long state = 0;      // sweeps of the pass so far, burn-in included
  double acceptance = 1.0;  // accepted tip proposals over proposals; 1 without
                            // discrete characters
  double norm = 0.0;        // change of the transform
  // Of a converging fit's chain: how far its estimate may still be from the
  // maximum, and its Monte Carlo standard error (infinite or not a number
  // while not known); -1 for a chain of the passes.
  double distance = -1.0, mc_error = -1.0;
  const Matrix* covariance = nullptr;  // the estimate after this chain
};

// The covariance is not a field: a pass keeps no chain's estimate, and the
// message of a finished chain carries it beside the record.
template <class F, class S>
if_is<S, ChainRecord> fields(F& f, S& s) {
  f.hidden("constrained", s.constrained);  // the file has it from its pass
  f("chain", s.chain);
  f("steps", s.sweeps);
  f("state", s.state);
  f("acceptance_rate", s.acceptance);
  f("norm", s.norm);
  f.hidden("distance", s.distance);
  f.hidden("mc_error", s.mc_error);
}

// How far a pass's estimate may still be from the limit of its iteration,
// judged from its chains' estimates (the correlations after each chain).
struct PassConvergence {
  bool known = false;      // enough chains to judge
  bool converged = false;  // known, and the distance at most the tolerance
  double tolerance = 0.01;
  double distance = 0.0;   // largest estimated distance of a correlation
                           // from the limit; infinite when not known
  double rate = 0.0;       // of the iteration per chain; NaN when not seen
  double mc_error = 0.0;   // largest Monte Carlo standard error of a
                           // correlation; NaN when not estimated
  long sweeps = 0;         // sweeps of the pass's chains
  bool fitted = false;     // the pass is a maximum-likelihood fit run to
                           // convergence (not the fixed count of chains)
  bool maximum = false;    // a maximum-likelihood fit follows the pass (a
                           // PassMaximum), and tells how far it is off
};

// Members of the pass in the results file.
template <class F, class S>
if_is<S, PassConvergence> fields(F& f, S& s) {
  f.hidden("known", s.known);
  f("converged", s.converged);
  f.hidden("tolerance", s.tolerance);
  f("distance", s.distance);
  f("rate", s.rate);
  f.hidden("fitted", s.fitted);
  f.hidden("maximum", s.maximum);
  f.when(s.fitted, "mc_error", s.mc_error);
  f.when(s.fitted, "sweeps", s.sweeps);
}

// One entry (i, j), i >= j, of the estimate with its uncertainty (see
// mle::EntryEstimate): the covariance and, off the diagonal, the
// correlation, each with its standard error, the Monte Carlo standard error
// of the estimate and its 95% interval.  Fixed entries have error 0.
using EntryError = mle::EntryEstimate;

template <class F, class S>
if_is<S, EntryError> fields(F& f, S& s) {
  f.index("i", s.i);
  f.index("j", s.j);
  f("free", s.free);
  f("estimate", s.value);
  f("se", s.se);
  f("mc_se", s.mc_se);
  f("lower95", s.lo);
  f("upper95", s.hi);
  const bool off = s.i != s.j;
  f.when(off, "correlation", s.correlation);
  f.when(off, "correlation_se", s.correlation_se);
  f.when(off, "correlation_mc_se", s.correlation_mc_se);
  f.when(off, "correlation_lower95", s.correlation_lo);
  f.when(off, "correlation_upper95", s.correlation_hi);
}

// One entry (i, j), i >= j, of the estimate with its parametric-bootstrap
// percentile interval (the 2.5% and 97.5% points of the replicates' fits):
// of the covariance, and off the diagonal of the correlation.  NaN when no
// replicate was used.
struct BootEntry {
  long i = 0, j = 0;  // from 0
  double lower = std::numeric_limits<double>::quiet_NaN();
  double upper = std::numeric_limits<double>::quiet_NaN();
  double correlation_lower = std::numeric_limits<double>::quiet_NaN();
  double correlation_upper = std::numeric_limits<double>::quiet_NaN();
};

template <class F, class S>
if_is<S, BootEntry> fields(F& f, S& s) {
  f.index("i", s.i);
  f.index("j", s.j);
  f("lower95", s.lower);
  f("upper95", s.upper);
  f.when(s.i != s.j, "correlation_lower95", s.correlation_lower);
  f.when(s.i != s.j, "correlation_upper95", s.correlation_upper);
}

// The parametric bootstrap of a pass: replicates asked for (0: none), those
// whose fit was used and those whose fit failed (left out), and of the used
// ones those whose fit stopped at its limit of sweeps before it converged.
struct PassBootstrap {
  long asked = 0, used = 0, failed = 0, unconverged = 0;
  std::vector<BootEntry> entries;  // every i >= j in lower-triangle order
  // With a character of more than two states, the percentile interval of
  // every discrete character's thresholds, the shape of the pass's
  // thresholds (0 for the fixed one); empty otherwise.
  std::vector<std::vector<double>> thresholds_lower, thresholds_upper;
};

template <class F, class S>
if_is<S, PassBootstrap> fields(F& f, S& s) {
  f("replicates", s.asked);
  f("used", s.used);
  f("failed", s.failed);
  f("not_converged", s.unconverged);
  f("entries", s.entries);
  f.when(!s.thresholds_lower.empty(), "thresholds_lower95", s.thresholds_lower);
  f.when(!s.thresholds_upper.empty(), "thresholds_upper95", s.thresholds_upper);
}

// The parametric bootstrap of the test: the statistic of every replicate
// simulated under independence (NaN where it failed), and the p-value
// (1 + #{T* >= T}) / (used + 1) over the used ones.
struct TestBootstrap {
  long asked = 0, used = 0, failed = 0;
  long exceeding = 0;  // used replicates with T* >= T
  double p_value = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> statistics;  // in replicate order
};

template <class F, class S>
if_is<S, TestBootstrap> fields(F& f, S& s) {
  f("replicates", s.asked);
  f("used", s.used);
  f("failed", s.failed);
  f("exceeding", s.exceeding);
  f("p_value", s.p_value);
  f("statistics", s.statistics);
}

// The small-sample calibration of the test (with liabilities): replicates
// simulated under independence from the constrained fit, each fitted under
// both models by short fits and its statistic sampled on a short path,
// as many as asked or as fit in a budget of sweeps (a multiple of the
// test's own).
// The statistic divided by the replicates' mean statistic is referred to F
// on df and df * used degrees of freedom (a Bartlett correction whose
// factor is estimated, which the F reference allows for).  p_value is NaN
// when the calibration could not be made (fewer than kLeastCalibration
// replicates used, or a statistic that is not finite).
struct TestCalibration {
  long asked = 0;  // replicates at the most
  long used = 0, failed = 0;  // of those run
  long unconverged = 0;  // used replicates with a fit that ran out of sweeps
  double mean = std::numeric_limits<double>::quiet_NaN();  // over the used
  double p_value = std::numeric_limits<double>::quiet_NaN();
  // How the replicates were fitted: the fits' tolerance on correlations,
  // the path's points and sweeps at each.
  double tolerance = 0.0;
  long nodes = 0, sweeps = 0;
  // The sweeps the replicates may take (they end with the first replicate
  // that reaches it), and those they took with the chain for the root.
  long budget = 0, sweeps_used = 0;
  std::vector<double> statistics;  // in replicate order, NaN where failed
};

template <class F, class S>
if_is<S, TestCalibration> fields(F& f, S& s) {
  f("replicates", s.asked);
  f("used", s.used);
  f("failed", s.failed);
  f("not_converged", s.unconverged);
  f("mean_statistic", s.mean);
  f("p_value", s.p_value);
  f("fit_tolerance", s.tolerance);
  f("path_nodes", s.nodes);
  f("path_sweeps", s.sweeps);
  f("budget_sweeps", s.budget);
  f("sweeps", s.sweeps_used);
  f("statistics", s.statistics);
}

constexpr long kLeastCalibration = 10;

// The estimate of one pass and its decomposition.
struct PassResult {
  bool constrained = false;
  Matrix covariance;           // characters (continuous first), liabilities
  Matrix transform;            // from independent variables (columns) to
                               // characters (rows)
  std::vector<double> variances;  // eigenvalues of covariance, largest first
  Matrix eigenvectors;         // as rows, the one of the largest first
  bool finite = true;          // no inf or nan in any number of the report
  bool all_zero = false;       // every covariance is 0 (no change at all)
  std::vector<ChainRecord> chains;  // covariance pointers not kept
  PassConvergence convergence;
  // With standard errors: every entry i >= j in lower-triangle order (empty
  // without), and whether the information was positive definite.
  std::vector<EntryError> errors;
  bool errors_ok = false;
  long error_sweeps = 0;  // of the chains they come from
  PassBootstrap bootstrap;  // asked == 0 without the bootstrap
  long held_tips = 0;       // tips whose liabilities no sweep moved (held_tips)
  long held_gaps = 0;       // tips whose missing measurements no sweep moved
  // What the case's data or the fit make doubtful, one line each without
  // the line end (see degenerate.h).
  std::vector<std::string> warnings;
  // With a character of more than two states, every discrete character's
  // thresholds, 0 first (empty otherwise); with standard errors theirs,
  // the same shape, 0 for the fixed ones.
  std::vector<std::vector<double>> thresholds, thresholds_se;
};

// The results file adds what follows from the fields: the correlations,
// the warnings and whether its numbers are finite (out/results_json.cpp).
template <class F, class S>
if_is<S, PassResult> fields(F& f, S& s) {
  f.hidden("constrained", s.constrained);  // the file has it from its name
  f("covariance", s.covariance);
  f("transform_to_characters", s.transform);
  f("eigenvalues", s.variances);
  f("transform_to_variables", s.eigenvectors);
  f.when(!s.thresholds.empty(), "thresholds", s.thresholds);
  f.when(!s.thresholds_se.empty(), "thresholds_se", s.thresholds_se);
  f.hidden("report_finite", s.finite);
  f.hidden("all_zero", s.all_zero);
  f.hidden("held_tips", s.held_tips);
  f.hidden("held_gaps", s.held_gaps);
  // The file holds them among all of the pass's warnings.
  f.hidden("data_and_fit_warnings", s.warnings);
  fields(f, s.convergence);
  f.group("errors", !s.errors.empty(), [&s](auto& g) {
    g("information_positive_definite", s.errors_ok);
    g("sweeps", s.error_sweeps);
    g("entries", s.errors);
  });
  f.when(s.bootstrap.asked > 0, "bootstrap", s.bootstrap);
  f("chains", s.chains);
}
// The maximum-likelihood fit that follows a pass of the fixed count of
// chains, started from the pass's final matrix, and how far the pass's
// estimate is from it: the fixed iteration's limit is not the maximum of
// the likelihood when there are discrete characters.
struct PassMaximum {
  bool constrained = false;
  bool made = false;        // false: the fit failed, for `failure`
  std::string failure;
  PassResult fit;           // the fit as a pass (convergence.fitted)
  bool discrete = false;    // the data hold discrete characters
  // Every character continuous: the contrasts' closed form, exact.
  bool closed_form = false;
  // The largest difference of a correlation between the pass's estimate
  // and the fit, and its characters (from 0, i > j); 0 with one character.
  double distance = 0.0;
  long i = 0, j = 0;
  double pass_correlation = 0.0, fit_correlation = 0.0;
};

// The results file writes it as the member "maximum_likelihood" of its
// pass (out/results_json.cpp), and adds to the fit what follows from its
// fields, as to every pass.
template <class F, class S>
if_is<S, PassMaximum> fields(F& f, S& s) {
  f.hidden("constrained", s.constrained);
  f("made", s.made);
  f.when(!s.made, "failure", s.failure);
  f.hidden("discrete", s.discrete);
  f.when(s.made, "closed_form", s.closed_form);
  f.when(s.made, "distance_from_estimate", s.distance);
  f.group("largest_difference", s.made, [&s](auto& g) {
    g.index("i", s.i);
    g.index("j", s.j);
    g("estimate", s.pass_correlation);
    g("fit", s.fit_correlation);
  });
  f.when(s.made, "fit", s.fit);
}

struct TestResult {
  double statistic = 0.0;  // twice the log likelihood ratio
  long df = 0;             // covariances the constraint holds at zero
  std::vector<long> set1, set2;  // characters (from 1) of each set
  // Monte Carlo standard error of the statistic: 0 when it is exact (every
  // character continuous), else from the path-sampling chains.
  double mc_error = 0.0;
  bool sampled = false;
  double p_value = std::numeric_limits<double>::quiet_NaN();  // chi-square
  // Reasons not to trust the chi-square p-value, one line each without the
  // line end.
  std::vector<std::string> warnings;
  TestBootstrap bootstrap;  // asked == 0 without the bootstrap
  TestCalibration calibration;  // asked == 0 without the calibration
  // Whether the calibrated p-value is the test's (else the chi-square one).
  bool calibrated() const { return calibration.asked > 0 && !std::isnan(calibration.p_value); }
};

template <class F, class S>
if_is<S, TestResult> fields(F& f, S& s) {
  f("set1", s.set1);
  f("set2", s.set2);
  f("statistic", s.statistic);
  f("mc_standard_error", s.mc_error);
  f("sampled", s.sampled);
  f("df", s.df);
  f("p_value", s.p_value);
  f.when(s.bootstrap.asked > 0, "bootstrap", s.bootstrap);
  f.when(s.calibration.asked > 0, "calibration", s.calibration);
  f("warnings", s.warnings);
}

// Which case: its number in the schedule (from 1), the data set and the
// tree it analyses, and the shape of its data.
struct CaseInfo {
  long number = 0, dataset = 0, tree = 0;
  long species = 0, chars1 = 0, chars2 = 0;
  // With missing measurements, per character (continuous first) the values
  // not known: the missing measurements, the states '?'; empty without.
  std::vector<long> missing;
};

template <class F, class S>
if_is<S, CaseInfo> fields(F& f, S& s) {
  f("case", s.number);
  f("dataset", s.dataset);
  f("tree", s.tree);
  f("species", s.species);
  f("continuous_characters", s.chars1);
  f("discrete_characters", s.chars2);
  f.when(!s.missing.empty(), "missing_values", s.missing);
}

struct CaseResult {
  PassResult unconstrained;
  std::optional<PassResult> constrained;
  std::optional<TestResult> test;
  std::optional<PassMaximum> unconstrained_maximum, constrained_maximum;
};

template <class F, class S>
if_is<S, CaseResult> fields(F& f, S& s) {
  f("unconstrained", s.unconstrained);
  f.when(s.constrained.has_value(), "constrained", s.constrained);
  f.when(s.test.has_value(), "test", s.test);
  // The file has them in their passes (out/results_json.cpp).
  f.hidden("unconstrained_maximum", s.unconstrained_maximum);
  f.hidden("constrained_maximum", s.constrained_maximum);
}

// A long step of a case beside its chains, as far as it has come: the
// replicates of a bootstrap or of the test's calibration, or the points of
// the test's path, `done` of `total`.  A step is told once at its start
// (done 0), after each part in order, and at its end; a calibration that
// ends within its budget, before its total, ends with total equal to done.
struct StepProgress {
  enum class Step { bootstrap_fit, bootstrap_null, test_path, calibration };
  Step step = Step::test_path;
  long done = 0, total = 0;
};

// Observers of the engine: progress, report, results file, trace.  Every
// call comes from the thread running the case, in the order of the run.
class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  // A case begins, before any other event of it, and ends, after all of
  // them (told by the run, which knows the case's data set and tree).
  virtual void case_started(const CaseInfo& /*info*/) {}
  virtual void case_finished(const CaseInfo& /*info*/) {}
  virtual void pass_started(bool /*constrained*/, long /*burnin*/) {}
  virtual void chain_started(long /*chain*/, long /*sweeps*/,
                             bool /*is_final_chain*/) {}
  // Sweep t (from 0) of a chain of `sweeps` sweeps is about to run.
  virtual void sweep_started(long /*t*/, long /*sweeps*/) {}
  // The chain's sweeps are done; its acceptance rate is known.
  virtual void chain_sampled(double /*acceptance*/) {}
  virtual void chain_finished(const ChainRecord&) {}
  virtual void pass_finished(const PassResult&) {}
  virtual void test_finished(const TestResult&) {}
  // The maximum-likelihood fit after a pass (after every pass and the test).
  virtual void maximum_finished(const PassMaximum&) {}
  // Progress of a long step; told only to show it, never kept.
  virtual void step_progress(const StepProgress&) {}
};

}  // namespace ondrel
