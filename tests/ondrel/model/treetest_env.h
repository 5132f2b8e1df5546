// Helpers of the tree tests: species name fields, tree files in temporary
// streams, and a FlatTree written out as text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cont/flat_tree.h"
#include "vornix/newick.h"
#include "vornix/types.h"

namespace treetest {

// A stream holding text, positioned at its start.
inline FILE* text_stream(const std::string& text) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// Same text with every line feed turned into a carriage return and line feed.
inline std::string crlf(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

// The name fields of the species: each name padded with blanks to its field.
inline std::vector<std::string> fields(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(name_field(n));
  return out;
}

// The tree as text: a fork is (children), a tip its species number from 1,
// and every node but the root is followed by :length.  A branch whose two
// records hold different lengths shows both, as :down/up.
inline std::string render(const FlatTree& t, long k = 0) {
  std::string s;
  if (t.istip[k]) {
    s = std::to_string(t.species[k] + 1);
  } else {
    s = "(";
    for (long c = t.kidbeg[k]; c < t.kidend[k]; c++) {
      if (c > t.kidbeg[k]) s += ",";
      s += render(t, t.kids[c]);
    }
    s += ")";
  }
  if (k != 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, ":%g", t.vdown[k]);
    s += buf;
    if (t.vup[k] != t.vdown[k]) {
      std::snprintf(buf, sizeof buf, "/%g", t.vup[k]);
      s += buf;
    }
  }
  return s;
}

}  // namespace treetest
