// The whole life of a run: the plan (start-up, the files, the settings, the
// point it starts from), the cases of its schedule run by the executor and
// handed to the outputs, and the end of the run.
#include "ondrel/app/run.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "ondrel/app/case_source.h"
#include "ondrel/app/executor.h"
#include "ondrel/app/run_outputs.h"
#include "ondrel/app/run_plan.h"
#include "vornix/fatal.h"
#include "vornix/terminal_log.h"

namespace ondrel {

namespace {

// The next case of the source.  When it cannot be read, every earlier case
// is handed over before the error ends the run, then what the reading wrote.
std::optional<ReadCase> nextcase(CaseSource& source, Executor& executor, FILE* report) {
  try {
    return source.next();
  } catch (...) {
    executor.drain();
    writeall(report, source.unread_report());
    throw;
  }
}

// The report closed (on disk, or the run ends saying why not), the inputs
// closed, the other outputs finished.
int endrun(RunPlan& plan, RunOutputs& outputs) {
  RunFiles& files = plan.files;
  checkreport(files.out, plan.outfile);
  {
    FILE* f = files.out;
    files.out = nullptr;
    if (std::fclose(f) != 0)
      throw vornix::WriteError(vornix::write_error_text(plan.outfile, errno));
  }
  std::printf("\nOutput written on output file \"%s\".\n\n", plan.outfile);
  closefile(&files.in);
  closefile(&files.tree);
  closefile(&files.weights);
  outputs.finish();
  std::printf("Done.\n\n");
  return 0;
}

// The run, with the copy of the terminal in `log` once the options ask
// for one.  The first case is read before any output is touched: a run
// whose settings, data or tree stop it at its start leaves every old
// output as it was.
int runlogged(int argc, char** argv, Cluster& cluster, std::optional<vornix::TerminalLog>& log) {
  RunPlan plan;
  std::optional<CaseSource> source;
  std::optional<ReadCase> c;
  try {
    make_plan(plan, argc, argv, cluster, log);
    source.emplace(plan);
    c = source->next();
  } catch (const vornix::EarlyExit&) {
    throw;
  } catch (...) {
    failedstart(plan, source ? source->unread_report() : std::string(), log ? &*log : nullptr);
    throw;
  }
  RunOutputs outputs(plan, source->names(), source->sets(),
                     c ? c->info.chars1 + c->info.chars2 : 0, log);
  std::unique_ptr<Executor> executor = make_executor(plan, source->sets(), cluster);
  for (; c; c = nextcase(*source, *executor, plan.files.out)) {
    const Observers& to = c->redraw ? outputs.redraw_list() : outputs.list();
    executor->run(std::move(*c), to);
  }
  executor->finish();
  return endrun(plan, outputs);
}

}  // namespace

int ondrel_run(int argc, char** argv, Cluster& cluster) {
  std::optional<vornix::TerminalLog> log;
  try {
    const int status = runlogged(argc, argv, cluster, log);
    // The log took everything the terminal showed, or the run says so.
    if (log) log->check();
    return status;
  } catch (const vornix::EarlyExit&) {
    throw;
  } catch (...) {
    // The message `main` prints once the log has ended.
    if (log) log->record(vornix::stop_for(std::current_exception()).text);
    throw;
  }
}

}  // namespace ondrel
