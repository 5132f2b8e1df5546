// A run spread over the processes of a cluster job (MPI).  Process 0 runs
// the program as always: it reads the inputs, runs cases on its threads and
// writes every output.  Every other process only runs cases: process 0
// sends it each case's inputs and gets back its outputs, and it writes
// nothing.  Without the MPI build a run is one process and this is empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondrel/model/settings.h"

namespace ondrel {

// What every process needs before the cases: the settings, the character
// sets of the test, the seed and the threads per process.
struct ClusterSetup {
  Settings settings;
  std::vector<long> sets;
  std::uint64_t seed = 0;
  unsigned threads = 1;
};

class Cluster {
 public:
  // Starts the cluster side of the process (a no-op without MPI).
  Cluster(int* argc, char*** argv);
  // Tells the other processes to end, if not done yet, and ends MPI.
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  int rank() const { return rank_; }
  int size() const { return size_; }
  bool spread() const { return size_ > 1; }

  // Process 0: the other processes start serving cases with this setup.
  void start(const ClusterSetup& setup);
  // Process 0: sends a case's inputs to `slot` of process `rank` and waits
  // for its outputs.  Each (rank, slot) is used by one thread at a time.
  std::string run_remote(int rank, unsigned slot, const std::string& inputs);
  // Process 0: the other processes end (no more cases, or the run failed
  // before they started, with `status`).
  void finish(int status = 0);

  // Every other process: waits for the setup and serves cases until told
  // to end; returns the exit status.
  int serve();

 private:
  int rank_ = 0, size_ = 1;
  bool started_ = false, finished_ = false;
  unsigned threads_ = 1;
};

}  // namespace ondrel
