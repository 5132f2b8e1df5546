// The character-set partition file: one label symbol per character.
#include "ondrel/model/partition.h"

#include <cstdio>

#include "vornix/error.h"
#include "vornix/fatal.h"
#include "vornix/scan.h"

namespace ondrel {

std::vector<long> read_partition(FILE* in, long chars, long* extra) {
  std::vector<long> labels;
  for (long i = 0; i < chars; i++) {
    // Blanks and line ends before and between the symbols are skipped.
    char ch;
    // Line ends are passed before each read, so the symbols may be spread over several lines.
    do {
      if (eoln(in)) scan_eoln(in);
      ch = gettc(in);
      if (ch == '\n') ch = ' ';
    } while (ch == ' ');
    long label;
    if (ch >= '0' && ch <= '9') {
      label = ch - '0';
    } else if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
      // Folding to upper case first lets one offset serve both cases: 'a' becomes 'A' (65), and 65
      // - 55 gives 10.
      if (ch >= 'a') ch = static_cast<char>(ch - 'a' + 'A');
      label = ch - 55;  // 'A' is 10, 'Z' is 35
    } else {
      throw vornix::InputError(
          vornix::format("\n\nERROR: Bad weight character: %c\n\n", ch));
    }
    labels.push_back(label);
  }
  // Counting runs to the end of the file and so uses up the stream; with chars 3, "001 01" sets
  // *extra to 2. Symbols are not checked here, so a '#' counts too.
  if (extra != nullptr) {
    *extra = 0;
    for (int c = std::getc(in); c != EOF; c = std::getc(in))
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') ++*extra;
    return labels;
  }
  scan_eoln(in);
  return labels;
}

std::string one_set_fault(const std::vector<long>& labels,
                          const std::string& name) {
  // One label that differs from the first proves two sets. Empty labels skip the loop and get the
  // refusal as well, shown with label 0.
  for (long l : labels)
    if (l != labels.front()) return "";
  return vornix::format(
      "\nERROR: the weights file \"%s\" puts every character in one set "
      "(label %ld);\n"
      "       a test between one set and nothing has no degrees of freedom"
      " (df = 0):\n"
      "       give each character the label of one of two sets or more, "
      "e.g. 001\n\n",
      name.c_str(), labels.empty() ? 0L : labels.front());
}

}  // namespace ondrel
