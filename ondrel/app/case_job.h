// One case of a run that spreads its cases: its inputs, read on the main
// thread, and its outputs, made on a worker (a thread of this process or a
// process of a cluster job) and written later in case order.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "ondrel/app/case_source.h"
#include "ondrel/engine/case_failure.h"
#include "ondrel/engine/degenerate.h"
#include "ondrel/engine/recorder.h"
#include "ondrel/engine/result.h"
#include "ondrel/model/dataset.h"
#include "ondrel/model/settings.h"
#include "vornix/error.h"

namespace ondrel {

struct CaseJob {
  ReadCase in;
  // Made by the worker: the case's report and terminal text, and what it
  // told its observers.
  std::string report, terminal;
  CaseRecorder events;
};

// The message that ends a run whose case failed in one of its steps: the
// step, the case with its data set and tree, and the reason.
std::string case_failure_text(const CaseInfo& info, const CaseFailure& failure);

// Runs `run`, the computation of a case; a failure of one of its steps ends
// the run with the message above, and data the fits cannot be made from
// with the fault named.
template <class F>
void run_naming_failure(const CaseInfo& info, F&& run) {
  try {
    run();
  } catch (const CaseFailure& e) {
    throw vornix::Error(case_failure_text(info, e));
  } catch (const DataFault& e) {
    throw vornix::InputError(fault_error(
        vornix::format("case %ld (data set %ld on tree %ld)", info.number, info.dataset,
                       info.tree),
        e));
  }
}

// Runs the case on this thread, from the stream of the seed and the case's
// number.  A failure is thrown after the job holds the output made so far.
// `cancel` and `live` (either may be null) are told the case's events as
// they happen, `live` to show its progress.
void run_job(CaseJob& job, const Settings& settings,
             const std::vector<long>& sets, std::uint64_t seed,
             EngineObserver* cancel, EngineObserver* live = nullptr);

// The inputs a worker elsewhere needs, as bytes, and back.
std::string pack_inputs(const CaseJob& job);
void unpack_inputs(const std::string& bytes, CaseJob& job);
// The outputs and the failure, if any, as bytes; unpacking throws the
// failure (as a vornix::Error with its text and status) after filling the
// outputs.
std::string pack_outputs(const CaseJob& job, std::exception_ptr failure);
void unpack_outputs(const std::string& bytes, CaseJob& job);

}  // namespace ondrel
