// The engine for R: the fit of threshold_fit() and the reading of a results
// file, as .Call entry points.  The cases run on a thread of their own while
// R's thread waits and looks for an interrupt, so that Ctrl-C returns to
// the prompt at once: the cases then end at their next chain (or after the
// step they are in) and their results are dropped.
#include <Rcpp.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ondrel/app/embedded.h"
#include "ondrel/out/results_json.h"
#include "ondrel/out/table.h"
#include "vornix/fatal.h"

namespace {

using json = nlohmann::ordered_json;

// JSON as R values: an object a named list, an array of numbers (null as
// NA), of logicals or of strings a vector, any other array a list.
SEXP to_r(const json& v);

template <class Vector, class Get>
SEXP vector_of(const json& v, Get get) {
  Vector out(v.size());
  for (std::size_t k = 0; k < v.size(); k++) out[k] = get(v[k]);
  return out;
}

SEXP array_to_r(const json& v) {
  bool numbers = !v.empty(), logicals = !v.empty(), strings = !v.empty();
  for (const json& x : v) {
    numbers = numbers && (x.is_number() || x.is_null());
    logicals = logicals && x.is_boolean();
    strings = strings && x.is_string();
  }
  if (numbers)
    return vector_of<Rcpp::NumericVector>(
        v, [](const json& x) { return x.is_null() ? NA_REAL : x.get<double>(); });
  if (logicals)
    return vector_of<Rcpp::LogicalVector>(v, [](const json& x) { return x.get<bool>() ? 1 : 0; });
  if (strings)
    return vector_of<Rcpp::CharacterVector>(v,
                                            [](const json& x) { return x.get<std::string>(); });
  Rcpp::List out(v.size());
  for (std::size_t k = 0; k < v.size(); k++) out[k] = to_r(v[k]);
  return out;
}

SEXP to_r(const json& v) {
  if (v.is_null()) return Rcpp::LogicalVector::create(NA_LOGICAL);
  if (v.is_boolean()) return Rcpp::wrap(v.get<bool>());
  if (v.is_number()) return Rcpp::wrap(v.get<double>());
  if (v.is_string()) return Rcpp::wrap(v.get<std::string>());
  if (v.is_array()) return array_to_r(v);
  Rcpp::List out(v.size());
  Rcpp::CharacterVector names(v.size());
  std::size_t k = 0;
  for (auto it = v.begin(); it != v.end(); ++it, ++k) {
    names[k] = it.key();
    out[k] = to_r(*it);
  }
  out.attr("names") = names;
  return out;
}

// The table file's text for the passes of a case.
std::string table_of(const ondrel::EmbeddedCase& c, const std::vector<std::string>& names) {
  std::string text = ondrel::table_header();
  text += ondrel::table_rows(c.info.number, c.result.unconstrained, names);
  if (c.result.constrained)
    text += ondrel::table_rows(c.info.number, *c.result.constrained, names);
  return text;
}

// Ends the cases at their next event once R's thread gives up on them.
class Canceller : public ondrel::EngineObserver {
 public:
  struct Cancelled {};
  std::atomic<bool> stop{false};
  void sweep_started(long, long) override { check(); }
  void chain_finished(const ondrel::ChainRecord&) override { check(); }
  void pass_finished(const ondrel::PassResult&) override { check(); }
  void test_finished(const ondrel::TestResult&) override { check(); }

 private:
  void check() {
    if (stop.load(std::memory_order_relaxed)) throw Cancelled{};
  }
};

// What the thread of the cases shares with R's thread, kept alive by
// whichever of them ends last.
struct Job {
  ondrel::EmbeddedRun run;
  Canceller cancel;
  std::promise<ondrel::EmbeddedResults> done;
};

void interrupt_probe(void*) { R_CheckUserInterrupt(); }

ondrel::EmbeddedResults run_waiting(std::shared_ptr<Job> job) {
  std::future<ondrel::EmbeddedResults> result = job->done.get_future();
  std::thread([job] {
    try {
      job->done.set_value(ondrel::run_embedded(job->run, &job->cancel));
    } catch (...) {
      job->done.set_exception(std::current_exception());
    }
  }).detach();
  while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!R_ToplevelExec(interrupt_probe, nullptr)) {
      job->cancel.stop = true;
      throw Rcpp::internal::InterruptedException();
    }
  }
  return result.get();
}

std::string error_text(std::exception_ptr e) {
  std::string text = vornix::stop_for(e).text;
  const std::size_t a = text.find_first_not_of(" \n");
  const std::size_t b = text.find_last_not_of(" \n");
  return a == std::string::npos ? "the fit failed" : text.substr(a, b - a + 1);
}

}  // namespace

extern "C" {

// The fit: the data and tree files' texts, the count of trees, the
// settings (a named list), the set of every character with the test (or
// none), the characters' names, the seed and the threads.  Gives, per case,
// the case as the results file holds it, the table file's text, the notes and
// the report; and the tree reader's warnings.
SEXP ondrel_fit_engine(SEXP data, SEXP trees, SEXP ntrees, SEXP settings, SEXP sets,
                       SEXP names, SEXP seed, SEXP threads) {
  BEGIN_RCPP
  auto job = std::make_shared<Job>();
  ondrel::EmbeddedRun& run = job->run;
  const Rcpp::List s(settings);
  ondrel::Settings& st = run.settings;
  st.continuous = Rcpp::as<bool>(s["continuous"]);
  st.discrete = Rcpp::as<bool>(s["discrete"]);
  st.converge = Rcpp::as<bool>(s["converge"]);
  st.errors = true;
  st.tolerance = Rcpp::as<double>(s["tolerance"]);
  st.bootstrap = Rcpp::as<long>(s["bootstrap"]);
  st.progress = false;
  run.data = Rcpp::as<std::string>(data);
  run.trees = Rcpp::as<std::string>(trees);
  run.ntrees = Rcpp::as<long>(ntrees);
  for (int x : Rcpp::IntegerVector(sets)) run.sets.push_back(x);
  st.testing = !run.sets.empty();
  run.names = Rcpp::as<std::vector<std::string>>(names);
  run.seed = static_cast<long>(Rcpp::as<double>(seed));
  run.threads = static_cast<unsigned>(Rcpp::as<int>(threads));
  ondrel::EmbeddedResults got;
  try {
    got = run_waiting(job);
  } catch (const Rcpp::internal::InterruptedException&) {
    throw;
  } catch (...) {
    Rcpp::stop(error_text(std::current_exception()));
  }
  Rcpp::List cases(got.cases.size());
  for (std::size_t k = 0; k < got.cases.size(); k++) {
    const ondrel::EmbeddedCase& c = got.cases[k];
    ondrel::results::document doc{ondrel::results::header{}};
    doc.addcase(c.info, c.result);
    cases[k] = Rcpp::List::create(Rcpp::Named("case") = to_r(doc.value()["cases"][0]),
                                  Rcpp::Named("table") = table_of(c, run.names),
                                  Rcpp::Named("notes") = c.notes,
                                  Rcpp::Named("report") = c.report);
  }
  return Rcpp::List::create(Rcpp::Named("cases") = cases,
                            Rcpp::Named("warnings") = got.warnings);
  END_RCPP
}

// A results file of the program as R values.
SEXP ondrel_read_results(SEXP path) {
  BEGIN_RCPP
  const std::string name = Rcpp::as<std::string>(path);
  std::ifstream in(name, std::ios::binary);
  if (!in) Rcpp::stop("can't read the results file \"" + name + "\"");
  std::stringstream text;
  text << in.rdbuf();
  json doc;
  try {
    doc = json::parse(text.str());
  } catch (const std::exception& e) {
    Rcpp::stop("the results file \"" + name + "\" is not valid JSON: " + e.what());
  }
  return to_r(doc);
  END_RCPP
}

static const R_CallMethodDef calls[] = {
    {"ondrel_fit_engine", reinterpret_cast<DL_FUNC>(&ondrel_fit_engine), 8},
    {"ondrel_read_results", reinterpret_cast<DL_FUNC>(&ondrel_read_results), 1},
    {nullptr, nullptr, 0}};

void R_init_ondrel(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, calls, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
