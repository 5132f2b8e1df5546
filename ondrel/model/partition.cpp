// The character-set partition file: one label symbol per character.
#include "ondrel/model/partition.h"

#include "vornix/fatal.h"
#include "vornix/scan.h"

namespace ondrel {

std::vector<long> read_partition(FILE* in, long chars) {
  std::vector<long> labels;
  for (long i = 0; i < chars; i++) {
    // Blanks and line ends before and between the symbols are skipped.
    char ch;
    do {
      if (eoln(in)) scan_eoln(in);
      ch = gettc(in);
      if (ch == '\n') ch = ' ';
    } while (ch == ' ');
    long label;
    if (ch >= '0' && ch <= '9') {
      label = ch - '0';
    } else if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
      if (ch >= 'a') ch = static_cast<char>(ch - 'a' + 'A');
      label = ch - 55;  // 'A' is 10, 'Z' is 35
    } else {
      throw vornix::InputError(
          vornix::format("\n\nERROR: Bad weight character: %c\n\n", ch));
    }
    labels.push_back(label);
  }
  scan_eoln(in);
  return labels;
}

}  // namespace ondrel
