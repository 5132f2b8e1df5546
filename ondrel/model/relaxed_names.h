// Names of any length (--relaxed-names), as most phylogenetics programs and
// R's write.table write them: a species name ends at the first blank or tab
// (or, when it starts with a double or single quote, at the closing quote,
// so "Lepomis gibbosus" is one name), and is matched in full to the tree's
// leaf names, an underscore on either side standing for a blank.
//
// A header line of character names is recognised right after a counts
// line, when it cannot be a species row: it holds as many fields as the
// block has characters (or one more whose first field is the empty "", as
// write.table(col.names = NA) writes), and either it is a single field or
// its second field is not a value (a number for continuous characters, a
// word of 0, 1 and ? for discrete ones).  A species row always has its
// first value after its name on its own line, so it never looks like this.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

// The key a name is matched by: the name with every underscore a blank.
std::string name_key(const std::string& name);

// The fields of a line: runs of characters between blanks and tabs, a field
// that starts with a quote running to the same quote (the quotes dropped).
std::vector<std::string> line_fields(const std::string& line);

// The character names of a header line for a block of `chars` characters,
// or nothing when the line is not a header (see above).
std::optional<std::vector<std::string>> header_names(const std::string& line,
                                                     long chars,
                                                     bool continuous);

// Reads the name of species `species` (from 1) at f's position: blanks and
// tabs before it skipped, then a quoted name or one word.  A line end or the
// end of the file before the name, an empty or unclosed name, or a name
// holding ( ) : ; , [ ] throws vornix::InputError.
std::string read_relaxed_name(std::FILE* f, long species);

// When the line at f's position is a header for a block of `chars`
// characters, reads it (with its line end) and returns its names; otherwise
// leaves f where it was.  A file that cannot seek has no header.
std::optional<std::vector<std::string>> take_header(std::FILE* f, long chars,
                                                    bool continuous);

// A name padded with blanks to at least the width of a name field, as the
// data echo shows it.
std::string echo_name(const std::string& name);

}  // namespace ondrel
