/*
 * Counts the cores this process may use and words a warning when its threads outnumber them on a
 * machine that has more.
 */
#include "ondrel/app/case_pool.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

#include "vornix/error.h"

namespace ondrel {

unsigned available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // Reached when the affinity mask cannot be read; this count may be 0 when unknown, hence the
  // floor of 1.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::string binding_warning(unsigned threads) {
  const unsigned cores = available_cores();
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // 8 threads bound to 1 of 16 cores give a warning; 32 threads on 16 of 16 do not, since binding
  // is not what limits them.
  if (threads <= cores || online <= 0 || cores >= static_cast<unsigned long>(online))
    return "";
  return vornix::format(
      "WARNING: %u threads, but this process may run on only %u of the %ld "
      "cores,\n"
      "         so the threads will take turns.  Under mpirun, give "
      "--bind-to none\n"
      "         (or --map-by slot:PE=%u); under srun, --cpus-per-task=%u.\n",
      threads, cores, online, threads, threads);
}

}  // namespace ondrel
