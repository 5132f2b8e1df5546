// Large-file interfaces in a 32-bit build too, for the outputs read back.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "ondrel/app/resume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ondrel/engine/field_json.h"
#include "ondrel/engine/result.h"
#include "ondrel/out/results_json.h"
#include "vornix/checksum.h"
#include "vornix/error.h"
#include "vornix/files.h"
#include "vornix/stream.h"

namespace ondrel {

namespace {

using json = nlohmann::ordered_json;
using vornix::format;

std::string cannot(const std::string& path, const std::string& why);

// The members of the checkpoint that must be the same (the rest says where
// the run stands).
json keyjson(const ResumeKey& k) {
  // A member that one run records and the other leaves out counts as a difference in
  // firstdifference, so an optional member still separates the runs although it is written only
  // when its option is on.
  json key;
  key["streams"] = k.case_streams ? "one per case" : "single";
  if (k.splittable) key["splittable_generator"] = vornix::kStreamGenerator;
  key["lrt_nodes"] = k.lrt_nodes;
  key["lrt_sweeps"] = k.lrt_sweeps;
  if (k.calibration > 0) key["calibration"] = k.calibration;
  // An empty name is stored as null, so two runs without the output compare equal and a mismatch
  // message shows null rather than a pair of empty quotes.
  key["trace"] = k.trace.empty() ? json(nullptr) : json(k.trace);
  key["table"] = k.table.empty() ? json(nullptr) : json(k.table);
  key["plots"] = k.plots.empty() ? json(nullptr) : json(k.plots);
  key["relaxed_names"] = k.relaxed_names;
  // Recorded only when given, so that other checkpoints read as before.
  if (k.prune) key["prune"] = true;
  key["burnin_trees"] = k.burnin_trees;
  if (k.maximum) key["maximum_likelihood"] = true;
  // With errors on but converge off, the tolerance and the budget are written as null, so whatever
  // values those unused fields hold cannot make two equal runs differ.
  if (k.converge || k.errors) {
    json e;
    e["converge"] = k.converge ? json(k.tolerance) : json(nullptr);
    e["max_sweeps"] = k.converge ? json(k.max_sweeps) : json(nullptr);
    e["errors"] = k.errors;
    key["estimation"] = std::move(e);
  }
  // The member names here are looked up again by resume_mismatch, which turns
  // resume.checksums.infile into files.infile to find the file's name. A renamed member would lose
  // the name in that message.
  json sums;
  sums["infile"] = k.infile.empty() ? json(nullptr) : json(k.infile);
  sums["intree"] = k.intree.empty() ? json(nullptr) : json(k.intree);
  sums["weights"] = k.weights.empty() ? json(nullptr) : json(k.weights);
  sums["names"] = k.names.empty() ? json(nullptr) : json(k.names);
  key["checksums"] = std::move(sums);
  return key;
}

// Members of "resume" that say how far the run got, which resume_mismatch leaves out of the
// comparison. They must match the names in fields() for Checkpoint: one added there but not here
// would appear on the recorded side only, and every resume from a file holding it would be
// refused.
const char* const placemembers[] = {"cases_done",     "report_bytes",    "report_checksum",
                                    "trace_bytes",    "trace_checksum",  "table_bytes",
                                    "table_checksum", "generator",       "case_generators"};

bool isplace(const std::string& key) {
  for (const char* m : placemembers)
    if (key == m) return true;
  return false;
}

std::string cannot(const std::string& path, const std::string& why) {
  return resume_refusal(path, why);
}

// The first member under `at` where `was` and `now` differ: its dotted
// name, or "" when none does.
std::string firstdifference(const json& was, const json& now,
                            const std::string& at) {
  // Objects are compared member by member, going down with the dotted name built so far. With
  // lrt_nodes 4 inside "resume" on one side and 8 on the other, the inner call compares the two
  // numbers and returns "resume.lrt_nodes".
  if (was.is_object() && now.is_object()) {
    for (auto it = now.begin(); it != now.end(); ++it) {
      const std::string name = at.empty() ? it.key() : at + "." + it.key();
      // This test has to come before the lookup below, because operator[] on a const json object
      // is undefined for a key it does not hold.
      if (!was.contains(it.key())) return name;
      const std::string d = firstdifference(was[it.key()], *it, name);
      if (!d.empty()) return d;
    }
    // The first loop sees only what `now` holds. This one catches a member that only the recorded
    // run has, such as "prune" when this run is made without it.
    for (auto it = was.begin(); it != was.end(); ++it)
      if (!now.contains(it.key()))
        return at.empty() ? it.key() : at + "." + it.key();
    return "";
  }
  // Anything that is not a pair of objects is compared whole, so a difference inside an array is
  // reported under the array's own name.
  return was == now ? "" : at;
}

// Follows a dotted name down through nested objects; null when a step is absent or its parent is
// not an object. For "files.infile" the first pass takes "files" and moves start to 6; the second
// finds no dot, and substr stops at the string's end. The pointer leads into `v`, which must
// outlive it.
const json* member(const json& v, const std::string& dotted) {
  const json* p = &v;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = dotted.find('.', start);
    const std::string key = dotted.substr(start, dot - start);
    if (!p->is_object() || !p->contains(key)) return nullptr;
    p = &(*p)[key];
    if (dot == std::string::npos) return p;
    start = dot + 1;
  }
}

// Tells an absent member from one that holds null. Bytes that are not valid UTF-8 are replaced,
// since dump would otherwise throw while the message is being built.
std::string shown(const json* v) {
  return v == nullptr ? "absent"
                      : v->dump(-1, ' ', false, json::error_handler_t::replace);
}

// The members a resume reads, each of the type it should have.
void checktypes(const json& doc) {
  const struct {
    const char* key;
    bool (json::*is)() const noexcept;
    const char* type;
  } members[] = {{"program", &json::is_string, "a string"},
                 {"complete", &json::is_boolean, "true or false"},
                 {"cases", &json::is_array, "an array"},
                 {"resume", &json::is_object, "an object"}};
  // A member that is absent passes here; readrecorded decides afterwards which ones it cannot do
  // without.
  for (const auto& m : members) {
    const auto it = doc.find(m.key);
    if (it != doc.end() && !((*it).*m.is)()) throw wrong_type(*it, m.key, m.type);
  }
}

// The cases done as this run lays them down again: every member of the
// type the results file gives it.
void checkcases(const json& cases, long done) {
  // The values read are thrown away: only the FieldError for a bad member matters, with `at`
  // giving its place, as in cases[3]. The caller must have made sure that the array holds at least
  // `done` elements.
  for (long k = 0; k < done; k++) {
    const json& c = cases[static_cast<std::size_t>(k)];
    const std::string at = format("cases[%ld]", k);
    CaseInfo info;
    CaseResult result;
    read_json(c, info, FieldForm::file, at);
    read_json(c, result, FieldForm::file, at);
  }
}

// The run the document `run.doc` records, into `run`; why there is none to
// go on from ("" when there is), or a FieldError naming a member of the
// wrong type.
std::string readrecorded(RecordedRun& run, const std::string& text, const std::string& foreign) {
  const json& doc = run.doc;
  if (!doc.is_object()) {
    const std::string kind = doc.type_name();
    return foreign + " (it holds " + (kind[0] == 'a' || kind[0] == 'o' ? "an " : "a ") + kind +
           ", not an object)";
  }
  // The types come first, because the lines below use "resume" as an object and "cases" as an
  // array without testing them again.
  checktypes(doc);
  if (!doc.contains("program")) return foreign + " (it has no member \"program\")";
  if (doc["program"] != "ondrel") return foreign;
  const char* const counts[] = {"cases_done", "report_bytes", "trace_bytes"};
  // Once `point` is false the && stops the lookup of "resume", which must not be made on a const
  // document that lacks it.
  bool point = doc.contains("resume") && doc.contains("cases");
  for (const char* c : counts) point = point && doc["resume"].contains(c);
  if (!point)
    return "it holds no checkpoint (the run was made without --prefix or --resume)";
  // Nothing of a checkpoint is read unless the file is whole as its run
  // wrote it.
  switch (results::seal_of(text)) {
    case results::Seal::intact:
      break;
    case results::Seal::absent:
      return std::string("it has no integrity checksum: it was written by an older version of\n"
                         "       the program, or changed since") +
             kStartAfresh;
    case results::Seal::broken:
      return std::string("it has been changed since the run wrote it (its integrity checksum\n"
                         "       does not match)") +
             kStartAfresh;
  }
  read_json(doc["resume"], run.at, FieldForm::file, "resume");
  // In the same order as `counts`, since one index picks both the value and the name put in the
  // message.
  const long long values[] = {run.at.done, run.at.report_bytes, run.at.trace_bytes};
  for (std::size_t k = 0; k < std::size(counts); k++)
    if (values[k] < 0) throw FieldError(std::string("resume.") + counts[k], "should be at least 0");
  const json& cases = doc["cases"];
  // Must stay ahead of checkcases, which indexes the array up to `done` without looking at its
  // size.
  if (static_cast<long>(cases.size()) < run.at.done)
    return format("it records %ld cases done but holds only %ld", run.at.done,
                  static_cast<long>(cases.size()));
  checkcases(cases, run.at.done);
  run.complete = doc.value("complete", false);
  return "";
}

}  // namespace

std::string resume_refusal(const std::string& results, const std::string& why) {
  return format("\nERROR: cannot resume from the results file %s:\n       %s\n",
                results.c_str(), why.c_str());
}

// The place reached and the key share one flat object, so no member of keyjson may bear a name
// that Checkpoint uses: the key is laid over it and would replace the value.
json checkpoint_json(const Checkpoint& at, const ResumeKey& key) {
  json point = write_json(at, FieldForm::file);
  const json k = keyjson(key);
  for (auto it = k.begin(); it != k.end(); ++it) point[it.key()] = *it;
  return point;
}

// The length goes on growing even when the checksum has been given up.
void OutputSum::extend(const std::string& text) {
  if (sum) sum->add(text);
  bytes += static_cast<long long>(text.size());
}

void OutputSum::extend(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    sum.reset();
    return;
  }
  std::vector<char> buffer(1 << 16);
  // pread takes its own offset and leaves the descriptor's position alone, so writing through it
  // is not disturbed. With 100000 bytes counted and 200000 in the file, the passes ask for 65536
  // and then 34464; a short read is made up by the next pass.
  while (bytes < st.st_size) {
    const long long want = std::min<long long>(static_cast<long long>(buffer.size()),
                                               st.st_size - bytes);
    const ssize_t n = pread(fd, buffer.data(), static_cast<std::size_t>(want), bytes);
    // An error, or a file cut since fstat. The checksum would miss bytes, so it is dropped, but
    // the length is still brought up to the file's size.
    if (n <= 0) {
      sum.reset();
      bytes = st.st_size;
      return;
    }
    if (sum) sum->add(buffer.data(), static_cast<std::size_t>(n));
    bytes += n;
  }
}

std::string file_checksum(const std::string& path) {
  const std::optional<vornix::Fnv1a> sum = vornix::file_prefix_sum(path);
  if (!sum)
    throw vornix::InputError(format("\nERROR: cannot read the file %s: %s\n", path.c_str(),
                                    std::strerror(errno)));
  return sum->hex();
}

RecordedRun read_recorded_run(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw vornix::InputError(cannot(path, std::strerror(errno)));
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  RecordedRun run;
  // Parsing with exceptions off gives a discarded value for text that is not JSON. The raw text is
  // kept as well, because the seal is checked against it and not against the parsed document.
  run.doc = json::parse(text, nullptr, false);
  const std::string foreign = "it is not a results file of this program";
  if (run.doc.is_discarded()) throw vornix::InputError(cannot(path, foreign));
  std::string why;
  try {
    why = readrecorded(run, text, foreign);
  } catch (const FieldError& e) {
    why = e.what();
  }
  if (!why.empty()) throw vornix::InputError(cannot(path, why));
  return run;
}

std::string resume_mismatch(const RecordedRun& run, const json& header,
                            const ResumeKey& key) {
  // Both sides are reduced to what must agree: `now` from the header and this run's key, `was`
  // from the recorded document without its cases, its completion and the members isplace knows.
  json now;
  for (auto it = header.begin(); it != header.end(); ++it)
    if (it.key() != "cases" && it.key() != "complete" && it.key() != "resume")
      now[it.key()] = *it;
  const json k = keyjson(key);
  json point;
  for (auto it = k.begin(); it != k.end(); ++it) point[it.key()] = *it;
  now["resume"] = point;
  // The characters' names are written once the data are read, so this
  // run's header has none yet; they come from the data file or the names
  // file, whose checksums the key holds.
  json was;
  // "integrity" and "names" are dropped from the recorded side only, so the header passed in must
  // hold neither, or it would count as a difference.
  for (auto it = run.doc.begin(); it != run.doc.end(); ++it) {
    if (it.key() == "cases" || it.key() == "complete" || it.key() == "integrity" ||
        it.key() == "names")
      continue;
    if (it.key() != "resume") {
      was[it.key()] = *it;
      continue;
    }
    json p;
    for (auto m = it->begin(); m != it->end(); ++m)
      if (!isplace(m.key())) p[m.key()] = *m;
    was["resume"] = p;
  }
  const std::string d = firstdifference(was, now, "");
  if (d.empty()) return "";
  const std::string who = run.complete ? "the finished run" : "the stopped run";
  const std::string sums = "resume.checksums.";
  if (d.compare(0, sums.size(), sums) == 0) {
    const std::string file = d.substr(sums.size());
    const json* name = member(run.doc, "files." + file);
    const std::string named =
        name != nullptr && name->is_string() ? " \"" + name->get<std::string>() + "\"" : "";
    return format("the %s%s is not the one %s read (its checksum differs)", file.c_str(),
                  named.c_str(), who.c_str());
  }
  if (d == "stream.generator" || d == "resume.splittable_generator")
    return format(
        "%s drew its random numbers from another generator than\n"
        "       this version of the program (%s): run it again from the start",
        who.c_str(), vornix::kStreamGenerator);
  // The two runs differ here, so this run's own setting tells what the recorded one did: the
  // opposite.
  if (d == "resume.streams")
    return who + (key.case_streams
                      ? " drew its cases one after another from one stream\n"
                        "       (leave --threads out)"
                      : " drew every case from a stream of its own\n"
                        "       (give --threads again)");
  // Only the name shown loses its "resume." prefix; the lookups below still need the full path in
  // `d`.
  const std::string shownname =
      d.compare(0, 7, "resume.") == 0 ? d.substr(7) : d;
  return format("%s is %s in the results file, but %s in this run",
                shownname.c_str(), shown(member(was, d)).c_str(),
                shown(member(now, d)).c_str());
}

std::string short_output(const std::string& path, long long bytes,
                         const char* what) {
  // A missing file is acceptable when nothing was recorded for it, and a longer one passes because
  // it can be cut back.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    if (bytes == 0) return "";
    return format("the %s %s is missing", what, path.c_str());
  }
  std::fseek(f, 0, SEEK_END);
  const long long size = std::ftell(f);
  std::fclose(f);
  if (size >= bytes) return "";
  return format("the %s %s holds %lld bytes, fewer than the %lld recorded",
                what, path.c_str(), size, bytes);
}

void remove_unfinished_copies(
    const std::string& folder,
    const std::function<bool(const std::string&)>& ours) {
  namespace fs = std::filesystem;
  // The error code keeps the filesystem calls from throwing: a folder that cannot be opened gives
  // an empty walk, and a copy that cannot be removed is passed over.
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "." NAME "." and six characters of mkstemp
    if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.')
      continue;
    // For ".out.Ab12Cd", 11 characters long, the second dot is at index 4 and the name taken is
    // the 3 characters "out". A file such as ".out.config" has the same shape, so `ours` has the
    // last word.
    if (ours(name.substr(1, name.size() - 8))) stale.push_back(it->path());
  }
  // Removal waits until the walk is over, since it is unspecified whether a directory iterator
  // notices entries deleted under it.
  for (const fs::path& p : stale) fs::remove(p, ec);
}

}  // namespace ondrel
