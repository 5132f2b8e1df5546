/*
 * Computes one case into memory and moves cases between processes as bytes. run_job leaves the
 * report, terminal text and recorded events in the job, on failure too. For a worker elsewhere,
 * pack_inputs and unpack_inputs carry the inputs over, and pack_outputs and unpack_outputs bring
 * back the results or the failure. Values are read in the order they were written, so a change to
 * one side needs the same change to its partner.
 */
#include "ondrel/app/case_job.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ondrel/engine/case.h"
#include "ondrel/engine/converge.h"
#include "ondrel/out/report.h"
#include "vornix/bytes.h"
#include "vornix/error.h"
#include "vornix/fatal.h"
#include "vornix/memory_file.h"
#include "vornix/stream.h"

namespace ondrel {

using vornix::MemoryFile;

std::string case_failure_text(const CaseInfo& info, const CaseFailure& failure) {
  return vornix::format(
      "ERROR: %s of case %ld (data set %ld on tree %ld) failed:\n"
      "       %s\n"
      "       The data may not allow the estimate: look for a character whose\n"
      "       values are all equal, two characters with the same values, or\n"
      "       branch lengths that are all zero or very large.\n",
      failure.step().c_str(), info.number, info.dataset, info.tree,
      failure.cause().c_str());
}

void run_job(CaseJob& j, const Settings& settings,
             const std::vector<long>& sets, std::uint64_t seed,
             EngineObserver* cancel, EngineObserver* live) {
  MemoryFile report, terminal;
  const CaseInfo& info = j.in.info;
  const CaseInput input{settings, j.in.data.view(), j.in.tree, sets, seed, info.number};
  ReportWriter writer(report.get(), settings, j.in.data.view(), terminal.get());
  Observers observers;
  if (cancel != nullptr) observers.push_back(cancel);
  if (live != nullptr) observers.push_back(live);
  observers.push_back(&writer);
  observers.push_back(&j.events);
  // The stream is made from the seed and the case number alone, so it does not depend on which
  // worker runs the case or when.
  vornix::Stream stream = vornix::case_stream(seed, info.number);
  try {
    run_naming_failure(info, [&] {
      run_case_as_set(input, stream, fit_stream(seed, info.number), observers);
    });
  } catch (...) {
    // Both memory files end with this function, so their text is copied into the job before the
    // exception leaves.
    j.report = report.text();
    j.terminal = terminal.text();
    throw;
  }
  j.report = report.text();
  j.terminal = terminal.text();
}

std::string pack_inputs(const CaseJob& j) {
  vornix::Packer p;
  const CaseInfo& info = j.in.info;
  for (long v : {info.number, info.dataset, info.tree, info.species, info.chars1, info.chars2})
    p.put(v);
  p.put(info.missing);
  const DatasetView& d = j.in.data.view();
  p.put(d.species);
  p.put(d.chars1);
  p.put(d.chars2);
  for (long k = 0; k < d.species * d.chars(); k++) {
    p.put(d.cells[k].lower);
    p.put(d.cells[k].upper);
  }
  // The number of states of every discrete character.
  std::vector<long> levels(static_cast<std::size_t>(d.chars2));
  for (long k = 0; k < d.chars2; k++) levels[static_cast<std::size_t>(k)] = d.states(k);
  p.put(levels);
  const FlatTree& t = j.in.tree;
  p.put(t.n);
  p.put(t.par);
  p.put(t.istip);
  p.put(t.species);
  p.put(t.vdown);
  p.put(t.vup);
  p.put(t.leafname);  // the messages name species by their leaves
  return p.bytes();
}

void unpack_inputs(const std::string& bytes, CaseJob& j) {
  vornix::Unpacker u(bytes);
  CaseInfo& info = j.in.info;
  for (long* v : {&info.number, &info.dataset, &info.tree, &info.species, &info.chars1,
                  &info.chars2})
    u.get(*v);
  u.get(info.missing);
  // Each declarator is initialized in turn, so the three values come out in the order they were
  // put; as arguments of a single call their order would be unspecified.
  const long species = u.take<long>(), chars1 = u.take<long>(),
             chars2 = u.take<long>();
  std::vector<Interval> cells(static_cast<std::size_t>(species * (chars1 + chars2)));
  for (Interval& cell : cells) {
    u.get(cell.lower);
    u.get(cell.upper);
  }
  std::vector<long> levels;
  u.get(levels);
  j.in.data = Dataset(species, chars1, chars2, std::move(cells), {}, std::move(levels));
  FlatTree& t = j.in.tree;
  // finish_flat_tree appends to the tip and fork lists, so a job that already held a tree must
  // start again from an empty one.
  t = FlatTree();
  u.get(t.n);
  u.get(t.par);
  u.get(t.istip);
  u.get(t.species);
  u.get(t.vdown);
  u.get(t.vup);
  u.get(t.leafname);
  // Must come last: the child ranges, weights and stages were not sent and are derived from the
  // arrays just read.
  finish_flat_tree(t);
}

std::string pack_outputs(const CaseJob& j, std::exception_ptr failure) {
  vornix::Packer p;
  p.put(j.report);
  p.put(j.terminal);
  j.events.pack(p);
  // Status 0 with empty text stands for a case that succeeded; unpack_outputs throws on any other
  // status.
  int status = 0;
  std::string text;
  if (failure) {
    const vornix::Stop stop = vornix::stop_for(failure);
    status = stop.status;
    text = stop.text;
  }
  p.put(status);
  p.put(text);
  return p.bytes();
}

void unpack_outputs(const std::string& bytes, CaseJob& j) {
  vornix::Unpacker u(bytes);
  u.get(j.report);
  u.get(j.terminal);
  j.events.unpack(u);
  const int status = u.take<int>();
  std::string text;
  u.get(text);
  // Thrown last, so the job already holds the report and events the failed case had made.
  if (status != 0) throw vornix::Error(text, status);
}

}  // namespace ondrel
