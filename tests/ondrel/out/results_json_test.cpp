// The results document from the engine's records: its members in order, a
// text that reads back to the document, numbers that read back to the same
// doubles, what is not finite as null with its flag, strings that stay valid
// UTF-8.
#include "ondrel/out/results_json.h"

#include "ondrel/math/chisquare.h"

#include "vornix/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using ondrel::ChainRecord;
using ondrel::Matrix;
using ondrel::PassResult;
using ondrel::TestResult;
using ondrel::results::document;
using ondrel::results::header;
using Json = nlohmann::ordered_json;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

header someheader() {
  header h;
  h.version = "9.9";
  h.settings.discrete = true;
  h.settings.burnin = 10;
  h.settings.chains = 2;
  h.settings.steps = 30;
  h.settings.final_steps = 40;
  h.settings.proposal = 0.1;
  h.settings.schedule = "one";
  h.settings.trees = 1;
  h.settings.datasets = 1;
  h.settings.terminal = "none";
  h.seed = 4711;
  // The third entry is the weights file; left empty, it must appear in the document as null and
  // not be dropped.
  h.files = {"infile", "intree", std::nullopt, "outfile"};
  return h;
}

// A pass of n characters with the identity as every matrix and two chains.
PassResult somepass(long n) {
  PassResult p;
  p.covariance = Matrix(n);
  p.covariance.set_identity();
  // The identity is its own transform and eigenvector matrix, and its eigenvalues are all 1, so
  // the parts of the pass agree and everything in it is finite.
  p.transform = p.eigenvectors = p.covariance;
  p.variances.assign(static_cast<std::size_t>(n), 1.0);
  // After the flag the values come out as chain, steps, state, acceptance_rate and norm. The
  // members test reads the second record back, so a change here must be made there too.
  p.chains = {ChainRecord{false, 1, 30, 40, 0.25, 0.5},
              ChainRecord{false, 2, 40, 80, 0.3, 0.125}};
  return p;
}

TestResult sometest(std::vector<long> set1, std::vector<long> set2, double statistic,
                    long df) {
  TestResult t;
  t.set1 = std::move(set1);
  t.set2 = std::move(set2);
  t.statistic = statistic;
  t.df = df;
  // Taken from the same statistic and df, so a test built with a bad statistic carries whatever
  // p-value follows from it.
  t.p_value = ondrel::chisquarep(statistic, df);
  return t;
}

// Keeps what addcase needs for one case together, so a test can alter either part before adding
// it.
struct caserecord {
  ondrel::CaseInfo info;
  ondrel::CaseResult result;
};

// Only the unconstrained pass is filled in. The constrained pass and the test stay unset, and a
// case made this way has neither member in the document.
caserecord somecase(long kth, long n) {
  caserecord c;
  c.info.number = kth;
  c.info.dataset = kth;
  c.info.tree = 1;
  c.info.species = 5;
  c.info.chars1 = 0;
  c.info.chars2 = n;
  c.result.unconstrained = somepass(n);
  return c;
}

void add(document& d, const caserecord& c) { d.addcase(c.info, c.result); }

// The text of the document, parsed; a text that is not JSON fails the test.
Json reparse(const document& d) {
  try {
    return Json::parse(d.text());
  } catch (const Json::exception& e) {
    // Records the failure without leaving the function, which has to return a value. The null
    // returned then makes a later at() throw, so the calling test ends there.
    ADD_FAILURE() << e.what() << "\n" << d.text();
    return Json();
  }
}

std::vector<std::string> keys(const Json& j) {
  // An ordered_json iterates in the order of insertion, so comparing this list checks the order of
  // members and not just their presence.
  std::vector<std::string> v;
  for (auto it = j.begin(); it != j.end(); ++it) v.push_back(it.key());
  return v;
}

TEST(ResultsDocument, MembersInOrderAndTextReadsBack) {
  document d(someheader());
  // The document must already be valid JSON before the first case, with an empty list of cases and
  // complete set to false.
  EXPECT_EQ(reparse(d), d.value());
  EXPECT_EQ(keys(d.value()), (std::vector<std::string>{"program", "version", "settings",
                                                       "seed", "stream", "files",
                                                       "cases", "complete"}));
  EXPECT_EQ(d.value().at("stream"), Json::parse(R"({"kind": "single"})"));
  EXPECT_TRUE(d.value().at("files").at("weights").is_null());
  EXPECT_FALSE(d.value().at("complete").get<bool>());
  EXPECT_TRUE(d.value().at("cases").empty());

  caserecord tested = somecase(2, 3);
  tested.result.constrained = somepass(3);
  tested.result.test = sometest({1, 2}, {3}, 4.5, 2);
  tested.result.test->mc_error = 0.25;
  tested.result.test->sampled = true;
  tested.result.test->warnings = {"WARNING: w"};
  add(d, somecase(1, 2));
  add(d, tested);
  d.markcomplete();
  Json j = reparse(d);
  EXPECT_EQ(j, d.value());
  EXPECT_TRUE(j.at("complete").get<bool>());
  // The flag stays the last member although the cases were added after the document was made.
  EXPECT_EQ(keys(j).back(), "complete");
  const Json& cases = j.at("cases");
  ASSERT_EQ(cases.size(), 2u);
  // Without a constrained pass or a test the members are left out, not written as null.
  EXPECT_EQ(keys(cases[0]),
            (std::vector<std::string>{"case", "dataset", "tree", "species",
                                      "continuous_characters", "discrete_characters",
                                      "unconstrained"}));
  EXPECT_EQ(keys(cases[1]).back(), "test");
  EXPECT_EQ(keys(cases[0].at("unconstrained")),
            (std::vector<std::string>{"finite", "covariance", "correlation",
                                      "transform_to_characters", "eigenvalues",
                                      "transform_to_variables", "converged", "distance",
                                      "rate", "chains", "warnings"}));
  EXPECT_EQ(cases[0].at("unconstrained").at("chains")[1],
            Json::parse(R"({"chain": 2, "steps": 40, "state": 80,
                            "acceptance_rate": 0.3, "norm": 0.125, "finite": true})"));
  // With 2 degrees of freedom the chi-square tail is exp(-x / 2), here exp(-2.25) = 0.105399.
  EXPECT_EQ(cases[1].at("test"),
            Json::parse(R"({"set1": [1, 2], "set2": [3], "statistic": 4.5,
                            "mc_standard_error": 0.25, "sampled": true, "df": 2,
                            "p_value": 0.10539922456186433, "p_value_used": "chi-square",
                            "warnings": ["WARNING: w"],
                            "finite": true})"));
}

// Every double reads back bit for bit, as a real number even when its value
// is whole, the sign of zero included.
TEST(ResultsDocument, NumbersReadBackExactly) {
  // Chosen for what a writer can lose: the sign of zero, the fraction mark of whole numbers, the
  // ends of the range, and last digits. 2.9999999999999996 is the double just below 3 and would
  // become 3 with 15 digits.
  const double values[] = {0.1,
                           1.0 / 3.0,
                           -0.0,
                           1.0,
                           -2.0,
                           123456789012345678.0,
                           1e21,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           -1.5e-300,
                           0.81000000000000005,
                           2.9999999999999996};
  document d(someheader());
  caserecord c = somecase(1, 1);
  // The two chains of somepass have to go, so that chain k of the document holds values[k].
  c.result.unconstrained.chains.clear();
  for (double v : values)
    c.result.unconstrained.chains.push_back(ChainRecord{false, 1, 1, 1, v, -v});
  add(d, c);
  Json j = reparse(d);
  const Json& chains = j.at("cases")[0].at("unconstrained").at("chains");
  ASSERT_EQ(chains.size(), std::size(values));
  for (std::size_t k = 0; k < std::size(values); k++) {
    for (const char* member : {"acceptance_rate", "norm"}) {
      const Json& n = chains[k].at(member);
      // A 1.0 written as 1 would read back as an integer, equal in value but of another type.
      ASSERT_TRUE(n.is_number_float()) << values[k] << " " << n.dump();
      // Each value was stored as the acceptance rate and, negated, as the norm, so both signs of
      // it are tested; the first letter tells which one this is.
      double want = member[0] == 'a' ? values[k] : -values[k];
      double got = n.get<double>();
      // Compares the bits because == takes 0.0 and -0.0 for equal.
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
          << "wrote " << n.dump() << " for " << want;
    }
  }
}

// A number that is not finite is null, and the flag of what holds it (the
// chain, the pass, the test) is false; its neighbours keep theirs.
TEST(ResultsDocument, NotFiniteIsNullWithItsFlag) {
  // The function spoils one number of a good case, and the three flags say what must still count
  // as finite afterwards.
  struct where {
    const char* name;
    void (*spoil)(caserecord&, double);
    bool passfinite, chain1finite, testfinite;
  };
  // The flags show how far a bad number reaches: a bad norm marks its chain and also the pass that
  // holds it, a bad matrix entry or eigenvalue marks the pass but not its chains, and a bad
  // statistic marks the test alone.
  const where table[] = {
      {"covariance", [](caserecord& c, double v) { c.result.unconstrained.covariance[0][1] = v; },
       false, true, true},
      {"variance", [](caserecord& c, double v) { c.result.unconstrained.covariance[0][0] = v; },
       false, true, true},
      {"eigenvalue", [](caserecord& c, double v) { c.result.unconstrained.variances[1] = v; },
       false, true, true},
      {"norm", [](caserecord& c, double v) { c.result.unconstrained.chains[0].norm = v; },
       false, false, true},
      {"statistic", [](caserecord& c, double v) { c.result.test = sometest({1}, {2}, v, 1); },
       true, true, false},
  };
  for (const where& w : table)
    for (double bad : {nan, inf, -inf}) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(bad));
      caserecord c = somecase(1, 2);
      // Gives every row a finite test to start from; the statistic row replaces it as a whole.
      c.result.test = sometest({1}, {2}, 1.0, 1);
      w.spoil(c, bad);
      document d(someheader());
      add(d, c);
      Json j = reparse(d);
      const Json& p = j.at("cases")[0].at("unconstrained");
      EXPECT_EQ(p.at("finite").get<bool>(), w.passfinite);
      EXPECT_EQ(p.at("chains")[0].at("finite").get<bool>(), w.chain1finite);
      // No row touches the second chain, so its flag must hold even when the first chain's falls.
      EXPECT_TRUE(p.at("chains")[1].at("finite").get<bool>());
      const Json& t = j.at("cases")[0].at("test");
      EXPECT_EQ(t.at("finite").get<bool>(), w.testfinite);
      EXPECT_EQ(t.at("statistic").is_null(), !w.testfinite);
      // The p-value goes to null together with the statistic, for the infinities as well as for
      // not-a-number.
      EXPECT_EQ(t.at("p_value").is_null(), !w.testfinite);
      EXPECT_EQ(d.text().find("NaN"), std::string::npos);
    }
  // The spoilt covariance shows as null where it stands.
  caserecord c = somecase(1, 2);
  c.result.unconstrained.covariance[0][1] = nan;
  document d(someheader());
  add(d, c);
  const Json j = reparse(d);
  const Json& cov = j.at("cases")[0].at("unconstrained").at("covariance");
  EXPECT_TRUE(cov[0][1].is_null());
  EXPECT_EQ(cov[0][0].get<double>(), 1.0);
}

// Strings keep valid UTF-8 and control characters; bytes that are not UTF-8
// become U+FFFD, so the document always reads back.
TEST(ResultsDocument, StringsStayValidUtf8) {
  // The three bytes of U+FFFD in UTF-8.
  const std::string bad = "\xef\xbf\xbd";
  // One replacement stands for a sequence cut short, so e2 82 at the end gives one. The surrogate
  // ed a0 80 gives three, since a0 may not follow ed and each byte is then bad by itself. The
  // literal with ff is split because the b would otherwise be read as a hex digit.
  const struct {
    std::string name, read;
  } table[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xc3\xa9 \xce\xb1\xce\xb2 \xf0\x9f\x90\x9f", "caf\xc3\xa9 \xce\xb1\xce\xb2 \xf0\x9f\x90\x9f"},
      {"tab\there \"quoted\" back\\slash\n", "tab\there \"quoted\" back\\slash\n"},
      {"a\xff" "b", "a" + bad + "b"},
      {"cut\xc3", "cut" + bad},
      {"cut\xe2\x82", "cut" + bad},
      {"surrogate\xed\xa0\x80", "surrogate" + bad + bad + bad},
  };
  for (const auto& t : table) {
    header h = someheader();
    // One name goes through both a plain member and an optional one, which must treat its bytes
    // alike.
    h.files.infile = t.name;
    h.files.weights = t.name;
    document d(h);
    Json j = reparse(d);
    EXPECT_EQ(j.at("files").at("infile").get<std::string>(), t.read) << t.name;
    EXPECT_EQ(j.at("files").at("weights").get<std::string>(), t.read) << t.name;
  }
}

}  // namespace

// A run with a stream per case says how case k's words are made, and the
// words made that way are those case k draws.
TEST(ResultsDocument, PerCaseStreamRecordsItsDerivation) {
  header h = someheader();
  h.stream = ondrel::results::streamkind::per_case;
  const Json stream = reparse(document(h)).at("stream");
  EXPECT_EQ(stream.at("kind"), "per_case");
  EXPECT_EQ(stream.at("generator"), "philox4x32-10");
  // The text is compared word for word, and the loops below carry out the same formula, so a
  // change to the generator has to change both.
  EXPECT_EQ(stream.at("derivation"),
            "case k: word p is x[2 (p % 2)] + 2^32 x[2 (p % 2) + 1] of x = "
            "philox4x32-10(counter {b % 2^32, b / 2^32, k % 2^32, k / 2^32}, "
            "key {seed % 2^32, seed / 2^32}) with b = p / 2");
  const std::uint64_t two32 = std::uint64_t(1) << 32;
  // The large values give the upper halves something to show: 3 * 2^32 + 5 becomes the key {5, 3},
  // and case 7 * 2^32 + 2 ends the counter with 2, 7. With small numbers alone a lost upper half
  // would go unseen.
  for (std::uint64_t seed : {std::uint64_t(4711), 3 * two32 + 5})
    for (std::uint64_t k : {std::uint64_t(1), std::uint64_t(1000), 7 * two32 + 2}) {
      vornix::Stream s = vornix::case_stream(seed, k);
      // The stream is read in sequence, so p must start at 0 and skip nothing. A block of four
      // 32-bit values yields two words: p = 5 is the second word of block 2, made of x[2] and
      // x[3].
      for (std::uint64_t p = 0; p < 11; p++) {
        const std::uint64_t b = p / 2;
        const vornix::philox::Counter x = vornix::philox::philox4x32_10(
            {{std::uint32_t(b % two32), std::uint32_t(b / two32), std::uint32_t(k % two32),
              std::uint32_t(k / two32)}},
            {{std::uint32_t(seed % two32), std::uint32_t(seed / two32)}});
        EXPECT_EQ(s.next_u64(), x[2 * (p % 2)] + two32 * x[2 * (p % 2) + 1])
            << "case " << k << ", word " << p;
      }
    }
}

namespace {

// The seal is the last member of a text that stays valid JSON, and it
// breaks with any byte of the text before it changed.
TEST(ResultsDocument, TheSealBreaksWithAnyByteChanged) {
  using ondrel::results::Seal;
  ondrel::results::header h;
  h.version = "3.7a";
  ondrel::results::document doc(h);
  // Puts a digit into the text whose change leaves valid JSON, so only the seal can reveal it.
  doc.setmember("resume", nlohmann::ordered_json{{"cases_done", 3}});
  const std::string text = ondrel::results::sealed(doc.text());
  const nlohmann::ordered_json back = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(back["resume"]["cases_done"], 3);
  EXPECT_TRUE(back["integrity"].is_string());
  EXPECT_EQ(ondrel::results::seal_of(text), Seal::intact);
  // A text that was never sealed is told apart from one whose seal no longer fits.
  EXPECT_EQ(ondrel::results::seal_of(doc.text()), Seal::absent);
  // Damage stops short of the seal's own member, which stays readable, so the answer must be
  // broken and not absent.
  const std::size_t sealed_at = text.rfind(",\n  \"integrity\"");
  for (std::size_t at = 0; at < sealed_at; at++) {
    std::string damaged = text;
    // The byte must really change: where the text already has a 3, as in the version, writing 3
    // would leave the seal intact.
    damaged[at] = damaged[at] == '3' ? '2' : '3';
    EXPECT_EQ(ondrel::results::seal_of(damaged), Seal::broken) << at;
  }
}

}  // namespace
