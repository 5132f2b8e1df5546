// The data-set storage of the program, made fresh for every fuzz input and
// released after it, however the reading ended.
#pragma once

#include <cstdlib>

#include "fuzz/fuzz_common.h"
#include "ondrel/ondrel.h"

namespace fuzz {

// Rows of the arrays made by readdata.  The arrays are made by the first data
// set with the species count of that moment (the continuous count for x, the
// discrete count for yy); a later data set may change the counts before it is
// refused, so the lengths are noted when the arrays appear.
struct datarows {
  long x = 0;
  long yy = 0;
};
inline datarows rows;

// A run's state before its first data set, with the settings given.
inline void fresh_data(bool continuous, bool discrete, bool echo) {
  using namespace ondrel;
  ondrel::continuous = continuous;
  ondrel::discrete = discrete;
  printdata = echo;
  forgetdata();
  ith = 0;
  rows = datarows{};
}

// Reads the next data set of infile; the result of guarded().
inline int read_data_set() {
  using namespace ondrel;
  const bool hadx = x != nullptr, hadyy = yy != nullptr;
  ith++;
  int rc = guarded(readdata);
  if (!hadx && x != nullptr) rows.x = spp1;
  if (!hadyy && yy != nullptr) rows.yy = spp;
  return rc;
}

inline void release_data() {
  using namespace ondrel;
  if (x != nullptr)
    for (long s = 0; s < rows.x; s++) std::free(x[s]);
  if (yy != nullptr)
    for (long s = 0; s < rows.yy; s++) std::free(yy[s]);
  std::free(x);
  std::free(yy);
  std::free(nayme);
  x = nullptr;
  yy = nullptr;
  nayme = nullptr;
}

}  // namespace fuzz
