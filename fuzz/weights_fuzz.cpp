// Fuzz target of the partition reader: the bytes after the first are the
// partition file; the first byte gives the number of characters (1 to 48).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "ondrel/model/partition.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const long chars = 1 + data[0] % 48;
  FILE* in = fuzz::stream_of(data + 1, size - 1);
  std::vector<long> labels;
  int rc = fuzz::guarded([&] { labels = ondrel::read_partition(in, chars); });
  if (rc == -2) {
    // A partition read to its end has a label from 0 to 35 for every
    // character.
    if (static_cast<long>(labels.size()) != chars) std::abort();
    for (long label : labels)
      if (label < 0 || label > 35) std::abort();
  }
  std::fclose(in);
  return 0;
}
