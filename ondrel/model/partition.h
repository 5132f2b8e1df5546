// The partition file of the test: which of the two sets each character
// belongs to.
#pragma once

#include <cstdio>
#include <vector>

namespace ondrel {

// Reads one label symbol per character from in: a digit (0 to 9) or a
// letter (A to Z in either case, 10 to 35), blanks and line ends before and
// between them skipped; the rest of the line after the last is passed over.
// A bad symbol or a file that ends early stops the run
// (vornix::InputError).
std::vector<long> read_partition(FILE* in, long chars);

}  // namespace ondrel
