// A case whose computation failed: which step of it (a pass, a fit, its
// standard errors, the bootstrap, the test) and the reason the numerical
// routine gave, for the run to tell the user together with the case's data
// set and tree.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "vornix/error.h"

namespace ondrel {

class CaseFailure : public std::runtime_error {
 public:
  CaseFailure(std::string step, std::string cause)
      : std::runtime_error(step + ": " + cause), step_(std::move(step)),
        cause_(std::move(cause)) {}
  const std::string& step() const { return step_; }
  const std::string& cause() const { return cause_; }

 private:
  std::string step_, cause_;
};

// Runs `f`, one step of a case.  A standard exception from it that is not
// the program's own error, running out of memory or a failure already
// named becomes a CaseFailure of the step.
template <class F>
decltype(auto) case_step(const char* step, F&& f) {
  try {
    return f();
  } catch (const vornix::Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const CaseFailure&) {
    throw;
  } catch (const std::exception& e) {
    throw CaseFailure(step, e.what());
  }
}

}  // namespace ondrel
