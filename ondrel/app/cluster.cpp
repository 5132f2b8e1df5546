#include "ondrel/app/cluster.h"

#ifdef ONDREL_MPI
#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "ondrel/app/case_job.h"
#include "vornix/bytes.h"
#include "vornix/error.h"
#endif

namespace ondrel {

#ifndef ONDREL_MPI

Cluster::Cluster(int*, char***) {}
Cluster::~Cluster() {}
void Cluster::start(const ClusterSetup&) {}
std::string Cluster::run_remote(int, unsigned, const std::string&) { return ""; }
void Cluster::finish(int) {}
int Cluster::serve() { return 0; }

#else

namespace {

// The first message to the other processes: 1 and the setup, or 0 and the
// status to end with.  Every case's messages have the tag of its slot; an
// empty message ends the slot.
void broadcast(std::string& bytes) {
  unsigned long long n = bytes.size();
  MPI_Bcast(&n, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
  bytes.resize(n);
  if (n > 0) MPI_Bcast(&bytes[0], static_cast<int>(n), MPI_BYTE, 0, MPI_COMM_WORLD);
}

void send(const std::string& bytes, int to, int tag) {
  MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, to, tag,
           MPI_COMM_WORLD);
}

// Waits by polling, asleep between polls: a blocking probe keeps its thread
// busy on a core for the whole wait (process 0 has a thread waiting for
// every slot of the other processes, all through the run), which takes the
// core from the threads that run cases.  The sleep grows to 2 ms, nothing
// beside cases that take seconds.
std::string receive(int from, int tag) {
  MPI_Message msg;
  MPI_Status st;
  int found = 0;
  std::chrono::microseconds pause(20);
  for (;;) {
    MPI_Improbe(from, tag, MPI_COMM_WORLD, &found, &msg, &st);
    if (found) break;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::microseconds(2000)) pause *= 2;
  }
  int n = 0;
  MPI_Get_count(&st, MPI_BYTE, &n);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  MPI_Mrecv(n > 0 ? &bytes[0] : nullptr, n, MPI_BYTE, &msg, MPI_STATUS_IGNORE);
  return bytes;
}

}  // namespace

Cluster::Cluster(int* argc, char*** argv) {
  int provided = 0;
  MPI_Init_thread(argc, argv, MPI_THREAD_MULTIPLE, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  if (provided < MPI_THREAD_MULTIPLE && size_ > 1) {
    if (rank_ == 0)
      std::fprintf(stderr,
                   "ERROR: this MPI library cannot serve threads; the cases "
                   "cannot be spread over processes\n");
    MPI_Abort(MPI_COMM_WORLD, 255);
  }
}

Cluster::~Cluster() {
  if (rank_ == 0) finish(0);
  MPI_Finalize();
}

void Cluster::start(const ClusterSetup& setup) {
  if (rank_ != 0 || size_ < 2 || started_ || finished_) return;
  vornix::Packer p;
  p.put<int>(1);
  p.put(setup.settings);
  p.put(setup.sets);
  p.put(setup.seed);
  p.put(setup.threads);
  std::string bytes = p.bytes();
  broadcast(bytes);
  threads_ = setup.threads;
  started_ = true;
}

std::string Cluster::run_remote(int rank, unsigned slot, const std::string& inputs) {
  send(inputs, rank, static_cast<int>(slot) + 1);
  return receive(rank, static_cast<int>(slot) + 1);
}

void Cluster::finish(int status) {
  if (rank_ != 0 || size_ < 2 || finished_) return;
  finished_ = true;
  if (!started_) {
    vornix::Packer p;
    p.put<int>(0);
    p.put(status);
    std::string bytes = p.bytes();
    broadcast(bytes);
    return;
  }
  // A message of one int ends a slot; a case's inputs are always longer.
  vornix::Packer p;
  p.put<int>(status);
  for (int r = 1; r < size_; r++)
    for (unsigned s = 0; s < threads_; s++)
      send(p.bytes(), r, static_cast<int>(s) + 1);
}

int Cluster::serve() {
  std::string bytes;
  broadcast(bytes);
  vornix::Unpacker u(bytes);
  if (u.take<int>() == 0) return u.take<int>();
  ClusterSetup setup;
  u.get(setup.settings);
  u.get(setup.sets);
  u.get(setup.seed);
  u.get(setup.threads);
  std::vector<std::thread> slots;
  std::vector<int> statuses(setup.threads, 0);
  for (unsigned s = 0; s < setup.threads; s++)
    slots.emplace_back([&setup, &statuses, s] {
      const int tag = static_cast<int>(s) + 1;
      for (;;) {
        const std::string inputs = receive(0, tag);
        if (inputs.size() == sizeof(int)) {
          vornix::Unpacker end(inputs);
          statuses[s] = end.take<int>();
          return;
        }
        CaseJob job;
        std::exception_ptr failure;
        try {
          unpack_inputs(inputs, job);
          run_job(job, setup.settings, setup.sets, setup.seed, nullptr);
        } catch (...) {
          failure = std::current_exception();
        }
        send(pack_outputs(job, failure), 0, tag);
      }
    });
  for (std::thread& t : slots) t.join();
  int status = 0;
  for (int st : statuses) status = st > status ? st : status;
  return status;
}

#endif

}  // namespace ondrel
