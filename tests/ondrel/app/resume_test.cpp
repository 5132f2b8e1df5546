// Checkpoints: what a resumed run compares with the stopped one (the header
// of the results file and the key of the checkpoint; never where the run
// stands), the results files it refuses to go on from, and the checksum.
#include "ondrel/app/resume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <tuple>
#include <string>

#include "ondrel/engine/field_json.h"
#include "ondrel/out/results_json.h"
#include "support/records.h"
#include "vornix/error.h"
#include "vornix/stream.h"

namespace ondrel {
// The structured binding has to name every field of Checkpoint, so a field added to the struct
// stops this from compiling until it is listed here and in the tuple below. The function stands in
// namespace ondrel, where argument-dependent lookup on a Checkpoint finds it.
inline auto members(Checkpoint& s) {
  auto& [done, report_bytes, trace_bytes, table_bytes, report_sum, trace_sum, table_sum,
         generator, case_generators] = s;
  // The tuple holds references: a write through it changes `s` itself.
  return std::tie(done, report_bytes, trace_bytes, table_bytes, report_sum, trace_sum,
                  table_sum, generator, case_generators);
}
}  // namespace ondrel

namespace {

using json = nlohmann::ordered_json;
using ondrel::Checkpoint;
using ondrel::RecordedRun;
using ondrel::ResumeKey;

// The header of the stopped run. The table of differences quotes these values in its messages
// (burnin 100, seed 12345, "intree"), so a change here has to be made there too.
ondrel::results::header header() {
  ondrel::results::header h;
  h.version = "3.7a";
  h.settings.chains = 4;
  h.settings.burnin = 100;
  h.settings.schedule = "trees";
  h.seed = 12345;
  h.files = {"infile", "intree", std::string("weights"), "run.report"};
  return h;
}

// The key of the stopped run. Converge, errors, plots and case_streams are left at their defaults,
// and the table of differences counts on it: that is why "estimation" is absent and "plots" null
// on the file's side of its messages.
ResumeKey key() {
  ResumeKey k;
  k.lrt_nodes = 8;
  k.lrt_sweeps = 1000;
  k.calibration = 100;
  k.trace = "run.trace.tsv";
  k.infile = "00000000000000aa";
  k.intree = "00000000000000bb";
  k.weights = "00000000000000cc";
  return k;
}

// The run as its file records it after `done` cases.
RecordedRun recorded(const ondrel::results::header& h, const ResumeKey& k,
                     long done) {
  // The document goes to text and is parsed again, so the comparison sees what a reader of the
  // file would see. No case is added, whatever `done` says: with 2 done the file holds 0 cases,
  // which the test of refused files uses.
  ondrel::results::document doc(h);
  Checkpoint at;
  at.done = done;
  // The positions are worked out from `done`: 3 cases give 1003 report bytes, 600 trace bytes and
  // generator 80. With 0 cases report_bytes is 1000, the number the damage test searches for.
  at.report_bytes = 1000 + done;
  at.trace_bytes = 200 * done;
  at.generator = 77u + static_cast<unsigned>(done);
  doc.setmember("resume", ondrel::checkpoint_json(at, k));
  RecordedRun run;
  run.doc = json::parse(doc.text());
  run.at = at;
  return run;
}

TEST(Resume, WhereTheRunStandsIsNotCompared) {
  const RecordedRun run = recorded(header(), key(), 3);
  // The recorded run stands at case 3, while the other two arguments say nothing of a position. An
  // empty string means that no difference was found.
  EXPECT_EQ(ondrel::resume_mismatch(
                run, ondrel::results::document(header()).value(), key()),
            "");
}

TEST(Resume, EveryDifferenceIsNamedWithBothValues) {
  struct row {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture. Each changes this
    // run's header or key, leaving the recorded one as it is.
    void (*change)(ondrel::results::header&, ResumeKey&);
    const char* message;
  };
  const row rows[] = {
      {"a setting", [](ondrel::results::header& h, ResumeKey&) { h.settings.burnin = 50; },
       "settings.burnin is 100 in the results file, but 50 in this run"},
      {"the version", [](ondrel::results::header& h, ResumeKey&) { h.version = "3.8"; },
       "version is \"3.7a\" in the results file, but \"3.8\" in this run"},
      {"the seed", [](ondrel::results::header& h, ResumeKey&) { h.seed = 7; },
       "seed is 12345 in the results file, but 7 in this run"},
      {"a file name", [](ondrel::results::header& h, ResumeKey&) { h.files.intree = "other"; },
       "files.intree is \"intree\" in the results file, but \"other\" in this run"},
      {"the test's weights", [](ondrel::results::header& h, ResumeKey&) { h.files.weights.reset(); },
       "files.weights is \"weights\" in the results file, but null in this run"},
      {"an option of the test", [](ondrel::results::header&, ResumeKey& k) { k.lrt_sweeps = 10; },
       "lrt_sweeps is 1000 in the results file, but 10 in this run"},
      {"the test's calibration", [](ondrel::results::header&, ResumeKey& k) { k.calibration = 0; },
       "calibration is 100 in the results file, but absent in this run"},
      {"the converged fits", [](ondrel::results::header&, ResumeKey& k) {
         // The three fields are reported as one "estimation" object, whose "converge" member holds
         // the tolerance 0.01 and not true. With converge off, as in the row on standard errors,
         // both "converge" and "max_sweeps" are null.
         k.converge = true;
         k.tolerance = 0.01;
         k.max_sweeps = 2000000;
       },
       "estimation is absent in the results file, but "
       "{\"converge\":0.01,\"max_sweeps\":2000000,\"errors\":false} in this run"},
      {"standard errors", [](ondrel::results::header&, ResumeKey& k) { k.errors = true; },
       "estimation is absent in the results file, but "
       "{\"converge\":null,\"max_sweeps\":null,\"errors\":true} in this run"},
      {"an output", [](ondrel::results::header&, ResumeKey& k) { k.plots = "pics"; },
       "plots is null in the results file, but \"pics\" in this run"},
      {"an input's bytes", [](ondrel::results::header&, ResumeKey& k) { k.intree = "00000000000000bc"; },
       "the intree \"intree\" is not the one the stopped run read (its checksum differs)"},
      {"the streams", [](ondrel::results::header&, ResumeKey& k) { k.case_streams = true; },
       "the stopped run drew its cases one after another from one stream\n"
       "       (leave --threads out)"},
  };
  const RecordedRun run = recorded(header(), key(), 2);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Header and key are built anew for each row; otherwise the changes would pile up and a
    // message could name the difference of an earlier row.
    ondrel::results::header h = header();
    ResumeKey k = key();
    r.change(h, k);
    EXPECT_EQ(ondrel::resume_mismatch(run, ondrel::results::document(h).value(), k),
              r.message);
  }
}

// A run stopped by a program whose splittable streams came from another
// generator: recorded in the header of a run with a stream per case, or
// missing from the checkpoint of a serial run whose test drew from them.
TEST(Resume, AnotherGeneratorIsRefused) {
  const std::string message =
      std::string("the stopped run drew its random numbers from another generator than\n"
                  "       this version of the program (") +
      vornix::kStreamGenerator + "): run it again from the start";
  ondrel::results::header h = header();
  h.stream = ondrel::results::streamkind::per_case;
  ResumeKey k = key();
  k.case_streams = k.splittable = true;
  RecordedRun run = recorded(h, k, 2);
  // Both sides agree at first, so the refusal below can come only from the generator's name.
  EXPECT_EQ(ondrel::resume_mismatch(run, ondrel::results::document(h).value(), k), "");
  // Only the recorded document is edited; the one built from `h` keeps the name this program
  // writes.
  run.doc["stream"]["generator"] = "philox4x64-10";
  EXPECT_EQ(ondrel::resume_mismatch(run, ondrel::results::document(h).value(), k), message);

  // The two keys differ in `splittable` alone: the checkpoint is written with `before`, and the
  // run that resumes has `now`.
  ResumeKey before = key(), now = key();
  now.splittable = true;
  EXPECT_EQ(ondrel::resume_mismatch(recorded(header(), before, 2),
                                    ondrel::results::document(header()).value(), now),
            message);
}

// Gives each test a directory of its own. Within a test write() uses the same name again, so a
// second call replaces the first file.
class ResumeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ondrel-resume-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code remove_all reports a failed clean-up there instead of throwing out of
    // TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The file as the run writes it: an object's text sealed by its
  // checksum (`seal`), or as it stands.
  std::string write(const std::string& text, bool seal = true) {
    const std::string path = dir_ + "/results.json";
    // With exceptions off, text that is not JSON parses to a discarded value, which is no object.
    // So a cut-off object, "[1, 2]" or "foobar" is written byte for byte even when `seal` is true.
    const json parsed = json::parse(text, nullptr, false);
    const std::string content =
        seal && parsed.is_object() ? ondrel::results::sealed(text) : text;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
  }
  std::string dir_;
};

// Every field of the checkpoint comes back, the state of the stream also
// when there is none.
TEST_F(ResumeFile, AFileOfACheckpointedRunIsReadBack) {
  Checkpoint every = records::filled<Checkpoint>(), nostream = every;
  nostream.generator.reset();
  // The references let the loop bind to the two objects; a list of plain Checkpoints would hold
  // const copies, which `Checkpoint&` cannot bind to.
  for (Checkpoint& at : {std::ref(every), std::ref(nostream)}) {
    ondrel::results::document doc(header());
    // As many cases as the checkpoint claims, because a file that holds fewer than it records is
    // refused.
    for (long k = 0; k < at.done; k++) doc.addcase(ondrel::CaseInfo(), ondrel::CaseResult());
    doc.setmember("resume", ondrel::checkpoint_json(at, key()));
    RecordedRun run = ondrel::read_recorded_run(write(doc.text()));
    records::expect_same("Checkpoint", at, run.at);
    EXPECT_FALSE(run.complete);
  }
}

// A file of one case done, its test's df of the wrong type when `spoilt`.
std::string onecase(bool spoilt) {
  ondrel::results::document doc(header());
  ondrel::CaseResult result;
  // Gives the case a test result, so that there is a "df" to spoil.
  result.test.emplace();
  doc.addcase(ondrel::CaseInfo{}, result);
  Checkpoint at;
  at.done = 1;
  doc.setmember("resume", ondrel::checkpoint_json(at, key()));
  json j = json::parse(doc.text());
  // Spoilt before write() seals the text, so the checksum matches and the refusal is about the
  // type of the member.
  if (spoilt) j["cases"][0]["test"]["df"] = "2";
  return j.dump();
}

TEST_F(ResumeFile, FilesThatCannotBeGoneOnFromAreRefusedSayingWhy) {
  ondrel::results::document plain(header());
  const RecordedRun ahead = recorded(header(), key(), 2);  // no case in it
  // Two copies of a readable document, each with one member spoilt: a count below 0 and a number
  // given as a string.
  json negative = ahead.doc, text = ahead.doc;
  negative["resume"]["trace_bytes"] = -1;
  text["resume"]["cases_done"] = "2";
  const struct {
    std::string text;
    const char* why;
  } rows[] = {
      {"{\"program\": \"ondrel\", \"cases\": [", "it is not a results file of this program"},
      {"{\"program\": \"other\"}\n", "it is not a results file of this program"},
      {"[1, 2]", "it is not a results file of this program (it holds an array, not an object)"},
      {"{\"cases\": []}", "it is not a results file of this program (it has no member \"program\")"},
      {plain.text(), "it holds no checkpoint (the run was made without --prefix or --resume)"},
      {ahead.doc.dump(), "it records 2 cases done but holds only 0"},
      // A member read of the wrong type names itself.
      {"{\"program\": 5}", "the member \"program\" should be a string, but it is 5"},
      {"{\"program\": \"ondrel\", \"complete\": 1}",
       "the member \"complete\" should be true or false, but it is 1"},
      {"{\"cases\": \"x\"}", "the member \"cases\" should be an array, but it is a string"},
      {"{\"program\": \"ondrel\", \"resume\": [0]}",
       "the member \"resume\" should be an object, but it is an array"},
      {text.dump(), "the member \"resume.cases_done\" should be a whole number, but it is a string"},
      {negative.dump(), "the member \"resume.trace_bytes\" should be at least 0"},
      {onecase(true), "the member \"cases[0].test.df\" should be a whole number, but it is a string"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    const std::string path = write(r.text);
    try {
      ondrel::read_recorded_run(path);
      // Reached only when the file was accepted. An exception of another type than InputError is
      // not caught here and fails the test as well.
      ADD_FAILURE() << "not refused";
    } catch (const vornix::InputError& e) {
      EXPECT_EQ(e.text(), ondrel::resume_refusal(path, r.why));
    }
  }
}

// A checkpoint is trusted only from a file whole as its run wrote it:
// sealed, and not changed by a byte since.
TEST_F(ResumeFile, AnUnsealedOrDamagedCheckpointIsRefused) {
  // With 0 cases done the checkpoint agrees with the empty list of cases, so the sealed text is
  // acceptable and each refusal below is due to the seal.
  const std::string text = recorded(header(), key(), 0).doc.dump();
  const std::string seal = ondrel::results::sealed(text);
  std::string lowered = seal;
  const std::string bytes = "\"report_bytes\":1000";
  // The result is still valid JSON with a plausible count, so nothing but the checksum can show
  // the change. The search needs the compact spelling without spaces; if it were not found,
  // replace() would throw.
  lowered.replace(lowered.find(bytes), bytes.size(), "\"report_bytes\":999");
  const char* const unsealed =
      "it has no integrity checksum: it was written by an older version of\n"
      "       the program, or changed since\n"
      "       (--replace without --resume starts the run afresh)";
  // The second row is the sealed content laid out again with an indent of 2: it counts as
  // unsealed, not as damaged.
  const struct {
    std::string text;
    const char* why;
  } rows[] = {
      {text, unsealed},
      {json::parse(seal).dump(2), unsealed},
      {lowered, "it has been changed since the run wrote it (its integrity checksum\n"
                "       does not match)\n"
                "       (--replace without --resume starts the run afresh)"},
  };
  for (const auto& r : rows) {
    // Written as it stands, since sealing here would give the texts a fresh, matching checksum.
    const std::string path = write(r.text, false);
    try {
      ondrel::read_recorded_run(path);
      ADD_FAILURE() << "not refused: " << r.text;
    } catch (const vornix::InputError& e) {
      EXPECT_EQ(e.text(), ondrel::resume_refusal(path, r.why));
    }
  }
  // The counterpart: the same sealed bytes, unchanged, are accepted.
  EXPECT_NO_THROW(ondrel::read_recorded_run(write(seal, false)));
}

TEST_F(ResumeFile, TheCasesDoneAreReadBack) {
  // The same file as the spoilt one but for its "df", which shows that the refusal there comes
  // from that member.
  const RecordedRun run = ondrel::read_recorded_run(write(onecase(false)));
  EXPECT_EQ(run.at.done, 1);
}

TEST_F(ResumeFile, TheChecksumIsTheFnv1aOfTheBytes) {
  // Published values of 64-bit FNV-1a.
  EXPECT_EQ(ondrel::file_checksum(write("")), "cbf29ce484222325");
  // This is no JSON object, so write() adds no seal and the checksum covers exactly the one byte.
  EXPECT_EQ(ondrel::file_checksum(write("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(ondrel::file_checksum(write("foobar")), "85944171f73967e8");
  // A missing file throws, so it cannot pass for an empty one.
  EXPECT_THROW(ondrel::file_checksum(dir_ + "/missing"), vornix::InputError);
}

TEST_F(ResumeFile, AnOutputShorterThanRecordedCannotBeCutBack) {
  // Valid JSON, but a number and not an object: it is written unsealed and is 5 bytes long.
  const std::string path = write("12345");
  // A file of exactly the recorded length will do; one byte more on record, 6 against 5, is
  // already a refusal.
  EXPECT_EQ(ondrel::short_output(path, 5, "report"), "");
  EXPECT_EQ(ondrel::short_output(path, 6, "report"),
            "the report " + path + " holds 5 bytes, fewer than the 6 recorded");
  // A missing output matters only if bytes were recorded for it: 0 gives no complaint, 3 does.
  EXPECT_EQ(ondrel::short_output(dir_ + "/none", 0, "trace"), "");
  EXPECT_EQ(ondrel::short_output(dir_ + "/none", 3, "trace"),
            "the trace " + dir_ + "/none is missing");
}

}  // namespace
