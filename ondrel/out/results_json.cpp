#include "ondrel/out/results_json.h"

#include <cmath>
#include <utility>

#include "ondrel/math/chisquare.h"
#include "vornix/stream.h"

namespace ondrel {
namespace results {

namespace {

using json = nlohmann::ordered_json;

// A number, or null when it is not finite (and *finite is cleared).
json number(double v, bool* finite) {
  if (std::isfinite(v)) return v;
  *finite = false;
  return nullptr;
}

json vector(const double* v, long n, bool* finite) {
  json a = json::array();
  for (long i = 0; i < n; i++) a.push_back(number(v[i], finite));
  return a;
}

// An n x n matrix stored row by row as an array of rows.
json matrix(const std::vector<double>& m, long n, bool* finite) {
  json a = json::array();
  for (long i = 0; i < n; i++) a.push_back(vector(m.data() + i * n, n, finite));
  return a;
}

// The correlation matrix of a covariance matrix.  When the product of two
// variances overflows or underflows, the product of their square roots
// gives the scale instead.
std::vector<double> correlations(const std::vector<double>& c, long n) {
  std::vector<double> r(c.size());
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) {
      const double vi = c[i * n + i], vj = c[j * n + j];
      double scale = std::sqrt(vi * vj);
      if ((!std::isfinite(scale) || scale == 0.0) && std::isfinite(vi) &&
          std::isfinite(vj))
        scale = std::sqrt(vi) * std::sqrt(vj);
      r[i * n + j] = c[i * n + j] / scale;
    }
  return r;
}

json passjson(const pass& p, long n) {
  bool finite = true;
  json out;
  out["finite"] = true;  // first in the object, set at the end
  out["covariance"] = matrix(p.covariance, n, &finite);
  out["correlation"] = matrix(correlations(p.covariance, n), n, &finite);
  out["transform_to_characters"] = matrix(p.transform, n, &finite);
  out["eigenvalues"] = vector(p.eigenvalues.data(), n, &finite);
  out["transform_to_variables"] = matrix(p.eigenvectors, n, &finite);
  // The diagnostic's numbers may be unknown without making the estimate
  // any less finite.
  bool known = true;
  out["converged"] = p.converged;
  out["distance"] = number(p.distance, &known);
  out["rate"] = number(p.rate, &known);
  if (p.fitted) {
    out["mc_error"] = number(p.mc_error, &known);
    out["sweeps"] = p.sweeps;
  }
  if (!p.errors.empty()) {
    json errs;
    errs["information_positive_definite"] = p.errors_ok;
    errs["sweeps"] = p.error_sweeps;
    json entries = json::array();
    for (const entryerror& e : p.errors) {
      json row;
      row["i"] = e.i;
      row["j"] = e.j;
      row["free"] = e.free;
      row["estimate"] = number(e.value, &known);
      row["se"] = number(e.se, &known);
      row["mc_se"] = number(e.mc_se, &known);
      row["lower95"] = number(e.lo, &known);
      row["upper95"] = number(e.hi, &known);
      if (e.i != e.j) {
        row["correlation"] = number(e.correlation, &known);
        row["correlation_se"] = number(e.correlation_se, &known);
        row["correlation_mc_se"] = number(e.correlation_mc_se, &known);
        row["correlation_lower95"] = number(e.correlation_lo, &known);
        row["correlation_upper95"] = number(e.correlation_hi, &known);
      }
      entries.push_back(std::move(row));
    }
    errs["entries"] = std::move(entries);
    out["errors"] = std::move(errs);
  }
  if (p.bootstrap) {
    const passboot& b = *p.bootstrap;
    json boot;
    boot["replicates"] = b.replicates;
    boot["used"] = b.used;
    boot["failed"] = b.failed;
    boot["not_converged"] = b.not_converged;
    json entries = json::array();
    for (const bootentry& e : b.entries) {
      json row;
      row["i"] = e.i;
      row["j"] = e.j;
      row["lower95"] = number(e.lower, &known);
      row["upper95"] = number(e.upper, &known);
      if (e.i != e.j) {
        row["correlation_lower95"] = number(e.correlation_lower, &known);
        row["correlation_upper95"] = number(e.correlation_upper, &known);
      }
      entries.push_back(std::move(row));
    }
    boot["entries"] = std::move(entries);
    out["bootstrap"] = std::move(boot);
  }
  json chains = json::array();
  for (const chain& c : p.chains) {
    bool chainfinite = true;
    json row;
    row["chain"] = c.index;
    row["steps"] = c.steps;
    row["state"] = c.state;
    row["acceptance_rate"] = number(c.rate, &chainfinite);
    row["norm"] = number(c.norm, &chainfinite);
    row["finite"] = chainfinite;
    if (!chainfinite) finite = false;
    chains.push_back(std::move(row));
  }
  out["chains"] = std::move(chains);
  out["warnings"] = p.warnings;
  out["finite"] = finite;
  return out;
}

json testjson(const testrecord& t) {
  bool finite = true;
  json out;
  out["set1"] = t.set1;
  out["set2"] = t.set2;
  out["statistic"] = number(t.statistic, &finite);
  out["mc_standard_error"] = number(t.mc_error, &finite);
  out["sampled"] = t.sampled;
  out["df"] = t.df;
  out["p_value"] = number(chisquarep(t.statistic, t.df), &finite);
  if (t.bootstrap) {
    // Unknown numbers here leave the test as finite as it is.
    bool known = true;
    const testboot& b = *t.bootstrap;
    json boot;
    boot["replicates"] = b.replicates;
    boot["used"] = b.used;
    boot["failed"] = b.failed;
    boot["exceeding"] = b.exceeding;
    boot["p_value"] = number(b.p_value, &known);
    boot["statistics"] = vector(b.statistics.data(), static_cast<long>(b.statistics.size()), &known);
    out["bootstrap"] = std::move(boot);
  }
  out["warnings"] = t.warnings;
  out["finite"] = finite;
  return out;
}

// ---- Layout --------------------------------------------------------------

std::string scalar(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool plainarray(const json& v) {
  if (!v.is_array()) return false;
  for (const json& item : v)
    if (item.is_structured()) return false;
  return true;
}

// On one line: an array of plain values; an object of at most eight
// members, each a plain value or an array of them.
bool oneline(const json& v) {
  if (v.is_array()) return plainarray(v);
  if (v.size() > 8) return false;
  for (const json& item : v)
    if (item.is_structured() && !plainarray(item)) return false;
  return true;
}

void layout(std::string& s, const json& v, int depth) {
  if (!v.is_structured()) {
    s += scalar(v);
    return;
  }
  const bool object = v.is_object();
  const bool flat = oneline(v);
  s += object ? '{' : '[';
  const std::string inner(static_cast<std::size_t>(2 * (depth + 1)), ' ');
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) s += ',';
    if (flat) {
      if (!first) s += ' ';
    } else {
      s += '\n';
      s += inner;
    }
    first = false;
    if (object) {
      s += scalar(json(it.key()));
      s += ": ";
    }
    layout(s, *it, depth + 1);
  }
  if (!flat && !v.empty()) {
    s += '\n';
    s.append(static_cast<std::size_t>(2 * depth), ' ');
  }
  s += object ? '}' : ']';
}

}  // namespace

json streamjson(streamkind kind) {
  json out;
  if (kind == streamkind::single) {
    out["kind"] = "single";
    return out;
  }
  out["kind"] = "per_case";
  out["generator"] = vornix::kStreamGenerator;
  out["derivation"] =
      "case k: word p is x[2 (p % 2)] + 2^32 x[2 (p % 2) + 1] of x = "
      "philox4x32-10(counter {b % 2^32, b / 2^32, k % 2^32, k / 2^32}, "
      "key {seed % 2^32, seed / 2^32}) with b = p / 2";
  return out;
}

document::document(const header& h) {
  doc_["program"] = "ondrel";
  doc_["version"] = h.version;
  const settings& s = h.settings;
  json set;
  bool finite = true;  // a proposal that is not finite is null
  set["discrete"] = s.discrete;
  set["continuous"] = s.continuous;
  set["burnin"] = s.burnin;
  set["chains"] = s.chains;
  set["steps"] = s.steps;
  set["final_steps"] = s.final_steps;
  set["proposal"] = number(s.proposal, &finite);
  set["test"] = s.test;
  set["schedule"] = s.schedule;
  set["trees"] = s.trees;
  set["datasets"] = s.datasets;
  set["print_data"] = s.print_data;
  set["progress"] = s.progress;
  set["terminal"] = s.terminal;
  if (s.bootstrap > 0) set["bootstrap"] = s.bootstrap;
  doc_["settings"] = std::move(set);
  doc_["seed"] = h.seed;
  doc_["stream"] = streamjson(h.stream);
  json files;
  files["infile"] = h.files.infile;
  files["intree"] = h.files.intree;
  files["weights"] = h.files.weights ? json(*h.files.weights) : json(nullptr);
  files["outfile"] = h.files.outfile;
  doc_["files"] = std::move(files);
  doc_["cases"] = json::array();
  doc_["complete"] = false;
}

void document::setnames(const std::vector<std::string>& names) {
  json out;
  for (auto it = doc_.begin(); it != doc_.end(); ++it) {
    if (it.key() == "names") continue;
    out[it.key()] = *it;
    if (it.key() == "files") out["names"] = names;
  }
  doc_ = std::move(out);
}

void document::addcase(const caserecord& c) {
  json k;
  k["case"] = c.kth;
  k["dataset"] = c.dataset;
  k["tree"] = c.tree;
  k["species"] = c.species;
  k["continuous_characters"] = c.nchars1;
  k["discrete_characters"] = c.nchars2;
  const long n = c.nchars1 + c.nchars2;
  k["unconstrained"] = passjson(c.unconstrained, n);
  if (c.constrained) k["constrained"] = passjson(*c.constrained, n);
  if (c.test) k["test"] = testjson(*c.test);
  addcase(k);
}

// Numbers read back print as they were written (the shortest text that
// reads back the same double), so the layout of a case read back is the
// one it had.
void document::addcase(const json& k) {
  cases_ += cases_.empty() ? "\n    " : ",\n    ";
  layout(cases_, k, 2);
  doc_["cases"].push_back(k);
}

void document::markcomplete() { doc_["complete"] = true; }

void document::setmember(const std::string& key, const json& v) {
  doc_[key] = v;
}

// The layout of the generic rule, with the cases taken as laid out already.
std::string document::text() const {
  std::string s;
  s.reserve(cases_.size() + 4096);
  s += '{';
  bool first = true;
  for (auto it = doc_.begin(); it != doc_.end(); ++it) {
    s += first ? "\n  " : ",\n  ";
    first = false;
    s += scalar(json(it.key()));
    s += ": ";
    if (it.key() == "cases") {
      s += '[';
      s += cases_;
      s += cases_.empty() ? "]" : "\n  ]";
    } else {
      layout(s, *it, 1);
    }
  }
  s += "\n}\n";
  return s;
}

}  // namespace results
}  // namespace ondrel
