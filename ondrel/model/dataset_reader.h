// The data-set reader: the continuous and the discrete character sets of
// each data set of a data file, checked against the first data set, and
// echoed to the report when asked.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ondrel/model/dataset.h"

namespace ondrel {

class DataReader {
 public:
  // Reads from in, which stays the caller's; the data sets hold continuous
  // characters, discrete characters, or both (continuous first).
  // With relaxed, species names have any length (see relaxed_names.h) and
  // each data set's names() are the whole names.
  DataReader(FILE* in, bool continuous, bool discrete, bool relaxed = false);

  // The next data set of the file; number is its number in the run, for
  // the messages.  The first data set fixes the counts of species and
  // characters that every later one must have.  With echo not null the data
  // are echoed to it as they are read.  Bad content stops the run
  // (vornix::InputError), as does an absurd count (the allocator's refusal).
  Dataset read(long number, FILE* echo);
  // Goes on reading from in: the same file opened again from its start.
  // The counts of the first data set still hold.
  void restart(FILE* in) { in_ = in; }
  // With relaxed names: the character names of the header lines of the
  // first data set, continuous characters first ("" for the characters of a
  // set without a header line); empty when there were none.
  const std::vector<std::string>& header_names() const { return headernames_; }
  // After a failed read: what likely caused it, for standard error, after
  // the name of the file ("" when nothing is known).
  const std::string& hint() const { return hint_; }

 private:
  FILE* in_;
  bool continuous_, discrete_, relaxed_;
  std::vector<std::string> headernames_;
  std::string hint_;
  // The counts of the first data set; 0 before it.
  long sppwas_ = 0, chars1was_ = 0, chars2was_ = 0;
};

// Byte count of n items of size bytes for mymalloc; an absurd count gives
// LONG_MAX, which the allocator refuses, rather than a wrapped small block.
long blockbytes(long n, long size);

}  // namespace ondrel
