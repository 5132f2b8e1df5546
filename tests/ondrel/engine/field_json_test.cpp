// Every record's fields go through its field list and come back: in the
// full JSON form and in the messages between processes, every field of a
// record whose every field differs from its default comes back equal.
// Reading the results file's form checks every member's type and names the
// first that is wrong.
#include "ondrel/engine/field_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ondrel/engine/recorder.h"
#include "ondrel/engine/result.h"
#include "support/records.h"

namespace {

using namespace ondrel;
using json = nlohmann::ordered_json;
using records::expect_same;
using records::filled;

template <class T>
void expect_full_json_round_trip(const char* name) {
  SCOPED_TRACE(name);
  T in = filled<T>();
  const json j = write_json(in, FieldForm::full);
  T out = T();
  read_json(j, out, FieldForm::full, "");
  expect_same(name, in, out);
}

TEST(FieldJson, EveryFieldComesBackFromTheFullForm) {
  expect_full_json_round_trip<ChainRecord>("ChainRecord");
  expect_full_json_round_trip<PassConvergence>("PassConvergence");
  expect_full_json_round_trip<EntryError>("EntryError");
  expect_full_json_round_trip<BootEntry>("BootEntry");
  expect_full_json_round_trip<PassBootstrap>("PassBootstrap");
  expect_full_json_round_trip<TestBootstrap>("TestBootstrap");
  expect_full_json_round_trip<TestCalibration>("TestCalibration");
  expect_full_json_round_trip<PassResult>("PassResult");
  expect_full_json_round_trip<TestResult>("TestResult");
  expect_full_json_round_trip<PassMaximum>("PassMaximum");
  expect_full_json_round_trip<CaseInfo>("CaseInfo");
  expect_full_json_round_trip<CaseResult>("CaseResult");
}

// What a recording tells its observers, kept whole.
struct Told : EngineObserver {
  std::vector<std::pair<bool, long>> passes_started;
  std::vector<std::tuple<long, long, bool>> chains_started;
  std::vector<double> sampled;
  std::vector<ChainRecord> chains;
  std::vector<Matrix> estimates;
  std::vector<PassResult> passes;
  std::vector<TestResult> tests;
  std::vector<PassMaximum> maxima;
  void pass_started(bool c, long burnin) override { passes_started.emplace_back(c, burnin); }
  void chain_started(long chain, long sweeps, bool last) override {
    chains_started.emplace_back(chain, sweeps, last);
  }
  void chain_sampled(double a) override { sampled.push_back(a); }
  void chain_finished(const ChainRecord& rec) override {
    chains.push_back(rec);
    chains.back().covariance = nullptr;
    estimates.push_back(*rec.covariance);
  }
  void pass_finished(const PassResult& p) override { passes.push_back(p); }
  void test_finished(const TestResult& t) override { tests.push_back(t); }
  void maximum_finished(const PassMaximum& m) override { maxima.push_back(m); }
};

// Numbers the full form keeps as they are, bit for bit.
void spoil(PassResult& p) {
  p.covariance[0][1] = -std::numeric_limits<double>::quiet_NaN();
  p.covariance[1][0] = -0.0;
  p.convergence.distance = std::numeric_limits<double>::infinity();
}

TEST(FieldJson, EveryFieldComesBackFromAMessageBetweenProcesses) {
  ChainRecord chain = filled<ChainRecord>();
  const Matrix estimate = filled<Matrix>();
  chain.covariance = &estimate;
  PassResult first = filled<PassResult>(), second = filled<PassResult>();
  second.constrained = !first.constrained;
  spoil(second);
  const TestResult test = filled<TestResult>();
  CaseRecorder rec;
  rec.pass_started(true, 17);
  rec.chain_started(3, 1000, true);
  rec.chain_sampled(0.375);
  rec.chain_finished(chain);
  rec.pass_finished(first);
  rec.pass_finished(second);
  rec.test_finished(test);
  const PassMaximum maximum = filled<PassMaximum>();
  rec.maximum_finished(maximum);
  vornix::Packer packer;
  rec.pack(packer);
  vornix::Unpacker unpacker(packer.bytes());
  CaseRecorder back;
  back.unpack(unpacker);
  Told direct, later;
  rec.replay({&direct});
  back.replay({&later});
  EXPECT_EQ(later.passes_started, (std::vector<std::pair<bool, long>>{{true, 17}}));
  EXPECT_EQ(later.chains_started, (std::vector<std::tuple<long, long, bool>>{{3, 1000, true}}));
  EXPECT_EQ(later.sampled, std::vector<double>{0.375});
  expect_same("chains", direct.chains, later.chains);
  expect_same("estimates", direct.estimates, later.estimates);
  expect_same("passes", direct.passes, later.passes);
  expect_same("tests", direct.tests, later.tests);
  expect_same("maxima", direct.maxima, later.maxima);
  ASSERT_EQ(later.maxima.size(), 1u);
  // What the recording told first is what it was told.
  ChainRecord told = chain;
  told.covariance = nullptr;
  std::vector<ChainRecord> chains{told};
  expect_same("recorded", chains, direct.chains);
}

// The file's form: a member that is absent reads as the default, one of
// the wrong type names itself and says what it should be.
TEST(FieldJson, AMemberOfTheWrongTypeIsNamed) {
  const struct {
    const char* json;
    const char* message;
  } rows[] = {
      {R"({"chains": [{"chain": 1.5}]})",
       "the member \"pass.chains[0].chain\" should be a whole number, but it is 1.5"},
      {R"({"chains": {"chain": 1}})",
       "the member \"pass.chains\" should be an array, but it is an object"},
      {R"({"covariance": [[1.0, 2.0]]})",
       "the member \"pass.covariance[0]\" should hold 1 numbers, as many as the matrix has rows"},
      {R"({"covariance": [[true]]})",
       "the member \"pass.covariance[0][0]\" should be a number, but it is true"},
      {R"({"errors": {"entries": [{"i": 0}]}})",
       "the member \"pass.errors.entries[0].i\" should be at least 1"},
      {R"({"errors": {"sweeps": -1, "information_positive_definite": "yes"}})",
       "the member \"pass.errors.information_positive_definite\" should be true or false, but "
       "it is a string"},
      {R"({"bootstrap": [1]})", "the member \"pass.bootstrap\" should be an object, but it is an array"},
      {R"({"sweeps": 2.0})", "the member \"pass.sweeps\" should be a whole number, but it is 2.0"},
      {R"({"chains": [{"state": 18446744073709551615}]})",
       "the member \"pass.chains[0].state\" is out of range: 18446744073709551615"},
      {R"("pass")", "the member \"pass\" should be an object, but it is a string"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.json);
    PassResult p;
    try {
      read_json(json::parse(r.json), p, FieldForm::file, "pass");
      ADD_FAILURE() << "read";
    } catch (const FieldError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
  // Absent members are left as they are; null is a number not finite.
  PassResult p;
  read_json(json::parse(R"({"distance": null, "held_tips": 3})"), p, FieldForm::file, "");
  EXPECT_TRUE(std::isnan(p.convergence.distance));
  EXPECT_EQ(p.held_tips, 0);  // not a member of the file
  EXPECT_EQ(p.covariance.n(), 0);
  // The full form has every member.
  try {
    read_json(json::parse(R"({"chain": 1})"), p.convergence, FieldForm::full, "c");
    ADD_FAILURE() << "read";
  } catch (const FieldError& e) {
    EXPECT_EQ(std::string(e.what()), "the member \"c.known\" is missing");
  }
}

}  // namespace
