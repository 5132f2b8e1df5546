// The results file, the chain trace and the chi-square p-value of the test.
//
// The results file is rewritten from the end of its list of cases after
// every case, so that it is valid JSON at every moment of the run ("complete"
// turns true at the end); the trace is written and flushed row by row.
#include "ondrel/out/results.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "ondrel/app/options.h"

namespace ondrel {

boolean recording = 0;

namespace {

struct chainrecord {
  long chain;
  long steps;
  long long state;  // sweeps of the pass at the end of the chain, burn-in in
  double rate;
  double norm;
};

// One pass of one case; matrices row by row, chars x chars.
struct passrecord {
  bool reported = false;
  std::vector<double> covariance, transform, eigenvalues, eigenvectors;
  std::vector<chainrecord> chains;
};

struct caserecord {
  long kth = 0;  // 0: no case yet
  long dataset = 0, tree = 0, species = 0, nchars1 = 0, nchars2 = 0;
  passrecord pass[2];  // unconstrained, constrained
  bool tested = false;
  double statistic = 0.0;
  long df = 0;
  std::vector<long> set1, set2;
};

caserecord current;

FILE* resultsfile = nullptr;
FILE* tracefile = nullptr;
long casesdone = 0;
long resultsend = 0;  // where the list of cases ends in the results file
bool traceheader = false;

[[noreturn]] void writeerror(const char* desc, const std::string& name) {
  std::printf("ERROR: could not write the %s \"%s\"\n", desc, name.c_str());
  exxit(-1);
}

FILE* openrecord(const std::string& name, const char* desc) {
  FILE* f = std::fopen(name.c_str(), "w");
  if (f == nullptr) writeerror(desc, name);
  return f;
}

void flushrecord(FILE* f, const char* desc, const std::string& name) {
  if (std::fflush(f) != 0 || std::ferror(f)) writeerror(desc, name);
}

// ---- JSON text -----------------------------------------------------------

// A double, round-trip exact; always with a point or an exponent, so that
// readers take it as a real number (and a negative zero keeps its sign).
// Not finite: null, and *finite is cleared.
void jnumber(std::string& s, double v, bool* finite) {
  if (!std::isfinite(v)) {
    s += "null";
    *finite = false;
    return;
  }
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  s += b;
  bool real = false;
  for (const char* c = b; *c != '\0'; c++)
    if (*c == '.' || *c == 'e') real = true;
  if (!real) s += ".0";
}

void jinteger(std::string& s, long long v) {
  char b[32];
  std::snprintf(b, sizeof b, "%lld", v);
  s += b;
}

void jbool(std::string& s, bool v) { s += v ? "true" : "false"; }

void jstring(std::string& s, const char* text) {
  s += '"';
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
       *c != '\0'; c++) {
    if (*c == '"' || *c == '\\') {
      s += '\\';
      s += static_cast<char>(*c);
    } else if (*c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", *c);
      s += b;
    } else {
      s += static_cast<char>(*c);
    }
  }
  s += '"';
}

void jkey(std::string& s, const char* indent, const char* key) {
  s += indent;
  jstring(s, key);
  s += ": ";
}

void jvector(std::string& s, const double* v, long n, bool* finite) {
  s += '[';
  for (long i = 0; i < n; i++) {
    if (i > 0) s += ", ";
    jnumber(s, v[i], finite);
  }
  s += ']';
}

// A matrix as an array of rows, one row to a line.
void jmatrix(std::string& s, const std::vector<double>& m, long n,
             const char* indent, bool* finite) {
  s += "[\n";
  for (long i = 0; i < n; i++) {
    s += indent;
    s += "  ";
    jvector(s, m.data() + i * n, n, finite);
    s += i + 1 < n ? ",\n" : "\n";
  }
  s += indent;
  s += ']';
}


// The correlation matrix of a covariance matrix.
std::vector<double> correlations(const std::vector<double>& c, long n) {
  std::vector<double> r(c.size());
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++)
      r[i * n + j] = c[i * n + j] / std::sqrt(c[i * n + i] * c[j * n + j]);
  return r;
}

std::string passjson(const passrecord& p, long n) {
  const char* in = "        ";
  bool finite = true;
  std::string s;
  jkey(s, in, "covariance");
  jmatrix(s, p.covariance, n, in, &finite);
  s += ",\n";
  jkey(s, in, "correlation");
  jmatrix(s, correlations(p.covariance, n), n, in, &finite);
  s += ",\n";
  jkey(s, in, "transform_to_characters");
  jmatrix(s, p.transform, n, in, &finite);
  s += ",\n";
  jkey(s, in, "eigenvalues");
  jvector(s, p.eigenvalues.data(), n, &finite);
  s += ",\n";
  jkey(s, in, "transform_to_variables");
  jmatrix(s, p.eigenvectors, n, in, &finite);
  s += ",\n";
  jkey(s, in, "chains");
  s += "[\n";
  for (std::size_t k = 0; k < p.chains.size(); k++) {
    const chainrecord& c = p.chains[k];
    bool chainfinite = true;
    std::string row = "{\"chain\": ";
    jinteger(row, c.chain);
    row += ", \"steps\": ";
    jinteger(row, c.steps);
    row += ", \"state\": ";
    jinteger(row, c.state);
    row += ", \"acceptance_rate\": ";
    jnumber(row, c.rate, &chainfinite);
    row += ", \"norm\": ";
    jnumber(row, c.norm, &chainfinite);
    row += ", \"finite\": ";
    jbool(row, chainfinite);
    row += '}';
    if (!chainfinite) finite = false;
    s += in;
    s += "  ";
    s += row;
    s += k + 1 < p.chains.size() ? ",\n" : "\n";
  }
  s += in;
  s += "]\n";
  std::string head = "{\n";
  jkey(head, in, "finite");
  jbool(head, finite);
  head += ",\n";
  return head + s + "      }";
}

void jlongs(std::string& s, const std::vector<long>& v) {
  s += '[';
  for (std::size_t i = 0; i < v.size(); i++) {
    if (i > 0) s += ", ";
    jinteger(s, v[i]);
  }
  s += ']';
}

std::string casejson(const caserecord& c) {
  const char* in = "      ";
  std::string s = "    {\n";
  jkey(s, in, "case");
  jinteger(s, c.kth);
  s += ",\n";
  jkey(s, in, "dataset");
  jinteger(s, c.dataset);
  s += ",\n";
  jkey(s, in, "tree");
  jinteger(s, c.tree);
  s += ",\n";
  jkey(s, in, "species");
  jinteger(s, c.species);
  s += ",\n";
  jkey(s, in, "continuous_characters");
  jinteger(s, c.nchars1);
  s += ",\n";
  jkey(s, in, "discrete_characters");
  jinteger(s, c.nchars2);
  s += ",\n";
  long n = c.nchars1 + c.nchars2;
  jkey(s, in, "unconstrained");
  s += passjson(c.pass[0], n);
  if (c.pass[1].reported) {
    s += ",\n";
    jkey(s, in, "constrained");
    s += passjson(c.pass[1], n);
  }
  if (c.tested) {
    s += ",\n";
    jkey(s, in, "test");
    bool finite = true;
    std::string t = "{\"set1\": ";
    jlongs(t, c.set1);
    t += ", \"set2\": ";
    jlongs(t, c.set2);
    t += ", \"statistic\": ";
    jnumber(t, c.statistic, &finite);
    t += ", \"df\": ";
    jinteger(t, c.df);
    t += ", \"p_value\": ";
    jnumber(t, chisquarep(c.statistic, c.df), &finite);
    t += ", \"finite\": ";
    jbool(t, finite);
    s += t + "}";
  }
  s += "\n    }";
  return s;
}

// The end of the file after the list of cases.
void writetrailer(bool complete) {
  std::fprintf(resultsfile, "\n  ],\n  \"complete\": %s\n}\n",
               complete ? "true" : "false");
}

void writecase() {
  if (resultsfile != nullptr) {
    std::fseek(resultsfile, resultsend, SEEK_SET);
    std::string s = casesdone > 0 ? ",\n" : "\n";
    s += casejson(current);
    std::fputs(s.c_str(), resultsfile);
    resultsend = std::ftell(resultsfile);
    writetrailer(false);
    flushrecord(resultsfile, "results file", options.results);
  }
  casesdone++;
}

// The seed the run started from: the one given, else the digits the prompt
// filled (before any number has been drawn).
long long startseed() {
  if (options.seed) return *options.seed;
  long long v = 0;
  for (int i = 5; i >= 0; i--) v = v * 64 + seed[i];
  return v;
}

void writeheader() {
  std::string s = "{\n";
  jkey(s, "  ", "program");
  jstring(s, "ondrel");
  s += ",\n";
  jkey(s, "  ", "version");
  jstring(s, VERSION);
  s += ",\n";
  jkey(s, "  ", "settings");
  s += "{\n";
  const char* in = "    ";
  bool finite = true;
  jkey(s, in, "discrete");
  jbool(s, discrete);
  s += ",\n";
  jkey(s, in, "continuous");
  jbool(s, continuous);
  s += ",\n";
  jkey(s, in, "burnin");
  jinteger(s, burnin);
  s += ",\n";
  jkey(s, in, "chains");
  jinteger(s, cycles);
  s += ",\n";
  jkey(s, in, "steps");
  jinteger(s, steps);
  s += ",\n";
  jkey(s, in, "final_steps");
  jinteger(s, fsteps);
  s += ",\n";
  jkey(s, in, "proposal");
  jnumber(s, stepsize, &finite);
  s += ",\n";
  jkey(s, in, "test");
  jbool(s, testing);
  s += ",\n";
  jkey(s, in, "schedule");
  jstring(s, schedulename());
  s += ",\n";
  jkey(s, in, "trees");
  jinteger(s, numtrees);
  s += ",\n";
  jkey(s, in, "datasets");
  jinteger(s, ndatas);
  s += ",\n";
  jkey(s, in, "print_data");
  jbool(s, printdata);
  s += ",\n";
  jkey(s, in, "progress");
  jbool(s, progress);
  s += ",\n";
  jkey(s, in, "terminal");
  jstring(s, terminalname());
  s += "\n  },\n";
  jkey(s, "  ", "seed");
  jinteger(s, startseed());
  s += ",\n";
  jkey(s, "  ", "files");
  s += "{";
  jstring(s, "infile");
  s += ": ";
  jstring(s, infilename);
  s += ", ";
  jstring(s, "intree");
  s += ": ";
  jstring(s, intreename);
  s += ", ";
  jstring(s, "weights");
  s += ": ";
  if (testing)
    jstring(s, weightfilename);
  else
    s += "null";
  s += ", ";
  jstring(s, "outfile");
  s += ": ";
  jstring(s, outfilename);
  s += "},\n";
  jkey(s, "  ", "cases");
  s += "[";
  std::fputs(s.c_str(), resultsfile);
  resultsend = std::ftell(resultsfile);
  writetrailer(false);
  flushrecord(resultsfile, "results file", options.results);
}

// ---- Trace ---------------------------------------------------------------

void tnumber(double v) {
  if (std::isnan(v))
    std::fputs("NaN", tracefile);
  else if (std::isinf(v))
    std::fputs(v > 0 ? "Inf" : "-Inf", tracefile);
  else
    std::fprintf(tracefile, "%.17g", v);
}

void tracerow(const chainrecord& c, int pass, const Matrix& MM) {
  if (!traceheader) {
    std::fputs("state\tcase\tpass\tchain", tracefile);
    for (long i = 1; i <= chars; i++)
      for (long j = 1; j <= i; j++)
        std::fprintf(tracefile, "\tcov_%ld_%ld", i, j);
    std::fputs("\trate\tnorm\n", tracefile);
    traceheader = true;
  }
  std::fprintf(tracefile, "%lld\t%ld\t%d\t%ld", c.state, current.kth, pass, c.chain);
  for (long i = 0; i < chars; i++)
    for (long j = 0; j <= i; j++) {
      std::fputc('\t', tracefile);
      tnumber(MM[i][j]);
    }
  std::fputc('\t', tracefile);
  tnumber(c.rate);
  std::fputc('\t', tracefile);
  tnumber(c.norm);
  std::fputc('\n', tracefile);
  flushrecord(tracefile, "trace file", options.trace);
}

// The record of the running case.
caserecord& thiscase() { return current; }

}  // namespace

void recordstart() {
  if (!options.results.empty()) {
    resultsfile = openrecord(options.results, "results file");
    writeheader();
  }
  if (!options.trace.empty())
    tracefile = openrecord(options.trace, "trace file");
}

void recordcase(const CaseInfo& info) {
  current = caserecord();
  current.kth = info.number;
  current.dataset = info.dataset;
  current.tree = info.tree;
  current.species = info.species;
  current.nchars1 = info.chars1;
  current.nchars2 = info.chars2;
}

void recordchain(const ChainRecord& rec) {
  passrecord& p = thiscase().pass[rec.constrained ? 1 : 0];
  chainrecord c;
  c.chain = rec.chain;
  c.steps = rec.sweeps;
  c.state = rec.state;
  c.rate = rec.acceptance;
  c.norm = rec.norm;
  p.chains.push_back(c);
  if (tracefile != nullptr) tracerow(c, rec.constrained ? 2 : 1, *rec.covariance);
}

void recordpass(const PassResult& pass) {
  passrecord& p = thiscase().pass[pass.constrained ? 1 : 0];
  p.covariance = pass.covariance.values();
  p.transform = pass.transform.values();
  p.eigenvalues = pass.variances;
  p.eigenvectors = pass.eigenvectors.values();
  p.reported = true;
  if (!testing) writecase();
}

void recordtest(const TestResult& test) {
  caserecord& c = thiscase();
  c.tested = true;
  c.statistic = test.statistic;
  c.df = test.df;
  c.set1 = test.set1;
  c.set2 = test.set2;
  writecase();
}

void recordfinish() {
  if (resultsfile != nullptr) {
    std::fseek(resultsfile, resultsend, SEEK_SET);
    writetrailer(true);
    flushrecord(resultsfile, "results file", options.results);
    // The complete trailer is one character shorter than the running one.
    if (ftruncate(fileno(resultsfile), std::ftell(resultsfile)) != 0)
      writeerror("results file", options.results);
    std::fclose(resultsfile);
    resultsfile = nullptr;
  }
  if (tracefile != nullptr) {
    // A run whose cases made no chain still gets the header of its trace.
    if (!traceheader) {
      std::fputs("state\tcase\tpass\tchain\trate\tnorm\n", tracefile);
      flushrecord(tracefile, "trace file", options.trace);
    }
    std::fclose(tracefile);
    tracefile = nullptr;
  }
}

// ---- Chi-square ----------------------------------------------------------

double gammaq(double a, double x) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (std::isnan(a) || std::isnan(x) || !(a > 0.0)) return nan;
  if (x <= 0.0) return 1.0;
  if (std::isinf(x)) return 0.0;
  const double eps = 1e-16;
  const double tiny = 1e-300;
  // Logarithm of the factor x^a e^-x / Γ(a) common to both forms.
  const double lfactor = a * std::log(x) - x - std::lgamma(a);
  if (x < a + 1.0) {
    // P(a, x) = x^a e^-x / Γ(a) · Σ x^n / (a (a+1) ... (a+n)).
    double ap = a;
    double term = 1.0 / a;
    double sum = term;
    for (int n = 0; n < 10000; n++) {
      ap += 1.0;
      term *= x / ap;
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * eps) break;
    }
    double p = sum * std::exp(lfactor);
    return p >= 1.0 ? 0.0 : 1.0 - p;
  }
  // Q(a, x) = x^a e^-x / Γ(a) · 1/(x+1-a- 1·(1-a)/(x+3-a- 2·(2-a)/(x+5-a- ...))),
  // by the modified Lentz method.
  double b = x + 1.0 - a;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 10000; i++) {
    double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < eps) break;
  }
  return std::exp(lfactor) * h;
}

double chisquarep(double statistic, long df) {
  // An infinite statistic comes from unusable estimates (the report warns of
  // it), so it has no p-value either.
  if (df < 1 || !std::isfinite(statistic))
    return std::numeric_limits<double>::quiet_NaN();
  if (statistic <= 0.0) return 1.0;
  return gammaq(0.5 * static_cast<double>(df), 0.5 * statistic);
}

}  // namespace ondrel
