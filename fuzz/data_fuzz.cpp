// Fuzz target of the data-set reader: the bytes after the first are the data
// file.  The first byte chooses the kind of data (discrete, continuous or
// both), whether the data are echoed, and how many data sets (1 to 3) are
// read, so that the checks of later data sets against the first are reached
// too.  A data set read without a stop must be whole: a name field and a row
// of the counts read for every species, with symbols 0, 1 or ?.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/data_state.h"

namespace {

FILE* echo = nullptr;

void check(const ondrel::Dataset& d, bool continuous, bool discrete) {
  const ondrel::DatasetView& v = d.view();
  if (v.species <= 0 || static_cast<long>(d.names().size()) != v.species)
    std::abort();
  if ((v.chars1 > 0) != continuous || (v.chars2 > 0) != discrete)
    std::abort();
  for (const std::string& n : d.names())
    if (n.size() != NMLNGTH) std::abort();
  if (discrete)
    for (long s = 0; s < v.species; s++)
      for (long k = 0; k < v.chars2; k++) {
        const char c = v.states[s][k];
        if (c != '0' && c != '1' && c != '?') std::abort();
      }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  echo = std::fopen("/dev/null", "w");
  if (echo == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0] % 3;
  const bool continuous = mode != 1, discrete = mode != 0;
  const bool echoed = (data[0] & 4) != 0;
  const long sets = 1 + (data[0] >> 3) % 3;
  FILE* in = fuzz::stream_of(data + 1, size - 1);
  ondrel::Dataset last;
  if (fuzz::read_data_sets(in, continuous, discrete, echoed ? echo : nullptr,
                           sets, &last) == -2)
    check(last, continuous, discrete);
  std::fclose(in);
  return 0;
}
