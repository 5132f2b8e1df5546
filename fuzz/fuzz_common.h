// Helpers shared by the fuzz targets.
//
// A fatal stop of the program (a vornix::Error with its message and exit
// status 255) is an ordinary outcome for a fuzz input: the target catches it
// and goes on with the next input after putting the program's state back as
// it was.  Anything else (a crash, a sanitizer report, a hang, a leak, an
// error with another status, any other exception) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vornix/vornix.h"

namespace fuzz {

// A read-only stream over the bytes, as the program's files are read.
inline FILE* stream_of(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

// Runs the reading code; returns -1 after a fatal stop, or -2 when the code
// returned normally.  A stop with a status other than 255 is a finding.
template <class F>
int guarded(F&& f) {
  try {
    f();
  } catch (const vornix::Error& e) {
    if (e.status() != 255) std::abort();
    return -1;
  }
  return -2;
}

// The program's messages go to standard output; they are thrown away unless
// ONDREL_FUZZ_SHOW is set (to see them while reproducing a finding).
inline void quiet_stdout() {
  if (std::getenv("ONDREL_FUZZ_SHOW") == nullptr)
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

}  // namespace fuzz
