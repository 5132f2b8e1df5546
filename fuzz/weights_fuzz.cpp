// Fuzz target of the partition reader: the bytes after the first are the
// weights file; the first byte gives the number of characters (1 to 48).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const long chars = 1 + data[0] % 48;
  // Exactly one label per character, so that writing past them is caught.
  long* weight = static_cast<long*>(mymalloc(chars * sizeof(long)));
  boolean flag = 0;
  weightfile = fuzz::stream_of(data + 1, size - 1);
  int rc = fuzz::guarded([&] { inputweights(chars, weight, &flag); });
  if (rc == -2) {
    // A partition read to its end has a label from 0 to 35 for every
    // character, and the flag is set.
    if (!flag) std::abort();
    for (long i = 0; i < chars; i++)
      if (weight[i] < 0 || weight[i] > 35) std::abort();
  }
  std::fclose(weightfile);
  weightfile = nullptr;
  std::free(weight);
  return 0;
}
