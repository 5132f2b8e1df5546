#include "ondrel/out/results_json.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "ondrel/engine/field_json.h"
#include "ondrel/out/notes.h"
#include "vornix/checksum.h"
#include "vornix/stream.h"

namespace ondrel {
namespace results {

namespace {

using json = nlohmann::ordered_json;

bool allfinite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// The correlation matrix of a covariance matrix.  When the product of two
// variances overflows or underflows, the product of their square roots
// gives the scale instead.
Matrix correlations(const Matrix& c) {
  const long n = c.n();
  Matrix r(n);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) {
      const double vi = c[i][i], vj = c[j][j];
      double scale = std::sqrt(vi * vj);
      if ((!std::isfinite(scale) || scale == 0.0) && std::isfinite(vi) &&
          std::isfinite(vj))
        scale = std::sqrt(vi) * std::sqrt(vj);
      r[i][j] = c[i][j] / scale;
    }
  return r;
}

// A pass as its fields wrote it (`written`), with what follows from them:
// the correlations after the covariances, the pass's warnings, and first in
// the pass and last in every chain whether its numbers are all finite (the
// diagnostic's, the errors' and the bootstrap's may be unknown without
// making the estimate any less finite).
json passjson(const PassResult& p, const json& written, const PassMaximum* maximum = nullptr) {
  const Matrix r = correlations(p.covariance);
  json out;
  out["finite"] = true;  // first in the object, set at the end
  for (auto it = written.begin(); it != written.end(); ++it) {
    out[it.key()] = *it;
    if (it.key() == "covariance")
      out["correlation"] = write_json(r, FieldForm::file);
  }
  bool finite = allfinite(p.covariance.values()) && allfinite(r.values()) &&
                allfinite(p.transform.values()) && allfinite(p.variances) &&
                allfinite(p.eigenvectors.values());
  json& chains = out["chains"];
  for (std::size_t k = 0; k < p.chains.size(); k++) {
    const bool chainfinite =
        std::isfinite(p.chains[k].acceptance) && std::isfinite(p.chains[k].norm);
    chains[k]["finite"] = chainfinite;
    finite = finite && chainfinite;
  }
  out["warnings"] = pass_warnings(p, maximum);
  out["finite"] = finite;
  return out;
}

// The calibration as its fields wrote it, with how it was made and what
// follows from its members: the replicates run, the Bartlett factor (the
// mean over df) and the degrees of freedom of the F reference.
json calibrationjson(const TestResult& t, const json& written) {
  const TestCalibration& c = t.calibration;
  json out;
  out["method"] = "Bartlett factor from replicates simulated under independence, F reference";
  for (auto it = written.begin(); it != written.end(); ++it) {
    out[it.key()] = *it;
    if (it.key() == "replicates") out["run"] = c.used + c.failed;
    if (it.key() == "mean_statistic") {
      out["factor"] = write_json(c.mean / static_cast<double>(t.df), FieldForm::file);
      out["reference_df"] = {t.df, t.df * c.used};
    }
  }
  return out;
}

// The test as its fields wrote it (`written`), with what follows from them:
// after the chi-square p-value the calibrated one and which of the two
// standard error gave, the calibration's derived members, and last whether
// the test's numbers are finite (the bootstrap's and the calibration's may
// be unknown without making the test any less finite).
json testjson(const TestResult& t, const json& written) {
  json out;
  for (auto it = written.begin(); it != written.end(); ++it) {
    if (it.key() == "calibration") {
      out[it.key()] = calibrationjson(t, *it);
      continue;
    }
    out[it.key()] = *it;
    if (it.key() == "p_value") {
      if (t.calibration.asked > 0)
        out["calibrated_p_value"] = write_json(t.calibration.p_value, FieldForm::file);
      out["p_value_used"] = t.calibrated() ? "calibrated" : "chi-square";
    }
  }
  out["finite"] = std::isfinite(t.statistic) && std::isfinite(t.mc_error) &&
                  std::isfinite(t.p_value);
  return out;
}

// ---- Layout --------------------------------------------------------------

std::string scalar(const json& v) {
  // The replace handler matters because the default one throws on invalid UTF-8, and one odd name
  // would then stop the output. The false leaves non-ASCII characters unescaped.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool plainarray(const json& v) {
  if (!v.is_array()) return false;
  // An empty array passes, and so prints as [].
  for (const json& item : v)
    if (item.is_structured()) return false;
  return true;
}

// On one line: an array of plain values; an object of at most eight
// members, each a plain value or an array of them.
bool oneline(const json& v) {
  // A matrix is an array of arrays and fails this test, but each of its rows passes, which gives
  // one row to a line.
  if (v.is_array()) return plainarray(v);
  // A diagonal row of the standard errors has exactly 8 members and fits on one line; an
  // off-diagonal one has 13 and is spread out.
  if (v.size() > 8) return false;
  for (const json& item : v)
    if (item.is_structured() && !plainarray(item)) return false;
  return true;
}

// depth is the nesting level of v, at two spaces a level. A case laid out at depth 2 has its
// members indented by 6 and its closing brace by 4. The opening bracket is never indented here,
// because the caller has already placed it.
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
      // Keys go through scalar() too, which quotes and escapes them.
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
  set["discrete"] = s.discrete;
  set["continuous"] = s.continuous;
  set["burnin"] = s.burnin;
  set["chains"] = s.chains;
  set["steps"] = s.steps;
  set["final_steps"] = s.final_steps;
  set["proposal"] = write_json(s.proposal, FieldForm::file);  // null if not finite
  set["test"] = s.test;
  set["schedule"] = s.schedule;
  set["trees"] = s.trees;
  set["datasets"] = s.datasets;
  set["print_data"] = s.print_data;
  set["progress"] = s.progress;
  set["terminal"] = s.terminal;
  if (s.test) set["calibration"] = s.calibration;
  if (s.bootstrap > 0) set["bootstrap"] = s.bootstrap;
  if (s.burnin_trees > 0) set["burnin_trees"] = s.burnin_trees;
  if (s.prune) set["prune"] = true;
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

// An ordered object cannot take a new key in the middle by plain assignment, so it is rebuilt with
// the names after "files". Skipping an old "names" lets a second call replace the first. The cases
// are copied unchanged, so cases_ still matches.
void document::setnames(const std::vector<std::string>& names) {
  json out;
  for (auto it = doc_.begin(); it != doc_.end(); ++it) {
    if (it.key() == "names") continue;
    out[it.key()] = *it;
    if (it.key() == "files") out["names"] = names;
  }
  doc_ = std::move(out);
}

void document::addcase(const CaseInfo& info, const CaseResult& result) {
  json k = write_json(info, FieldForm::file);
  write_fields(k, result, FieldForm::file);
  // A pass with the fit that followed it: its warnings are those it has
  // beside the fit, and the fit is its member "maximum_likelihood".
  auto pass = [&](const char* key, const PassResult& p, const std::optional<PassMaximum>& m) {
    k[key] = passjson(p, k[key], m ? &*m : nullptr);
    if (!m) return;
    json fit = write_json(*m, FieldForm::file);
    if (m->made) fit["fit"] = passjson(m->fit, fit["fit"]);
    k[key]["maximum_likelihood"] = std::move(fit);
  };
  pass("unconstrained", result.unconstrained, result.unconstrained_maximum);
  if (result.constrained) pass("constrained", *result.constrained, result.constrained_maximum);
  if (result.test) k["test"] = testjson(*result.test, k["test"]);
  addcase(k);
}

// Numbers read back print as they were written (the shortest text that
// reads back the same double), so the layout of a case read back is the
// one it had.
void document::addcase(const json& k) {
  // The four spaces match depth 2 in the layout call below, so cases line up as they would under
  // the generic rule.
  cases_ += cases_.empty() ? "\n    " : ",\n    ";
  layout(cases_, k, 2);
  doc_["cases"].push_back(k);
}

void document::markcomplete() { doc_["complete"] = true; }

// Must not be used for "cases": text() prints those from cases_, and the change would not show. An
// existing key keeps its place.
void document::setmember(const std::string& key, const json& v) {
  doc_[key] = v;
}

// The layout of the generic rule, with the cases taken as laid out already.
std::string document::text() const {
  std::string s;
  // Room for the stored cases plus the other members, to save regrowing the string; longer text
  // still fits.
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
      // With no case yet this closes as [], just as layout() prints an empty array.
      s += cases_.empty() ? "]" : "\n  ]";
    } else {
      layout(s, *it, 1);
    }
  }
  s += "\n}\n";
  return s;
}

namespace {

// The seal before its hex digits, and the end of the text after them.
const std::string SEAL = ",\n  \"integrity\": \"";
const std::string SEAL_END = "\"\n}\n";

}  // namespace

std::string sealed(const std::string& text) {
  std::string body = text.substr(0, text.rfind('}'));
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
  vornix::Fnv1a sum;
  sum.add(body);
  return body + SEAL + sum.hex() + SEAL_END;
}

Seal seal_of(const std::string& text) {
  const std::size_t size = SEAL.size() + 16 + SEAL_END.size();
  const std::size_t at = text.rfind(SEAL);
  if (at == std::string::npos || at + size != text.size()) return Seal::absent;
  if (text.compare(at + SEAL.size() + 16, SEAL_END.size(), SEAL_END) != 0) return Seal::absent;
  vornix::Fnv1a sum;
  sum.add(text.data(), at);
  return sum.hex() == text.substr(at + SEAL.size(), 16) ? Seal::intact : Seal::broken;
}

}  // namespace results
}  // namespace ondrel
