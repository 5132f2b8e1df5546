// The results file: a JSON document of the settings, the seed, the files,
// and for every case its estimates, the chains' acceptance rates and norms,
// and the test with its p-value; "complete" turns true at the end of the run.
//
// The document is built case by case from the engine's records (their
// fields as result.h lists them, and what follows from them); its text is meant
// to be written whole each time it changes, replacing the last (see
// vornix::atomic_replace), so that the file is valid JSON at every moment and
// is never rewritten where it lies.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/engine/result.h"

namespace ondrel {
namespace results {

// The settings of the run, under the names of the document.
struct settings {
  bool discrete = false, continuous = false;
  long burnin = 0, chains = 0, steps = 0, final_steps = 0;
  double proposal = 0.0;
  bool test = false;
  std::string schedule;  // as the option --schedule spells it
  long trees = 0, datasets = 0;
  bool print_data = false, progress = false;
  std::string terminal;  // as the option --terminal spells it
  long bootstrap = 0;    // replicates of the bootstrap; 0 (not written): none
  long calibration = 0;  // replicates of the test's calibration (written
                         // with the test only)
  long burnin_trees = 0;  // trees of the tree file passed over; 0 not written
  bool prune = false;     // written only when true
};

struct filenames {
  std::string infile, intree;
  std::optional<std::string> weights;  // only when the test is made
  std::string outfile;
};

// Which random numbers the run drew, so that it can be repeated: the one
// stream that runs on from case to case (a run without --threads), or a
// stream of its own for every case, derived from the seed and the case's
// number (vornix::case_stream), the same whatever the threads or processes.
enum class streamkind { single, per_case };

struct header {
  std::string version;
  results::settings settings;
  long long seed = 0;  // the seed the run started from
  streamkind stream = streamkind::single;
  filenames files;
};

// The "stream" member of the document: {"kind": "single"}, or for a stream
// per case its kind, generator and how case k's words are made.
nlohmann::ordered_json streamjson(streamkind kind);

// The document of a run.  Numbers that are not finite are null, and the
// "finite" flag of the pass, chain or test that holds them is false.
class document {
 public:
  explicit document(const header& h);
  void addcase(const CaseInfo& info, const CaseResult& result);
  // A case as an earlier run laid it down (read back from its file).
  void addcase(const nlohmann::ordered_json& c);
  void markcomplete();
  // Sets a member after those of the header (one added anew goes last).
  void setmember(const std::string& key, const nlohmann::ordered_json& v);
  // The names of the characters, as a member "names" after "files".
  void setnames(const std::vector<std::string>& names);
  const nlohmann::ordered_json& value() const { return doc_; }
  // The text of the file: objects and arrays of a few plain values on one
  // line each (matrices a row to a line), the rest a member to a line;
  // bytes of strings that are not valid UTF-8 become U+FFFD.
  std::string text() const;

 private:
  nlohmann::ordered_json doc_;
  // The cases as laid out in the text, kept from case to case: the file is
  // written whole after every case, and laying out all cases each time would
  // cost time in proportion to the cases done so far.
  std::string cases_;
};

// The text of a results file sealed by the checksum (64-bit FNV-1a) of all
// it holds, as its last member "integrity"; a run that goes on from the
// file trusts it only while the seal is intact.  `text` is the text of an
// object, as text() makes it.
std::string sealed(const std::string& text);
enum class Seal { intact, absent, broken };
Seal seal_of(const std::string& text);

}  // namespace results
}  // namespace ondrel
