// Helpers of the tree tests: species name fields, tree files in temporary
// streams, and a FlatTree written out as text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

// What the Newick reader told while reading: every event in order (a fork
// with its number, a leaf with the species it binds to from 1, a length
// with its value), each with its element and the element's parent (a
// length: -2).
struct Event {
  char kind;  // 'f', 'l' or ':'
  long element, parent;
  double value;  // fork number, species or length
  bool operator==(const Event& o) const {
    return kind == o.kind && element == o.element && parent == o.parent &&
           value == o.value;
  }
};

class Recording : public NewickSink {
 public:
  explicit Recording(const SpeciesIndex& index) : index_(index) {}
  void fork(long element, long parent, long fork) override {
    events.push_back({'f', element, parent, static_cast<double>(fork)});
  }
  void leaf(long element, long parent, const char* str,
            const std::string&) override {
    const long s = match_names_to_data(index_, str);
    tips.push_back(s);
    events.push_back({'l', element, parent, static_cast<double>(s)});
  }
  void length(long element, double value) override {
    lengths.push_back(value);
    events.push_back({':', element, -2, value});
  }
  std::vector<Event> events;
  std::vector<long> tips;  // species bound, in order
  std::vector<double> lengths;

 private:
  const SpeciesIndex& index_;
};

}  // namespace treetest
