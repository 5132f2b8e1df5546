// The partition file of the test: which of the two sets each character
// belongs to.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ondrel {

// Reads one label symbol per character from in: a digit (0 to 9) or a
// letter (A to Z in either case, 10 to 35), blanks and line ends before and
// between them skipped; the rest of the line after the last is passed over.
// A bad symbol or a file that ends early stops the run
// (vornix::InputError).
// With extra not null, it is set to the count of label symbols that follow
// the last one used, on its line and on the lines after (0 when none).
std::vector<long> read_partition(FILE* in, long chars, long* extra = nullptr);

// The refusal of labels that put every character in one set, for the file
// `name` ("" when there are two sets or more): the test would have no
// degrees of freedom.
std::string one_set_fault(const std::vector<long>& labels,
                          const std::string& name);

}  // namespace ondrel
