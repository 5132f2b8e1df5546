// Names of the characters, from a file of one name a line (--names=FILE,
// continuous characters first, as in the data) or from the header lines of
// a data file read with --relaxed-names.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ondrel {

// The names in f, one a line: a line end of any style, blanks and tabs
// around a name dropped, empty lines at the end of the file passed over.
// An empty line before the last name, or a name name_fault refuses, throws
// vornix::InputError naming `path` and the line.
std::vector<std::string> read_names(std::FILE* f, const std::string& path);

// What keeps a character's name out of the outputs that show it (bytes
// that are not UTF-8, control characters), with the name as a message may
// show it; "" for a name that can stand as it is.
std::string name_fault(const std::string& name);

// The refusal of `count` names for a data set of `chars` characters, from
// the names file `path` ("" when they fit).
std::string names_fault(std::size_t count, long chars, const std::string& path);

}  // namespace ondrel
