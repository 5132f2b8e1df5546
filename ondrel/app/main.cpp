// The program: one run, and the one place where a fatal condition ends it.
// In a cluster job only process 0 runs the program; the others serve it
// cases.
#include <cstdio>
#include <exception>

#include "ondrel/app/cluster.h"
#include "ondrel/app/run.h"
#include "vornix/error.h"
#include "vornix/fatal.h"

int main(int argc, char** argv) {
  ondrel::Cluster cluster(&argc, &argv);
  if (cluster.rank() != 0) return cluster.serve();
  try {
    return ondrel::ondrel_run(argc, argv, cluster);
  } catch (const vornix::EarlyExit& e) {
    std::fflush(stdout);
    cluster.finish(e.status);
    return e.status;
  } catch (...) {
    // Whatever ended the run, the files are closed by now (the report of
    // every finished case is on disk) and the message goes last.
    const vornix::Stop stop = vornix::stop_for(std::current_exception());
    std::fwrite(stop.text.data(), 1, stop.text.size(), stdout);
    std::fflush(stdout);
    cluster.finish(stop.status & 0xff);
    return stop.status & 0xff;
  }
}
