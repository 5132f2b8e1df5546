// Helpers shared by the fuzz targets.
//
// The fuzz targets are built with ONDREL_FUZZ, under which exxit throws a
// fuzz_exit instead of ending the process: a fatal stop of the program (a
// message and exit status 255) is an ordinary outcome for a fuzz input, and
// the target goes on with the next input after putting the program's state
// back as it was.  Anything else (a crash, a sanitizer report, a hang, a leak)
// is a finding.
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

// Runs the reading code; returns the exit code of a fatal stop, or -2 when
// the code returned normally.  An exit code other than -1 is a finding.
template <class F>
int guarded(F&& f) {
  try {
    f();
  } catch (const fuzz_exit& e) {
    if (e.code != -1) std::abort();
    return e.code;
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
