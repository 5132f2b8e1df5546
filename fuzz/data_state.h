// Reading the data sets of one fuzz input with a reader of its own, however
// the reading ends.
#pragma once

#include <cstdio>

#include "fuzz/fuzz_common.h"
#include "ondrel/model/dataset_reader.h"

namespace fuzz {

// Reads up to `sets` data sets of in; returns the result of guarded() for
// the last one read, and the last data set read without a stop in *last.
inline int read_data_sets(FILE* in, bool continuous, bool discrete,
                          FILE* echo, long sets, ondrel::Dataset* last) {
  ondrel::DataReader reader(in, continuous, discrete);
  int rc = -2;
  for (long i = 1; i <= sets && rc == -2; i++)
    rc = guarded([&] { *last = reader.read(i, echo); });
  return rc;
}

}  // namespace fuzz
