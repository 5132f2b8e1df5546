// Helpers of the tree tests: a species list and node table set up as the
// model set-up makes them, and a tree file in a temporary stream.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ondrel/ondrel.h"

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

// Fills nayme with the given names, each padded with blanks to its field.
inline void set_names(const std::vector<std::string>& names) {
  spp = static_cast<long>(names.size());
  nayme = static_cast<naym*>(mymalloc(spp * sizeof(naym)));
  for (long i = 0; i < spp; i++) {
    std::memset(nayme[i], ' ', NMLNGTH);
    std::memcpy(nayme[i], names[i].data(),
                names[i].size() < NMLNGTH ? names[i].size() : NMLNGTH);
  }
}

// Species, character count and the node table, as after the first data set.
inline void setup(const std::vector<std::string>& names, long nchars) {
  functions.new_node = cont_node_new;
  functions.tree_new = generic_tree_new;
  set_names(names);
  ondrel::chars = nchars;
  ondrel::nonodes = 2 * spp - 1;
  alloctree(&ondrel::curtree.nodep, ondrel::nonodes);
  setuptree(&ondrel::curtree, ondrel::nonodes);
  allocview(&ondrel::curtree, ondrel::nonodes, ondrel::chars);
  ondrel::root = nullptr;
  ondrel::grbg = nullptr;
  ondrel::firsttree = 1;
  ondrel::jth = 1;
}

inline void open_trees(const std::string& text) {
  if (intree != nullptr) std::fclose(intree);
  intree = text_stream(text);
}

// Releases everything as the end of the run does.
inline void teardown() {
  freeview(&ondrel::curtree, ondrel::nonodes);
  freetree(&ondrel::curtree.nodep, ondrel::nonodes);
  std::free(nayme);
  nayme = nullptr;
  if (intree != nullptr) std::fclose(intree);
  intree = nullptr;
  ondrel::root = nullptr;
}

inline node* tipnode(long s) { return ondrel::curtree.nodep[s - 1]; }

// Number of records of the ring of p; 0 if following next does not come back
// to p within limit steps.
inline int ringsize(node* p, int limit = 1000) {
  node* q = p;
  for (int n = 1; n <= limit; n++) {
    q = q->next;
    if (q == nullptr) return 0;
    if (q == p) return n;
  }
  return 0;
}

}  // namespace treetest
