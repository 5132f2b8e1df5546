// Runs that go on where a stopped run left off.  A run that may be resumed
// records in its results file, after every case, a checkpoint: the cases
// done, the lengths of the report, the trace and the table at that moment
// with a checksum of those bytes, the state of the run's one random number
// stream (serial runs; with threads every case's stream derives from the
// seed and the case's number, so the count of cases done is enough), and
// what must be the same for a run to go on from it (how the cases draw
// their numbers, the options that change the outputs, a checksum of every
// input).  The results file is sealed by a checksum of all it holds
// (results::sealed), so that a checkpoint changed since is never trusted.
// Together with the settings, the seed and the file names of the results
// file's header, that makes a run that goes on from the checkpoint end with
// the outputs of one never stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ondrel/engine/fields.h"
#include "vornix/checksum.h"

namespace ondrel {

struct Checkpoint {
  long done = 0;  // cases finished, every output of them on disk
  // The length of the report, the trace and the table at that moment, and
  // the checksum of those bytes ("": not known, for an output that cannot
  // be read back).
  long long report_bytes = 0, trace_bytes = 0, table_bytes = 0;
  std::string report_sum, trace_sum, table_sum;
  // The state of the single stream after the cases done; none when every
  // case has a stream of its own.
  std::optional<std::uint32_t> generator;
  // With pictures and the single stream: its state at the start of every
  // case done, so that a case whose pictures went missing can be run again.
  std::vector<std::uint32_t> case_generators;
};

template <class F, class S>
if_is<S, Checkpoint> fields(F& f, S& s) {
  f("cases_done", s.done);
  f("report_bytes", s.report_bytes);
  f("report_checksum", s.report_sum);
  f("trace_bytes", s.trace_bytes);
  f("trace_checksum", s.trace_sum);
  f("table_bytes", s.table_bytes);
  f("table_checksum", s.table_sum);
  f("generator", s.generator);  // null: none
  f.when(!s.case_generators.empty(), "case_generators", s.case_generators);
}

// What an output holds so far, as a checkpoint records it: its length and
// the checksum of its bytes, carried on as it grows.
struct OutputSum {
  long long bytes = 0;
  std::optional<vornix::Fnv1a> sum = vornix::Fnv1a();  // none: not known
  void extend(const std::string& text);
  // Over what the file open on `fd` holds beyond `bytes`; an output that
  // cannot be read back (a device, a pipe) has no checksum from then on.
  void extend(int fd);
  std::string hex() const { return sum ? sum->hex() : std::string(); }
};

// What must match for a run to go on from another's checkpoint, besides the
// header of the results file.
struct ResumeKey {
  bool case_streams = false;  // every case draws from a stream of its own
  // The run draws from the splittable streams (for every case, or for its
  // tests, fits or replicates): their generator is recorded, so that a run
  // stopped by a program that made them otherwise is not continued.
  bool splittable = false;
  long lrt_nodes = 0, lrt_sweeps = 0;
  // Replicates of the test's calibration; recorded only when the run tests
  // and calibrates, so that a checkpoint of a run without it reads as before.
  long calibration = 0;
  // The trace file, the table and the plots folder ("": none).
  std::string trace, table, plots;
  bool relaxed_names = false;  // how the data file's names were read
  bool prune = false;          // tree and data cut to the species they share
  long burnin_trees = 0;       // trees of the tree file passed over
  // How the passes estimate: the converged fits (with their tolerance and
  // budget of sweeps) and standard errors.  Recorded only when one is on,
  // so that a checkpoint of a run with neither reads as before.
  bool converge = false;
  double tolerance = 0.0;
  long max_sweeps = 0;
  bool errors = false;
  // The maximum-likelihood fit after the fixed chains; recorded only when
  // on, so that a checkpoint of a run without it reads as before.
  bool maximum = false;
  // Checksums of the inputs ("": not read by the run).
  std::string infile, intree, weights, names;
};

// The "resume" member of the results file.
nlohmann::ordered_json checkpoint_json(const Checkpoint& at,
                                       const ResumeKey& key);

// A checksum of a file's bytes (64-bit FNV-1a, as 16 hexadecimal digits);
// vornix::InputError when it cannot be read.
std::string file_checksum(const std::string& path);

// A run as its results file records it.
struct RecordedRun {
  nlohmann::ordered_json doc;  // the whole file
  Checkpoint at;
  bool complete = false;
};

// Reads the results file `path` of a run to go on from; vornix::InputError
// saying why when it is not the results file of a run that can be resumed
// (naming the member, when one of those read is of the wrong type: the
// program, whether it is complete, the checkpoint and the cases done).
RecordedRun read_recorded_run(const std::string& path);

// Why this run cannot go on from the recorded one ("" when it can):
// `header` is the results document of this run with no case yet.  The
// message names the first member that differs, with both values.
std::string resume_mismatch(const RecordedRun& run,
                            const nlohmann::ordered_json& header,
                            const ResumeKey& key);

// What a refusal adds when only a fresh start is left.
inline constexpr const char* kStartAfresh =
    "\n       (--replace without --resume starts the run afresh)";

// The refusal of a resume from the results file `results`, for the reason
// `why` (one of those above).
std::string resume_refusal(const std::string& results, const std::string& why);

// Why the file `path` cannot be cut back to `bytes` ("" when it can: it
// exists and holds at least that many).
std::string short_output(const std::string& path, long long bytes,
                         const char* what);

// Removes what a run killed while it replaced a file whole leaves behind:
// the hidden copies ".NAME.XXXXXX" in `folder` of the files whose NAME
// `ours` accepts.
void remove_unfinished_copies(const std::string& folder,
                              const std::function<bool(const std::string&)>& ours);

}  // namespace ondrel
