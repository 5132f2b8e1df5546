// The results file and the chain trace of whole runs: the results file
// parses as JSON and holds what the report printed, to the printed digits;
// the trace parses with its header and agrees with the results and the
// progress table; both agree exactly with the files of reviewed runs; the
// results file is replaced whole, never rewritten where it lies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/options_run.h"
#include "ondrel/math/chisquare.h"

// Built with the address sanitizer and its leak checker.
#if defined(__SANITIZE_ADDRESS__)
#define ONDREL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ONDREL_LEAK_CHECKED 1
#endif
#endif

namespace {

using Json = nlohmann::json;

// The whole text must be one JSON value, in valid UTF-8.
Json parse(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << text;
    return Json();
  }
}

// ---- The files of a run ---------------------------------------------------

std::string format(const char* fmt, double v) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

// A matrix of the results in the layout of the report.
std::string reportmatrix(const Json& m) {
  long n = static_cast<long>(m.size());
  std::string s = "       ";
  char b[64];
  for (long j = 1; j <= n; j++) {
    if (j > 1 && (j - 1) % 6 == 0) s += "\n        ";
    std::snprintf(b, sizeof b, "     %2ld    ", j);
    s += b;
  }
  s += "\n\n";
  for (long i = 1; i <= n; i++) {
    std::snprintf(b, sizeof b, " %2ld   ", i);
    s += b;
    for (long j = 1; j <= n; j++) {
      s += format(" %10.5f", m[i - 1][j - 1].get<double>());
      if (j % 6 == 0 && j < n) s += "\n       ";
    }
    s += "\n";
  }
  return s + "\n\n";
}

std::string eigentable(const Json& e) {
  std::string s;
  char b[64];
  for (std::size_t k = 0; k < e.size(); k++) {
    std::snprintf(b, sizeof b, "  %6ld        %12.6f\n", static_cast<long>(k + 1),
                  e[k].get<double>());
    s += b;
  }
  return s;
}

// Finds every piece in the text in order.
void expectinorder(const std::string& text, const std::vector<std::string>& pieces,
                   const char* what) {
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << what << ": missing\n" << piece;
    at = found + piece.size();
  }
}

std::vector<std::vector<std::string>> tsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

double cell(const std::string& c) {
  char* end = nullptr;
  double v = std::strtod(c.c_str(), &end);
  EXPECT_EQ(*end, '\0') << c;
  return v;
}

struct Analysis {
  const char* name;
  e2e::Files files;
  optrun::Args args;
  long cases, passes, chains, burnin;
  std::vector<std::pair<long, long>> datasettree;  // of every case
};

e2e::Files sunfish() {
  return {{"infile", e2e::slurp(std::string(ONDREL_EXAMPLES) + "/sunfish/infile")},
          {"intree", e2e::slurp(std::string(ONDREL_EXAMPLES) + "/sunfish/intree")},
          {"weights", e2e::fixture("options/sunfish.weights")}};
}

std::vector<Analysis> analyses() {
  return {
      {"TreesByDataSetsWithTest", optrun::scheduleinputs(),
       {"--yes", "--seed=12345", "--schedule=trees-x-datasets", "--trees=2",
        "--datasets=2", "--test", "-B10", "-N3", "-S40", "-F50", "--calibration=0"},
       4, 2, 3, 10, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}},
      {"SunfishBothKinds", sunfish(),
       {"--yes", "--seed=777", "--continuous", "--test", "-B20", "-N3", "-S30",
        "-F45", "-P", "0.5"},
       1, 2, 3, 20, {{1, 1}}},
      {"DataSetsNoTest", optrun::scheduleinputs(),
       {"-y", "--seed=3", "--schedule=datasets", "--datasets=3", "-B0", "-N2",
        "-S25", "--print-data"},
       3, 1, 2, 0, {{1, 1}, {2, 1}, {3, 1}}},
  };
}

void PrintTo(const Analysis& a, std::ostream* os) { *os << a.name; }

class Records : public ::testing::TestWithParam<Analysis> {};

TEST_P(Records, ResultsHoldWhatTheReportPrinted) {
  const Analysis& a = GetParam();
  optrun::Args args = a.args;
  args.push_back("--results=results.json");
  args.push_back("--trace=trace.tsv");
  e2e::Result r = optrun::run(a.files, args, "", optrun::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out;
  Json j = parse(r.file("results.json"));
  ASSERT_TRUE(j.is_object());
  EXPECT_TRUE(j.at("complete").get<bool>());
  EXPECT_EQ(j.at("program").get<std::string>(), "ondrel");
  EXPECT_EQ(j.at("version").get<std::string>(), "3.7a");
  const Json& set = j.at("settings");
  EXPECT_EQ(set.at("chains").get<double>(), a.chains);
  EXPECT_EQ(set.at("burnin").get<double>(), a.burnin);
  EXPECT_EQ(set.at("test").get<bool>(), a.passes == 2);
  EXPECT_EQ(j.at("files").at("outfile").get<std::string>(), "outfile");
  std::string seedarg;
  for (const std::string& s : a.args)
    if (s.rfind("--seed=", 0) == 0) seedarg = s.substr(7);
  EXPECT_EQ(j.at("seed").get<double>(), std::atof(seedarg.c_str()));

  const Json& cases = j.at("cases");
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(a.cases));
  std::vector<std::string> report, progress;
  const char* passnames[] = {"unconstrained", "constrained"};
  for (std::size_t k = 0; k < cases.size(); k++) {
    const Json& c = cases[k];
    EXPECT_EQ(c.at("case").get<double>(), k + 1);
    EXPECT_EQ(c.at("dataset").get<double>(), a.datasettree[k].first);
    EXPECT_EQ(c.at("tree").get<double>(), a.datasettree[k].second);
    EXPECT_EQ(c.contains("constrained"), a.passes == 2);
    for (long pass = 0; pass < a.passes; pass++) {
      const Json& p = c.at(passnames[pass]);
      EXPECT_TRUE(p.at("finite").get<bool>());
      report.push_back(reportmatrix(p.at("covariance")));
      report.push_back(reportmatrix(p.at("transform_to_characters")));
      report.push_back(eigentable(p.at("eigenvalues")));
      report.push_back(reportmatrix(p.at("transform_to_variables")));
      // The correlations are the covariances scaled by their variances.
      const Json& cov = p.at("covariance");
      const Json& cor = p.at("correlation");
      for (std::size_t i = 0; i < cov.size(); i++)
        for (std::size_t m = 0; m < cov.size(); m++)
          EXPECT_NEAR(cor[i][m].get<double>() * std::sqrt(cov[i][i].get<double>() * cov[m][m].get<double>()),
                      cov[i][m].get<double>(), 1e-14);
      // Eigenvalues largest first.
      for (std::size_t e = 1; e < p.at("eigenvalues").size(); e++)
        EXPECT_GE(p.at("eigenvalues")[e - 1].get<double>(), p.at("eigenvalues")[e].get<double>());
      ASSERT_EQ(p.at("chains").size(), static_cast<std::size_t>(a.chains));
      for (std::size_t ch = 0; ch < p.at("chains").size(); ch++) {
        const Json& chain = p.at("chains")[ch];
        progress.push_back(format("  %5.4f ", chain.at("acceptance_rate").get<double>()) +
                           format("        %f\n", chain.at("norm").get<double>()));
      }
    }
    if (a.passes == 2) {
      const Json& t = c.at("test");
      EXPECT_TRUE(t.at("finite").get<bool>());
      char line[160];
      std::snprintf(line, sizeof line,
                    "   2 times log Likelihood Ratio = %lf,  df = %ld\n\n",
                    t.at("statistic").get<double>(), static_cast<long>(t.at("df").get<double>()));
      report.push_back(line);
      EXPECT_EQ(t.at("p_value").get<double>(),
                ondrel::chisquarep(t.at("statistic").get<double>(),
                                   static_cast<long>(t.at("df").get<double>())));
    }
  }
  expectinorder(r.outfile, report, "outfile");
  expectinorder(r.out, progress, "progress table");

  // The trace: one header, one row per chain; the state counts the sweeps
  // of the pass, burn-in included; its last row of a pass holds the
  // covariance matrix of the report, its rates and norms those of the
  // results, all exactly.
  auto rows = tsv(r.file("trace.tsv"));
  ASSERT_FALSE(rows.empty());
  const auto& head = rows[0];
  long n = static_cast<long>(cases[0].at("unconstrained").at("covariance").size());
  std::vector<std::string> expected = {"state", "case", "pass", "chain"};
  for (long i = 1; i <= n; i++)
    for (long m = 1; m <= i; m++)
      expected.push_back("cov_" + std::to_string(i) + "_" + std::to_string(m));
  expected.push_back("rate");
  expected.push_back("norm");
  EXPECT_EQ(head, expected);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(1 + a.cases * a.passes * a.chains));
  std::size_t row = 1;
  for (std::size_t k = 0; k < cases.size(); k++)
    for (long pass = 0; pass < a.passes; pass++) {
      const Json& p = cases[k].at(passnames[pass]);
      double state = a.burnin;
      for (long ch = 0; ch < a.chains; ch++, row++) {
        const auto& cells = rows[row];
        ASSERT_EQ(cells.size(), head.size());
        const Json& chain = p.at("chains")[ch];
        state += chain.at("steps").get<double>();
        EXPECT_EQ(cell(cells[0]), state);
        EXPECT_EQ(chain.at("state").get<double>(), state);
        EXPECT_EQ(cell(cells[1]), k + 1);
        EXPECT_EQ(cell(cells[2]), pass + 1);
        EXPECT_EQ(cell(cells[3]), ch + 1);
        EXPECT_EQ(cell(cells[head.size() - 2]), chain.at("acceptance_rate").get<double>());
        EXPECT_EQ(cell(cells[head.size() - 1]), chain.at("norm").get<double>());
        if (ch + 1 < a.chains) continue;
        std::size_t col = 4;
        for (long i = 0; i < n; i++)
          for (long m = 0; m <= i; m++, col++)
            EXPECT_EQ(cell(cells[col]), p.at("covariance")[i][m].get<double>())
                << "case " << k + 1 << " pass " << pass + 1;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Records, ::testing::ValuesIn(analyses()),
                         [](const auto& info) { return info.param.name; });

// A tree whose branches all have length 0 gives estimates that are not
// numbers: null with the flag in the results, NaN in the trace, and both
// files still readable.
TEST(Records, NotFiniteIsNullWithItsFlag) {
  e2e::Files f = optrun::scheduleinputs();
  f["intree"] = "((Alpha:0,Beta:0):0,(Gamma:0,(Delta:0,Epsilon:0):0):0);\n";
  e2e::Result r = optrun::run(
      f, {"-y", "--seed=5", "--test", "-B0", "-N2", "-S20", "-F20",
          "--no-progress", "--results=r.json", "--trace=t.tsv"},
      "", optrun::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out;
  Json j = parse(r.file("r.json"));
  const Json& c = j.at("cases")[0];
  EXPECT_FALSE(c.at("unconstrained").at("finite").get<bool>());
  EXPECT_TRUE(c.at("unconstrained").at("covariance")[0][0].is_null());
  EXPECT_FALSE(c.at("unconstrained").at("chains")[0].at("finite").get<bool>());
  EXPECT_TRUE(c.at("test").at("statistic").is_null());
  EXPECT_TRUE(c.at("test").at("p_value").is_null());
  EXPECT_FALSE(c.at("test").at("finite").get<bool>());
  EXPECT_EQ(c.at("test").at("df").get<double>(), 2);
  auto rows = tsv(r.file("t.tsv"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1][4], "NaN");
}

// The results file says which random numbers the cases drew: the single
// stream without --threads, a stream per case with it, whatever the number.
TEST(Records, SayWhichStreamTheCasesDrew) {
  const e2e::Files f = optrun::scheduleinputs();
  const optrun::Args args = {"-y", "--seed=5", "-B0", "-N2", "-S20",
                             "--no-progress", "--results=r.json"};
  const struct {
    const char* threads;
    const char* kind;
  } table[] = {{nullptr, "single"}, {"--threads=1", "per_case"},
               {"--threads=3", "per_case"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.threads ? row.threads : "no --threads");
    optrun::Args a = args;
    if (row.threads) a.push_back(row.threads);
    e2e::Result r = optrun::run(f, a, "", optrun::Stdin::devnull);
    ASSERT_EQ(r.status, 0) << r.out;
    const Json j = parse(r.file("r.json"));
    EXPECT_EQ(j.at("stream").at("kind"), row.kind);
    EXPECT_EQ(j.at("stream").contains("derivation"),
              std::string(row.kind) == "per_case");
  }
}

// A run that ends in its second case leaves a results file that is still
// valid JSON, with the first case and "complete" false.
TEST(Records, ValidAfterARunThatFails) {
  e2e::Files f = optrun::scheduleinputs();
  std::string data = f["infile"];
  std::size_t second = data.find("5 3", 1);
  f["infile"] = data.substr(0, second);  // one data set where two are asked
  e2e::Result r = optrun::run(
      f, {"-y", "--seed=5", "--schedule=datasets", "--datasets=2", "-B0",
          "-N2", "-S20", "--no-progress", "--results=r.json"},
      "", optrun::Stdin::devnull);
  EXPECT_EQ(r.status, 255);
  Json j = parse(r.file("r.json"));
  EXPECT_FALSE(j.at("complete").get<bool>());
  EXPECT_EQ(j.at("cases").size(), 1u);
}

// ---- Reviewed runs --------------------------------------------------------

// The runs above and one on a tree of zero-length branches, against the files
// the program wrote for them when they were reviewed (tests/data/results).
std::vector<std::pair<std::string, std::pair<e2e::Files, optrun::Args>>> reviewed() {
  std::vector<std::pair<std::string, std::pair<e2e::Files, optrun::Args>>> runs;
  for (const Analysis& a : analyses()) runs.push_back({a.name, {a.files, a.args}});
  e2e::Files zero = optrun::scheduleinputs();
  zero["intree"] = "((Alpha:0,Beta:0):0,(Gamma:0,(Delta:0,Epsilon:0):0):0);\n";
  runs.push_back({"ZeroBranches",
                  {zero, {"-y", "--seed=5", "--test", "-B0", "-N2", "-S20", "-F20",
                          "--no-progress"}}});
  return runs;
}

// Members that hold times of the run (their names say time, seconds or
// elapsed) differ from run to run and are left out of the comparison.
void droptimes(Json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end();) {
      const std::string& key = it.key();
      if (key.find("time") != std::string::npos ||
          key.find("seconds") != std::string::npos ||
          key.find("elapsed") != std::string::npos) {
        it = j.erase(it);
      } else {
        droptimes(*it);
        ++it;
      }
    }
  } else if (j.is_array()) {
    for (Json& item : j) droptimes(item);
  }
}

// Every member of a reviewed file is in `got` with the same value and the
// same kind of number (integer or real); members added since (new results)
// may stand beside them.
void expect_as_reviewed(Json got, Json want) {
  droptimes(got);
  droptimes(want);
  for (const Json& op : Json::diff(want, got)) {
    // The ends of a correlation's interval go through the platform's tanh
    // and atanh, which may differ in the last bit between the builds.
    const std::string where = op.at("path");
    if (op.at("op") == "replace" && where.size() > 2 &&
        where.compare(where.size() - 2, 2, "95") == 0 && op.at("value").is_number()) {
      const double was = want.at(Json::json_pointer(where)).get<double>();
      EXPECT_NEAR(op.at("value").get<double>(), was, 1e-13 * std::fabs(was)) << where;
      continue;
    }
    EXPECT_EQ(op.at("op"), "add") << op.dump();
    const std::string last = where.substr(where.rfind('/') + 1);
    EXPECT_NE(last.find_first_not_of("0123456789"), std::string::npos)
        << "an element added to an array: " << where;
  }
}

// The default runs, and the same runs with --no-ml against the files they
// wrote before the maximum-likelihood fit followed the chains: without it
// nothing is added that concerns it, and the trace is the same either way.
TEST(Records, SameAsTheReviewedRuns) {
  for (const auto& run : reviewed()) {
    for (const bool ml : {true, false}) {
      SCOPED_TRACE(run.first + (ml ? "" : " --no-ml"));
      optrun::Args args = run.second.second;
      args.push_back("--results=results.json");
      args.push_back("--trace=trace.tsv");
      if (!ml) args.push_back("--no-ml");
      e2e::Result r = optrun::run(run.second.first, args, "", optrun::Stdin::devnull);
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string dir = "results/" + run.first + "/";
      const std::string stored = ml ? "results.json" : "results-no-ml.json";
      // ONDREL_WRITE_RESULTS=1 writes the files of this run as the reviewed
      // ones, for review of the difference.
      if (std::getenv("ONDREL_WRITE_RESULTS") != nullptr) {
        optrun::spit(std::string(ONDREL_TESTDATA) + "/" + dir + stored, r.file("results.json"));
        optrun::spit(std::string(ONDREL_TESTDATA) + "/" + dir + "trace.tsv",
                     r.file("trace.tsv"));
      }
      EXPECT_EQ(r.file("trace.tsv"), e2e::fixture(dir + "trace.tsv"));
      const Json got = parse(r.file("results.json"));
      expect_as_reviewed(got, parse(e2e::fixture(dir + stored)));
      if (!ml) {
        const std::string text = got.dump();
        EXPECT_EQ(text.find("\"maximum_likelihood\""), std::string::npos);
        EXPECT_EQ(text.find("from the maximum-likelihood estimate"), std::string::npos);
      }
    }
  }
}

// ---- The file on disk -------------------------------------------------------

// A folder of its own, removed with everything in it at the end of the test.
struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/ondrel-results-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(path))
      v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
};

// A results file that a run replaces is replaced whole: another name linked
// to the old file keeps the old content, and no temporary file is left.
TEST(Records, ReplacedNotRewritten) {
  Folder folder;
  const std::string results = folder.path + "/r.json";
  const std::string linked = folder.path + "/old.json";
  optrun::spit(results, "old\n");
  ASSERT_EQ(link(results.c_str(), linked.c_str()), 0);
  e2e::Result r = optrun::run(
      optrun::scheduleinputs(),
      {"-y", "--seed=5", "--schedule=datasets", "--datasets=2", "-B0", "-N2",
       "-S20", "--no-progress", "--replace", "--results=" + results},
      "", optrun::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(e2e::slurp(linked), "old\n");
  Json j = parse(e2e::slurp(results));
  EXPECT_TRUE(j.at("complete").get<bool>());
  EXPECT_EQ(j.at("cases").size(), 2u);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"old.json", "r.json"}));
}

// A file name that is not valid UTF-8 is written with the replacement
// character for its bad byte, so the results file stays valid JSON.
TEST(Records, FileNameNotUtf8) {
  e2e::Files f = optrun::scheduleinputs();
  f["in\xff" "data"] = f["infile"];
  e2e::Result r = optrun::run(
      f, {"-y", "--seed=5", "-B0", "-N2", "-S20", "--no-progress",
          "--infile=in\xff" "data", "--results=r.json"},
      "", optrun::Stdin::devnull);
  ASSERT_EQ(r.status, 0) << r.out;
  Json j = parse(r.file("r.json"));
  EXPECT_EQ(j.at("files").at("infile").get<std::string>(), "in\xef\xbf\xbd" "data");
}

// A results file or trace that cannot be written ends the run with a line
// naming the file and the reason, and leaves no temporary file behind.
TEST(Records, UnwritableFilesEndTheRun) {
  const struct {
    const char* option;
    const char* name;
    const char* message;
  } table[] = {
      {"--results=", "missing/r.json", "cannot write the output file %s: No such file or directory"},
      {"--results=", "taken", "cannot write the output file %s: Is a directory"},
      {"--trace=", "missing/t.tsv", "cannot write the output file %s: No such file or directory"},
  };
  for (const auto& t : table) {
    Folder folder;
    // A folder that is not empty where the file would go.
    std::filesystem::create_directory(folder.path + "/taken");
    optrun::spit(folder.path + "/taken/inside", "");
    const std::string path = folder.path + "/" + t.name;
    e2e::Result r = optrun::run(optrun::scheduleinputs(),
                                {"-y", "--seed=5", "-B0", "-N2", "-S20", "--no-progress",
                                 "--replace", t.option + path},
                                "", optrun::Stdin::devnull);
    EXPECT_EQ(r.status, 255) << t.name;
    char message[512];
    std::snprintf(message, sizeof message, t.message, path.c_str());
    EXPECT_NE(r.out.find("\nERROR: " + std::string(message) + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"taken"});
  }
}

}  // namespace
