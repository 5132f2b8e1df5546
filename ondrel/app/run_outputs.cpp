/*
 * Opens a run's outputs together, tells them about its cases, and records after a finished case
 * how far they reached, so that a later run can go on from there. The constructor settles the
 * starting checkpoint and gives it to the recorder before it calls open, because open stages the
 * recorder's text as the new results file. The checkpointer then carries that starting point
 * forward, extending running checksums as cases finish. The plan ties the steps together: open
 * sets its report stream, and the checkpointer reads that stream and the random state.
 */
#include "ondrel/app/run_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "vornix/checksum.h"
#include "vornix/error.h"
#include "vornix/safefile.h"

namespace ondrel {

namespace {

ResultsRecorder makerecorder(const RunPlan& p) {
  // Static, so that the pointer handed over below stays valid after this function returns. A
  // resumed run passes its recorded cases, a fresh run with checkpoints this empty continuation,
  // and a run without checkpoints null.
  static const ResultsRecorder::Continuation none;
  return ResultsRecorder(p.options.results, p.header, p.settings().testing,
                         p.from ? &*p.from : p.checkpoints ? &none : nullptr);
}

// The checksum a checkpoint records, as the sum it goes on from.
OutputSum recordedsum(long long bytes, const std::string& hex) {
  OutputSum s;
  s.bytes = bytes;
  s.sum = vornix::Fnv1a::from_hex(hex);
  return s;
}

// An output that goes on after its first `bytes` (negative: after all it
// holds), open at its end.
int continued(const std::string& path, long long bytes) {
  // Without O_APPEND the offset starts at 0, so the lseek below is what keeps new text from
  // overwriting the old. With 700 bytes recorded and 900 in the file, the last 200 are cut and
  // writing goes on at 700.
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | (bytes < 0 ? O_APPEND : 0), 0666);
  if (fd < 0) throw vornix::WriteError(vornix::write_error_text(path, errno));
  if ((bytes >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) != 0) ||
      lseek(fd, 0, SEEK_END) < 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    ::close(fd);
    throw vornix::WriteError(vornix::write_error_text(path, error));
  }
  return fd;
}

void writeall(int fd, const std::string& path, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A write may take less than asked: if 60 of 100 bytes go out, the next turn offers the other
    // 40. A return of 0 sets no errno, so it is reported as EIO instead of looping for ever.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw vornix::WriteError(vornix::write_error_text(path, n < 0 ? errno : EIO));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The hidden copies ".NAME.XXXXXX" a killed run left beside the output
// `path` while it wrote NAME anew.
void removeunfinished(const std::string& path) {
  if (path.empty()) return;
  const std::size_t slash = path.find_last_of('/');
  // For "out/run.txt" the name is "run.txt" and the folder "out/"; a path with no slash gives an
  // empty folder.
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  remove_unfinished_copies(slash == std::string::npos ? "" : path.substr(0, slash + 1),
                           [&name](const std::string& n) { return n == name; });
}

}  // namespace

RunOutputs::RunOutputs(RunPlan& plan, const std::vector<std::string>& names,
                       const std::vector<long>& sets, long characters,
                       std::optional<vornix::TerminalLog>& log)
    : recorder_(makerecorder(plan)), checkpoint_(plan, recorder_, log) {
  if (!plan.options.plots.empty()) plots_.emplace(plan.options.plots);
  notes_.set_names(names, sets);
  if (!names.empty()) {
    recorder_.set_names(names);
    if (plots_) plots_->set_names(names);
  }
  // Names and checkpoint must reach the recorder before open takes its text. The table exists only
  // after open, so its names and the checkpointer's start come later.
  const Checkpoint at = plan.resumed ? plan.at : startpoint(plan, characters);
  if (plan.checkpoints && !plan.resumed) recorder_.checkpoint(checkpoint_json(at, plan.key));
  open(plan, characters, log);
  if (table_ && !names.empty()) table_->set_names(names);
  checkpoint_.start(at, table_.get());
  // A redrawn case is told to the pictures alone; its results are already recorded, and telling
  // the checkpointer would move the checkpoint back to that case.
  if (plots_) redraw_.push_back(&*plots_);
  list_.push_back(&notes_);
  if (recorder_.active()) list_.push_back(&recorder_);
  if (plots_) list_.push_back(&*plots_);
  if (table_) list_.push_back(table_.get());
  list_.push_back(&checkpoint_);
}

// The checkpoint of a run begun anew, before its first case: what the
// report, the trace and the table will hold once they are in place.
Checkpoint RunOutputs::startpoint(const RunPlan& plan, long characters) const {
  Checkpoint at;
  OutputSum report;
  // An appended report counts what it already holds: 500 old bytes and a title of 80 give a start
  // of 580. This must agree with open, which adds the same title at the end of the old file.
  if (plan.reportmode == 'a') {
    long long size = 0;
    const std::optional<vornix::Fnv1a> old = vornix::file_prefix_sum(plan.outfile, -1, &size);
    if (old) report = recordedsum(size, old->hex());
  }
  report.extend(plan.title);
  at.report_bytes = report.bytes;
  at.report_sum = report.hex();
  if (!plan.options.trace.empty()) {
    OutputSum trace;
    trace.extend(trace_header(characters));
    at.trace_bytes = trace.bytes;
    at.trace_sum = trace.hex();
  }
  if (!plan.options.table.empty()) {
    OutputSum table;
    table.extend(table_header());
    at.table_bytes = table.bytes;
    at.table_sum = table.hex();
  }
  // Cases with streams of their own need no shared state to go on from.
  if (!plan.case_streams) at.generator = plan.rng.s;
  return at;
}

// The outputs begun anew are written beside the old ones first, and only
// once every one is on disk (and the devices among them written) are they
// put in their places, the results file first; the outputs a resumed run
// goes on with are cut back to its checkpoint just before.
void RunOutputs::open(RunPlan& plan, long characters, std::optional<vornix::TerminalLog>& log) {
  const runoptions& o = plan.options;
  const bool resumed = plan.resumed;
  for (const std::string& path : {o.results, std::string(plan.outfile), o.trace, o.table, o.log})
    removeunfinished(path);
  if (!o.plots.empty())
    remove_unfinished_copies(o.plots, [](const std::string& n) { return is_picture_name(n); });

  // The files are held by pointer, so the addresses stage returns stay good when the vector grows.
  std::vector<std::pair<std::unique_ptr<vornix::StagedFile>, vornix::RunLock*>> staged;
  auto stage = [&](const std::string& path, const char* role,
                   const std::string& content) -> vornix::StagedFile* {
    staged.emplace_back(std::make_unique<vornix::StagedFile>(path), plan.lock(role));
    staged.back().first->write(content);
    return staged.back().first.get();
  };
  vornix::StagedFile* results = nullptr;
  vornix::StagedFile *report = nullptr, *trace = nullptr, *table = nullptr, *logfile = nullptr;
  // Staged for a resumed run too, as the recorder's text replaces the whole file; the other
  // outputs are staged only when begun anew.
  if (!o.results.empty()) results = stage(o.results, "results file", recorder_.text());
  if (!resumed && plan.reportmode == 'w') report = stage(plan.outfile, "report file", plan.title);
  if (!resumed && !o.trace.empty()) trace = stage(o.trace, "trace file", trace_header(characters));
  if (!resumed && !o.table.empty()) table = stage(o.table, "table file", table_header());
  if (!resumed && log) logfile = stage(o.log, "log file", "");
  for (auto& s : staged) s.first->ready();

  int reportfd = -1, tracefd = -1, tablefd = -1;
  if (resumed) {
    reportfd = continued(plan.outfile, plan.at.report_bytes);
    if (!o.trace.empty()) tracefd = continued(o.trace, plan.at.trace_bytes);
    if (!o.table.empty()) tablefd = continued(o.table, plan.at.table_bytes);
    if (log) log->attach(continued(o.log, -1));
  } else if (plan.reportmode == 'a') {
    reportfd = continued(plan.outfile, -1);
    writeall(reportfd, plan.outfile, plan.title);
  }
  // The log gets a duplicate because the staged file still needs its own descriptor for the hold
  // and commit below.
  if (logfile) log->attach(fcntl(logfile->fd(), F_DUPFD_CLOEXEC, 0));
  if (log) log->check();
  if (!o.plots.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.plots, ec);
    if (ec)
      throw vornix::WriteError(vornix::format("\nERROR: cannot make the folder for the plots %s: %s\n",
                                              o.plots.c_str(), ec.message().c_str()));
    plan.lock("plots folder")->hold_current();
  }

  // The files go in the order they were staged, so the results file is first. The lock takes the
  // new file's descriptor before commit gives that file its final name.
  for (auto& s : staged) {
    if (s.second != nullptr) s.second->hold(s.first->fd());
    s.first->commit();
  }
  for (const char* role : {"report file", "trace file", "table file", "log file"})
    if (plan.lock(role) != nullptr) plan.lock(role)->hold_current();

  if (report != nullptr) reportfd = report->release();
  // With fdopen, mode "w" does not truncate, so the title or the earlier report already behind the
  // descriptor is kept.
  plan.files.out = fdopen(reportfd, "w");
  if (plan.files.out == nullptr) {
    const int error = errno;
    ::close(reportfd);
    throw vornix::WriteError(vornix::write_error_text(plan.outfile, error));
  }
  if (results != nullptr) recorder_.placed(plan.lock("results file"));
  if (trace != nullptr) tracefd = trace->release();
  if (tracefd >= 0)
    recorder_.trace_to(vornix::OutputFile(tracefd, o.trace), !resumed || plan.at.trace_bytes > 0);
  if (table != nullptr) tablefd = table->release();
  if (tablefd >= 0) table_ = std::make_unique<EstimateTable>(vornix::OutputFile(tablefd, o.table));
}

// Called by endrun once the report has closed without error, so a report that fails to close
// leaves the results file not marked complete.
void RunOutputs::finish() {
  recorder_.finish();
  if (table_) table_->finish();
}

void RunOutputs::Checkpointer::start(const Checkpoint& at, EstimateTable* table) {
  table_ = table;
  // The sums start from the recorded ones, so later extensions need to add only the new bytes.
  report_ = recordedsum(at.report_bytes, at.report_sum);
  trace_ = recordedsum(at.trace_bytes, at.trace_sum);
  table_sum_ = recordedsum(at.table_bytes, at.table_sum);
  // Restored so that the state of case k stays at index k - 1, where missingpictures looks for it;
  // case_started appends the next one.
  starts_ = at.case_generators;
}

// The single stream's state at the start of a case, for the pictures.
void RunOutputs::Checkpointer::case_started(const CaseInfo&) {
  if (plan_.checkpoints && !plan_.case_streams && !plan_.options.plots.empty())
    starts_.push_back(plan_.rng.s);
}

void RunOutputs::Checkpointer::case_finished(const CaseInfo& info) {
  // A log that could not take all the terminal showed ends the run.
  if (log_) log_->check();
  if (!plan_.checkpoints) return;
  Checkpoint at;
  // A run resumed from here starts at the following case: after case 7 is done it begins with 8.
  at.done = info.number;
  // reportbytes flushes the stream, so it must come before the checksum, which works on the
  // descriptor and would miss text still in the buffer.
  at.report_bytes = reportbytes(plan_.files.out, plan_.outfile);
  report_.extend(fileno(plan_.files.out));
  at.report_sum = report_.hex();
  if (recorder_.trace_fd() >= 0) {
    at.trace_bytes = recorder_.trace_bytes();
    trace_.extend(recorder_.trace_fd());
    at.trace_sum = trace_.hex();
  }
  if (table_ != nullptr) {
    at.table_bytes = table_->bytes();
    table_sum_.extend(table_->fd());
    at.table_sum = table_sum_.hex();
  }
  // Taken after the case has drawn its numbers, so this is the state the next case starts from.
  if (!plan_.case_streams) at.generator = plan_.rng.s;
  at.case_generators = starts_;
  recorder_.checkpoint(checkpoint_json(at, plan_.key));
}

}  // namespace ondrel
