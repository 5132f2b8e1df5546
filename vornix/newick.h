// Newick tree reader of the shared library.  The parser tells the calling
// program of every element as it is read; the program decides what to keep.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "vornix/types.h"

// The species a tree's leaves are bound to.  A leaf name (as
// take_name_from_tree stores it: MAXNCH characters, '\0' after its end)
// matches a species name field when every one of the first NMLNGTH positions
// matches: equal characters, an underscore in the species name against a
// blank, or a blank in the species name against the end of the leaf name.
// The index maps each name field to the first species bearing it and notes
// which characters occur at each position, so that the few fields a leaf name
// can match are looked up directly instead of scanning every species; the
// answer is the scan's: the first species in data order that matches.
class SpeciesIndex {
 public:
  // fields[s]: the name field of species s + 1 (shorter ones are read as
  // padded with blanks to NMLNGTH characters).
  explicit SpeciesIndex(const std::vector<std::string>& fields);
  // First species (1 to size()) whose name field matches str; 0 if none.
  long find(const char* str) const;
  long size() const { return count_; }

 private:
  long count_ = 0;
  std::unordered_map<std::string, long> first_;  // name field -> species
  bool present_[NMLNGTH][256];                    // characters per position
};

// The species a leaf name matches, by scanning every name field in turn:
// what SpeciesIndex::find answers, the slow way.
long scan_names(const std::vector<std::string>& fields, const char* str);

// The name field of a species as it is padded in an index: NMLNGTH
// characters.
std::string name_field(const std::string& name);

// Next non-blank character, crossing line ends; keeps the parenthesis balance.
void getch(char* c, long* parens, FILE* treefile);
// Reads a leaf name into str (its first MAXNCH characters, underscores as
// blanks); with whole not null, the whole name is also kept there, however
// long, without the blanks that end it; with written not null, the same
// with its underscores as the file writes them.
long take_name_from_tree(char* ch, char* str, FILE* intree,
                         std::string* whole = nullptr,
                         std::string* written = nullptr);
// Stops the run: no species matches the leaf name str.
[[noreturn]] void unknown_leaf(const char* str);
// The message of unknown_leaf for a leaf name (its first MAXNCH characters
// up to a '\0').
std::string unknown_leaf_text(const std::string& name);
// The messages of a tree with more forks than its species allow, and of a
// fork of one branch.
std::string too_many_nodes_text();
std::string unifurcation_text();
// The species (from 1) of the first name field a leaf name matches; a name
// no species matches stops the run.
long match_names_to_data(const SpeciesIndex& names, const char* str);
// Reads a branch length, the characters after a ':' up to the first that
// is no digit, '.', sign or exponent letter (left in *ch), as a value and a
// divisor whose quotient is the length; with text, also the characters as
// written.  An exponent letter without digits stops the run.
void processlength(double* valyew, double* divisor, char* ch,
                   boolean* lengthIsNegative, FILE* intree, long* parens,
                   std::string* text = nullptr);

// What the reading of one tree tells its caller, element by element in the
// order they are read.  Elements are numbered from 0 (the outermost fork)
// in that order, which is pre-order with the children of a fork in the
// order they are written; a parent is -1 for the outermost fork.
class NewickSink {
 public:
  virtual ~NewickSink() = default;
  // A '(' opened fork number `fork` (numbered from spp + 1).
  virtual void fork(long element, long parent, long fork) = 0;
  // A leaf's name was read: str holds its first MAXNCH characters
  // (underscores as blanks, '\0' after its end), whole the whole name
  // without the blanks that end it.
  virtual void leaf(long element, long parent, const char* str,
                    const std::string& whole) = 0;
  // The branch length written after the element (a ':' followed it).
  virtual void length(long element, double value) = 0;
};

// What the reading of one tree is given, and what it leaves.
struct NewickRead {
  NewickSink* sink = nullptr;  // told of every element
  long spp = 0;                // forks are numbered from spp + 1
  long maxnodes = -1;          // largest fork number allowed; -1: any
  boolean unifok = 0;          // a fork of one branch is allowed
  // Left by the reading.
  long elements = 0;           // elements of the tree read
  long nextnode = 0;           // number of the last fork read
  boolean goteof = 0;          // no tree was left in the file
  std::string leaf;            // the whole name of the last leaf read
  std::string written;         // the same as the file writes it
};

// Reads the next tree of the file.  With no tree left (only empty lines, or
// nothing), sets r.goteof and returns with nothing else changed.
void treeread(FILE* treefile, NewickRead& r);
