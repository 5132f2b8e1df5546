// The results file, the chain trace and the p-value of the test: the
// chi-square tail against known values; the results file parses as JSON and
// holds what the report printed, to the printed digits; the trace parses with
// its header and agrees with the results and the progress table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "ondrel/app/options_run.h"
#include "ondrel/out/results.h"

namespace {

// ---- A strict little JSON reader -----------------------------------------

struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  bool has(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return true;
    return false;
  }
  const Json& operator[](const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return m.second;
    static const Json missing;
    ADD_FAILURE() << "no member " << key;
    return missing;
  }
  const Json& operator[](std::size_t i) const { return items.at(i); }
  std::size_t size() const { return items.size(); }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : p_(s.c_str()), end_(p_ + s.size()) {}

  // The whole text must be one value; false with a reason otherwise.
  bool read(Json* out, std::string* error) {
    ok_ = true;
    space();
    *out = value();
    space();
    if (ok_ && p_ != end_) fail("text after the value");
    if (!ok_) *error = error_;
    return ok_;
  }

 private:
  const char* p_;
  const char* end_;
  bool ok_ = true;
  std::string error_;

  void fail(const char* why) {
    if (ok_) {
      ok_ = false;
      error_ = std::string(why) + " at \"" +
               std::string(p_, std::min<std::ptrdiff_t>(20, end_ - p_)) + "\"";
    }
  }
  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r'))
      p_++;
  }
  bool literal(const char* word) {
    std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(end_ - p_) >= n && std::strncmp(p_, word, n) == 0) {
      p_ += n;
      return true;
    }
    return false;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  Json value() {
    Json v;
    if (!ok_) return v;
    if (p_ == end_) {
      fail("end of text");
      return v;
    }
    if (*p_ == '{') return object();
    if (*p_ == '[') return array();
    if (*p_ == '"') {
      v.kind = Json::String;
      v.text = string();
      return v;
    }
    if (literal("true")) {
      v.kind = Json::Bool;
      v.boolean = true;
    } else if (literal("false")) {
      v.kind = Json::Bool;
    } else if (literal("null")) {
      v.kind = Json::Null;
    } else {
      v.kind = Json::Number;
      v.number = number();
    }
    return v;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  double number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') p_++;
    if (p_ < end_ && *p_ == '0') {
      p_++;
    } else if (p_ < end_ && digit(*p_)) {
      while (p_ < end_ && digit(*p_)) p_++;
    } else {
      fail("not a value");
      return 0.0;
    }
    if (p_ < end_ && *p_ == '.') {
      p_++;
      if (!(p_ < end_ && digit(*p_))) fail("no digits after the point");
      while (p_ < end_ && digit(*p_)) p_++;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      p_++;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) p_++;
      if (!(p_ < end_ && digit(*p_))) fail("no digits in the exponent");
      while (p_ < end_ && digit(*p_)) p_++;
    }
    return std::strtod(std::string(start, p_).c_str(), nullptr);
  }

  std::string string() {
    std::string s;
    p_++;  // the opening quote
    while (ok_) {
      if (p_ == end_) {
        fail("unterminated string");
        break;
      }
      char c = *p_++;
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        s += c;
        continue;
      }
      if (p_ == end_) {
        fail("unterminated escape");
        break;
      }
      char e = *p_++;
      switch (e) {
        case '"': case '\\': case '/': s += e; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          if (end_ - p_ < 4) {
            fail("short \\u escape");
            break;
          }
          unsigned code = static_cast<unsigned>(std::strtoul(std::string(p_, 4).c_str(), nullptr, 16));
          p_ += 4;
          s += static_cast<char>(code < 0x80 ? code : '?');
          break;
        }
        default: fail("unknown escape");
      }
    }
    return s;
  }

  Json array() {
    Json v;
    v.kind = Json::Array;
    p_++;
    space();
    if (p_ < end_ && *p_ == ']') {
      p_++;
      return v;
    }
    while (ok_) {
      space();
      v.items.push_back(value());
      space();
      if (p_ < end_ && *p_ == ',') {
        p_++;
        continue;
      }
      if (p_ < end_ && *p_ == ']') {
        p_++;
        break;
      }
      fail("expected , or ]");
    }
    return v;
  }

  Json object() {
    Json v;
    v.kind = Json::Object;
    p_++;
    space();
    if (p_ < end_ && *p_ == '}') {
      p_++;
      return v;
    }
    while (ok_) {
      space();
      if (!(p_ < end_ && *p_ == '"')) {
        fail("expected a key");
        break;
      }
      std::string key = string();
      space();
      if (!(p_ < end_ && *p_ == ':')) {
        fail("expected :");
        break;
      }
      p_++;
      space();
      v.members.emplace_back(key, value());
      space();
      if (p_ < end_ && *p_ == ',') {
        p_++;
        continue;
      }
      if (p_ < end_ && *p_ == '}') {
        p_++;
        break;
      }
      fail("expected , or }");
    }
    return v;
  }
};

Json parse(const std::string& text) {
  Json j;
  std::string error;
  EXPECT_TRUE(JsonReader(text).read(&j, &error)) << error << "\n" << text;
  return j;
}

TEST(JsonReader, RefusesWhatIsNotJson) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1,}", "nan", "[NaN]",
                          "[1.]", "[01]", "[inf]", "{\"a\" 1}", "[1] 2"}) {
    Json j;
    std::string error;
    EXPECT_FALSE(JsonReader(bad).read(&j, &error)) << bad;
  }
  Json j;
  std::string error;
  ASSERT_TRUE(JsonReader("{\"a\": [1.5e-3, -0.0, null, true], \"b\": \"x\\\"y\"}")
                  .read(&j, &error))
      << error;
  EXPECT_EQ(j["a"][0].number, 1.5e-3);
  EXPECT_TRUE(std::signbit(j["a"][1].number));
  EXPECT_EQ(j["a"][2].kind, Json::Null);
  EXPECT_EQ(j["b"].text, "x\"y");
}

// ---- Chi-square -----------------------------------------------------------

TEST(ChiSquare, KnownCriticalValues) {
  struct {
    long df;
    double x, p;
  } const table[] = {
      {1, 3.841459, 0.05},   {4, 9.487729, 0.05},   {1, 6.634897, 0.01},
      {2, 5.991465, 0.05},   {3, 11.344867, 0.01},  {10, 18.307038, 0.05},
      {1, 10.827566, 0.001}, {30, 43.772972, 0.05}, {100, 124.342113, 0.05},
      {5, 1.145476, 0.95},   {7, 2.167350, 0.95},
  };
  for (const auto& t : table)
    EXPECT_NEAR(ondrel::chisquarep(t.x, t.df), t.p, 1e-6)
        << "df " << t.df << " at " << t.x;
}

// Closed forms: df 2 gives exp(-x/2), df 1 gives erfc(sqrt(x/2)), df 4 gives
// exp(-x/2)(1 + x/2); on both sides of the switch from series to continued
// fraction and far into the tail.
TEST(ChiSquare, ClosedForms) {
  for (double x : {0.01, 0.5, 1.0, 2.0, 2.9, 3.1, 5.0, 20.0, 100.0, 600.0}) {
    double e = std::exp(-x / 2);
    EXPECT_NEAR(ondrel::chisquarep(x, 2), e, 1e-13 * e) << x;
    double erfc = std::erfc(std::sqrt(x / 2));
    EXPECT_NEAR(ondrel::chisquarep(x, 1), erfc, 1e-12 * erfc) << x;
    double four = e * (1 + x / 2);
    EXPECT_NEAR(ondrel::chisquarep(x, 4), four, 1e-12 * four) << x;
  }
}

TEST(ChiSquare, Edges) {
  EXPECT_EQ(ondrel::chisquarep(0.0, 3), 1.0);
  EXPECT_EQ(ondrel::chisquarep(-1.2, 2), 1.0);  // a sampled ratio below 1
  EXPECT_EQ(ondrel::gammaq(1.5, INFINITY), 0.0);
  EXPECT_LT(ondrel::chisquarep(1400.0, 2), 1e-300);
  // A statistic that is not finite comes from unusable estimates.
  EXPECT_TRUE(std::isnan(ondrel::chisquarep(NAN, 2)));
  EXPECT_TRUE(std::isnan(ondrel::chisquarep(INFINITY, 2)));
  EXPECT_TRUE(std::isnan(ondrel::chisquarep(-INFINITY, 2)));
  EXPECT_TRUE(std::isnan(ondrel::chisquarep(3.0, 0)));  // no covariance held
  EXPECT_TRUE(std::isnan(ondrel::gammaq(0.0, 1.0)));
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
      s += format(" %10.5f", m[i - 1][j - 1].number);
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
                  e[k].number);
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
        "--datasets=2", "--test", "-B10", "-N3", "-S40", "-F50"},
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
  ASSERT_EQ(j.kind, Json::Object);
  EXPECT_TRUE(j["complete"].boolean);
  EXPECT_EQ(j["program"].text, "ondrel");
  EXPECT_EQ(j["version"].text, "3.7a");
  const Json& set = j["settings"];
  EXPECT_EQ(set["chains"].number, a.chains);
  EXPECT_EQ(set["burnin"].number, a.burnin);
  EXPECT_EQ(set["test"].boolean, a.passes == 2);
  EXPECT_EQ(j["files"]["outfile"].text, "outfile");
  std::string seedarg;
  for (const std::string& s : a.args)
    if (s.rfind("--seed=", 0) == 0) seedarg = s.substr(7);
  EXPECT_EQ(j["seed"].number, std::atof(seedarg.c_str()));

  const Json& cases = j["cases"];
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(a.cases));
  std::vector<std::string> report, progress;
  const char* passnames[] = {"unconstrained", "constrained"};
  for (std::size_t k = 0; k < cases.size(); k++) {
    const Json& c = cases[k];
    EXPECT_EQ(c["case"].number, k + 1);
    EXPECT_EQ(c["dataset"].number, a.datasettree[k].first);
    EXPECT_EQ(c["tree"].number, a.datasettree[k].second);
    EXPECT_EQ(c.has("constrained"), a.passes == 2);
    for (long pass = 0; pass < a.passes; pass++) {
      const Json& p = c[passnames[pass]];
      EXPECT_TRUE(p["finite"].boolean);
      report.push_back(reportmatrix(p["covariance"]));
      report.push_back(reportmatrix(p["transform_to_characters"]));
      report.push_back(eigentable(p["eigenvalues"]));
      report.push_back(reportmatrix(p["transform_to_variables"]));
      // The correlations are the covariances scaled by their variances.
      const Json& cov = p["covariance"];
      const Json& cor = p["correlation"];
      for (std::size_t i = 0; i < cov.size(); i++)
        for (std::size_t m = 0; m < cov.size(); m++)
          EXPECT_NEAR(cor[i][m].number * std::sqrt(cov[i][i].number * cov[m][m].number),
                      cov[i][m].number, 1e-14);
      // Eigenvalues largest first.
      for (std::size_t e = 1; e < p["eigenvalues"].size(); e++)
        EXPECT_GE(p["eigenvalues"][e - 1].number, p["eigenvalues"][e].number);
      ASSERT_EQ(p["chains"].size(), static_cast<std::size_t>(a.chains));
      for (std::size_t ch = 0; ch < p["chains"].size(); ch++) {
        const Json& chain = p["chains"][ch];
        progress.push_back(format("  %5.4f ", chain["acceptance_rate"].number) +
                           format("        %f\n", chain["norm"].number));
      }
    }
    if (a.passes == 2) {
      const Json& t = c["test"];
      EXPECT_TRUE(t["finite"].boolean);
      char line[160];
      std::snprintf(line, sizeof line,
                    "   2 times log Likelihood Ratio = %lf,  df = %ld\n\n",
                    t["statistic"].number, static_cast<long>(t["df"].number));
      report.push_back(line);
      EXPECT_EQ(t["p_value"].number,
                ondrel::chisquarep(t["statistic"].number,
                                   static_cast<long>(t["df"].number)));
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
  long n = static_cast<long>(cases[0]["unconstrained"]["covariance"].size());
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
      const Json& p = cases[k][passnames[pass]];
      double state = a.burnin;
      for (long ch = 0; ch < a.chains; ch++, row++) {
        const auto& cells = rows[row];
        ASSERT_EQ(cells.size(), head.size());
        const Json& chain = p["chains"][ch];
        state += chain["steps"].number;
        EXPECT_EQ(cell(cells[0]), state);
        EXPECT_EQ(chain["state"].number, state);
        EXPECT_EQ(cell(cells[1]), k + 1);
        EXPECT_EQ(cell(cells[2]), pass + 1);
        EXPECT_EQ(cell(cells[3]), ch + 1);
        EXPECT_EQ(cell(cells[head.size() - 2]), chain["acceptance_rate"].number);
        EXPECT_EQ(cell(cells[head.size() - 1]), chain["norm"].number);
        if (ch + 1 < a.chains) continue;
        std::size_t col = 4;
        for (long i = 0; i < n; i++)
          for (long m = 0; m <= i; m++, col++)
            EXPECT_EQ(cell(cells[col]), p["covariance"][i][m].number)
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
  const Json& c = j["cases"][0];
  EXPECT_FALSE(c["unconstrained"]["finite"].boolean);
  EXPECT_EQ(c["unconstrained"]["covariance"][0][0].kind, Json::Null);
  EXPECT_FALSE(c["unconstrained"]["chains"][0]["finite"].boolean);
  EXPECT_EQ(c["test"]["statistic"].kind, Json::Null);
  EXPECT_EQ(c["test"]["p_value"].kind, Json::Null);
  EXPECT_FALSE(c["test"]["finite"].boolean);
  EXPECT_EQ(c["test"]["df"].number, 2);
  auto rows = tsv(r.file("t.tsv"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1][4], "NaN");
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
  EXPECT_FALSE(j["complete"].boolean);
  EXPECT_EQ(j["cases"].size(), 1u);
}

}  // namespace
