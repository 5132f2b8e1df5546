// The program: one run, and the one place where a fatal condition ends it.
// In a cluster job only process 0 runs the program; the others serve it
// cases.
#include <cstdio>

#include "ondrel/app/cluster.h"
#include "ondrel/app/run.h"
#include "vornix/vornix.h"
#include "vornix/error.h"

int main(int argc, char** argv) {
  ondrel::Cluster cluster(&argc, &argv);
  if (cluster.rank() != 0) return cluster.serve();
  try {
    return ondrel::ondrel_run(argc, argv, cluster);
  } catch (const vornix::EarlyExit& e) {
    std::fflush(stdout);
    cluster.finish(e.status);
    return e.status;
  } catch (const vornix::Error& e) {
    std::fwrite(e.text().data(), 1, e.text().size(), stdout);
    std::fflush(stdout);
    cluster.finish(e.status() & 0xff);
    return e.status() & 0xff;
  }
}
