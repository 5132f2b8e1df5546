// Fuzz target of the data-set reader: the bytes after the first are infile.
// The first byte chooses the kind of data (discrete, continuous or both),
// whether the data are echoed to outfile, and how many data sets (1 to 3)
// are read, so that the checks of later data sets against the first are
// reached too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/data_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  outfile = std::fopen("/dev/null", "w");  // the echo
  if (outfile == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0] % 3;
  const bool echo = (data[0] & 4) != 0;
  const long sets = 1 + (data[0] >> 3) % 3;
  fuzz::fresh_data(mode != 1, mode != 0, echo);
  infile = fuzz::stream_of(data + 1, size - 1);
  for (long i = 0; i < sets; i++)
    if (fuzz::read_data_set() != -2) break;
  std::fclose(infile);
  infile = nullptr;
  fuzz::release_data();
  return 0;
}
