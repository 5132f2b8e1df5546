// Newick tree reader.  The parser reports every step to the caller's
// callback, which supplies the records and stores the lengths.
//
// Trees may be very large and very deep (a caterpillar of 100,000 species
// nests 99,999 forks), so the reader keeps its own stack of open forks
// instead of recursing; the order of the callback steps and of the characters
// read is that of reading each element with a recursive call.
#include "vornix/newick.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vornix/fatal.h"
#include "vornix/scan.h"

namespace {

// Largest exponent kept while reading a branch length: ten to this power is
// already infinite in double precision, so saturating here changes no value
// and keeps a long run of exponent digits from overflowing the counter.
constexpr long MAXEXPONENT = 100000;

// Lookup of species names while a tree is read.  A tree name matches a
// species name when every one of the first NMLNGTH positions matches: equal
// characters, an underscore in the species name against a blank, or a blank
// in the species name against the end of the tree name.  The index maps each
// species name field to the first species bearing it and notes which
// characters occur at each position, so that the few species names a tree
// name can match are looked up directly instead of scanning every species for
// every leaf.  The answer is the same as that of the scan: the first species
// in data order that matches.
struct NameIndex {
  bool active = false;
  const naym* names = nullptr;
  long count = 0;
  std::unordered_map<std::string, long> first;  // name field -> species
  bool present[NMLNGTH][256];                   // characters met per position
};

NameIndex nameindex;

void build_name_index() {
  nameindex.first.clear();
  nameindex.first.reserve(static_cast<std::size_t>(spp));
  std::memset(nameindex.present, 0, sizeof(nameindex.present));
  for (long i = 0; i < spp; i++) {
    std::string key(nayme[i], NMLNGTH);
    nameindex.first.emplace(key, i + 1);
    for (int j = 0; j < NMLNGTH; j++)
      nameindex.present[j][static_cast<unsigned char>(nayme[i][j])] = true;
  }
  nameindex.names = nayme;
  nameindex.count = spp;
  nameindex.active = true;
}

void drop_name_index() {
  nameindex.active = false;
  nameindex.first.clear();
}

// Species name characters that match the tree name character t at position j
// and occur there in some species name.
int candidates(char t, int j, char* out) {
  int n = 0;
  auto add = [&](char c) {
    if (nameindex.present[j][static_cast<unsigned char>(c)]) out[n++] = c;
  };
  add(t);
  if (t == ' ') add('_');
  if (t == '\0') add(' ');
  return n;
}

// First species (1 to spp) whose name field matches str; 0 if none.
long lookup_name(const char* str) {
  char cand[NMLNGTH][3];
  int ncand[NMLNGTH];
  for (int j = 0; j < NMLNGTH; j++) {
    ncand[j] = candidates(str[j], j, cand[j]);
    if (ncand[j] == 0) return 0;
  }
  // Every combination of the candidates, as a counter over the positions.
  int pick[NMLNGTH] = {0};
  long best = 0;
  std::string key(NMLNGTH, ' ');
  for (;;) {
    for (int j = 0; j < NMLNGTH; j++) key[j] = cand[j][pick[j]];
    auto it = nameindex.first.find(key);
    if (it != nameindex.first.end() && (best == 0 || it->second < best))
      best = it->second;
    int j = 0;
    while (j < NMLNGTH && ++pick[j] == ncand[j]) pick[j++] = 0;
    if (j == NMLNGTH) break;
  }
  return best;
}

// First species whose name field matches str, by scanning the names.
long scan_names(const char* str, long nspp) {
  for (long i = 0; i < nspp; i++) {
    bool found = true;
    for (int j = 0; j < NMLNGTH; j++) {
      char s = nayme[i][j];
      char t = str[j];
      if (!(t == s || (s == '_' && t == ' ') || (s == ' ' && t == '\0'))) {
        found = false;
        break;
      }
    }
    if (found) return i + 1;
  }
  return 0;
}

// One fork being read, or one element about to be read.
struct Frame {
  node** p;       // where the element's record goes
  node* q;        // parent record, null for the outermost fork
  node* pfirst;   // first (bottom) record of the fork
  node* r;        // record of the branch being read
  long nodei;     // fork number
  long len;       // length of the leaf name
  long furs;      // branches counted so far
  bool started;   // the element's first character has been dealt with
};

}  // namespace

// Next non-blank character, crossing line ends; a line feed or a tab counts
// as a blank.  Keeps the parenthesis balance.
void getch(char* c, long* parens, FILE* treefile) {
  do {
    if (eoln(treefile)) scan_eoln(treefile);
    *c = gettc(treefile);
    if (*c == '\n' || *c == '\t') *c = ' ';
  } while (*c == ' ' && !eoff(treefile));
  if (*c == '(') (*parens)++;
  if (*c == ')') (*parens)--;
}

// Reads a leaf name whose first character is *ch, up to one of : , ) [ ;
// which is left in *ch.  Underscores become blanks, line ends are dropped
// and at most MAXNCH characters are stored.  Returns the number stored.
long take_name_from_tree(char* ch, char* str, FILE* intree) {
  long n = 0;
  do {
    if (*ch == '_') *ch = ' ';
    if (n < MAXNCH) str[n++] = *ch;
    if (eoln(intree)) scan_eoln(intree);
    *ch = gettc(intree);
    if (*ch == '\n') *ch = ' ';
  } while (std::strchr(":,)[;", *ch) == nullptr || *ch == '\0');
  return n;
}

// Binds a leaf name to the tip record of the first species it matches.
void match_names_to_data(const char* str, pointarray treenode, node** p,
                         long spp) {
  long s;
  if (nameindex.active && nameindex.names == nayme && nameindex.count == spp)
    s = lookup_name(str);
  else
    s = scan_names(str, spp);
  if (s == 0) {
    std::string name;
    for (int i = 0; i < MAXNCH && str[i] != '\0'; i++) name += str[i];
    throw vornix::InputError("\n\nERROR: Cannot find species: " + name +
                             " in data file\n\n");
  }
  *p = treenode[s - 1];
}

// Reads a branch length as a value and a divisor; the length is their
// quotient.  The character that ends the number is left in *ch.
void processlength(double* valyew, double* divisor, char* ch,
                   boolean* lengthIsNegative, FILE* intree, long* parens) {
  boolean pointread = 0, hasExponent = 0, exponentSignSet = 0,
          exponentIsNegative = 0;
  long exponent = 0;
  *valyew = 0.0;
  *divisor = 1.0;
  *lengthIsNegative = 0;
  getch(ch, parens, intree);
  if (*ch == '+') getch(ch, parens, intree);
  if (*ch == '-') {
    *lengthIsNegative = 1;
    getch(ch, parens, intree);
  }
  while ((*ch >= '0' && *ch <= '9') || *ch == '.' || *ch == '+' ||
         *ch == '-' || *ch == 'E' || *ch == 'e') {
    if (*ch == '.') {
      if (pointread)
        throw vornix::InputError(
            "\n\nERROR: Branch length found with more than one '.' in it."
            "\n\n");
      pointread = 1;
    } else if (*ch == '+' || *ch == '-') {
      if (!hasExponent || exponentSignSet)
        throw vornix::InputError(vornix::format(
            "\n\nERROR: Branch length found with '%c' in an unexpected "
            "place.\n\n",
            *ch));
      exponentSignSet = 1;
      exponentIsNegative = (*ch == '-');
    } else if (*ch == 'E' || *ch == 'e') {
      if (hasExponent)
        throw vornix::InputError(
            "\n\nERROR: Branch length found with more than one 'E' in it."
            "\n\n");
      hasExponent = 1;
    } else {
      long digit = *ch - '0';
      if (hasExponent) {
        if (exponent < MAXEXPONENT) exponent = exponent * 10 + digit;
      } else {
        *valyew = *valyew * 10.0 + digit;
        if (pointread) *divisor *= 10.0;
      }
    }
    getch(ch, parens, intree);
  }
  if (hasExponent) {
    if (exponentIsNegative)
      *divisor *= std::pow(10.0, static_cast<double>(exponent));
    else
      *divisor /= std::pow(10.0, static_cast<double>(exponent));
  }
  if (*lengthIsNegative) *valyew = -*valyew;
}

// Reads one element whose first character is *ch: a fork with all that it
// holds, or a leaf.  Forks still open wait on an explicit stack; each frame
// resumes where a recursive call for its branch would have returned.
void addelement(node** p, node* q, char* ch, long* parens, FILE* treefile,
                pointarray treenode, boolean* goteof, boolean* first,
                pointarray nodep, long* nextnode, long* ntips,
                boolean* haslengths, node** grbg, initptr initnode,
                boolean unifok, long maxnodes) {
  (void)goteof;
  (void)first;
  (void)haslengths;
  char str[MAXNCH + 1];
  std::memset(str, 0, sizeof(str));
  std::vector<Frame> stack;
  stack.push_back(Frame{p, q, nullptr, nullptr, 0, 0, 0, false});

  while (!stack.empty()) {
    Frame& f = stack.back();
    bool forkdone = false;  // the fork's last branch has just been read
    bool branch = false;    // a further branch of the fork is to be read

    if (!f.started) {
      f.started = true;
      if (*ch == '(') {
        (*nextnode)++;
        f.nodei = *nextnode;
        if (maxnodes != -1 && f.nodei > maxnodes)
          throw vornix::InputError(
              "ERROR in input tree file: Attempting to allocate too\n"
              "many nodes. This is usually caused by a unifurcation.\n"
              "To use this tree with this program  use Velmor to read\n"
              "and write this tree.\n");
        initnode(f.p, grbg, f.q, f.len, f.nodei, ntips, parens, bottom,
                 treenode, nodep, str, ch, treefile);
        f.pfirst = *f.p;
        branch = true;
      } else if (*ch == ')') {
        getch(ch, parens, treefile);
      } else {
        std::memset(str, 0, sizeof(str));
        f.len = take_name_from_tree(ch, str, treefile);
        if (*ch == ')') (*parens)--;
        initnode(f.p, grbg, f.q, f.len, f.nodei, ntips, parens, tip, treenode,
                 nodep, str, ch, treefile);
      }
    } else {
      // A branch of this fork has been read.
      initnode(&f.r, grbg, f.q, f.len, f.nodei, ntips, parens, hslength,
               treenode, nodep, str, ch, treefile);
      *f.p = f.r;
      if (*ch == ')') {
        // Last branch: skip any label after the closing parenthesis.
        do {
          getch(ch, parens, treefile);
        } while (*ch != ',' && *ch != ')' && *ch != '[' && *ch != ';' &&
                 *ch != ':');
        forkdone = true;
      } else {
        branch = true;
      }
    }

    if (branch) {
      f.furs++;
      initnode(&(*f.p)->next, grbg, f.q, f.len, f.nodei, ntips, parens,
               nonbottom, treenode, nodep, str, ch, treefile);
      f.r = (*f.p)->next;
      getch(ch, parens, treefile);
      if (*ch == ',' || *ch == ':') {
        ungetc(*ch, treefile);
        *ch = 0;
      } else if (*ch == ')') {
        ungetc(*ch, treefile);
        (*parens)++;
        *ch = 0;
      }
      node* r = f.r;
      stack.push_back(Frame{&r->back, r, nullptr, nullptr, 0, 0, 0, false});
      continue;  // f is no longer valid
    }

    if (forkdone) {
      if (f.furs <= 1 && !unifok)
        throw vornix::InputError(
            "ERROR in input tree file: A Unifurcation was detetected.\n"
            "To use this tree with this program use velmor to read and"
            " write this tree\n");
      (*f.p)->next = f.pfirst;
      *f.p = f.pfirst;
    }

    // The element is complete: join it to its parent and report what
    // follows it.
    if (f.q != nullptr && *f.p != nullptr) hookup(f.q, *f.p);
    initnode(f.p, grbg, f.q, f.len, f.nodei, ntips, parens, iter, treenode,
             nodep, str, ch, treefile);
    if (*ch == ':')
      initnode(f.p, grbg, f.q, f.len, f.nodei, ntips, parens, length,
               treenode, nodep, str, ch, treefile);
    else if (*ch != ';' && *ch != '[')
      initnode(f.p, grbg, f.q, f.len, f.nodei, ntips, parens, hsnolength,
               treenode, nodep, str, ch, treefile);
    if (*ch == '[')
      initnode(f.p, grbg, f.q, f.len, f.nodei, ntips, parens, treewt,
               treenode, nodep, str, ch, treefile);
    else if (*ch == ';')
      initnode(f.p, grbg, f.q, f.len, f.nodei, ntips, parens, unittrwt,
               treenode, nodep, str, ch, treefile);
    stack.pop_back();
  }
}

// Reads the next tree of the file.  With no tree left (only empty lines, or
// nothing), sets goteof and returns with nothing else changed.
void treeread(FILE* treefile, node** root, pointarray treenode,
              boolean* goteof, boolean* first, pointarray nodep,
              long* nextnode, boolean* haslengths, node** grbg,
              initptr initnode, boolean unifok, long maxnodes) {
  char ch = ' ';
  long parens = 0;
  long ntips = 0;
  *goteof = 0;
  *nextnode = spp;
  while (eoln(treefile) && !eoff(treefile)) scan_eoln(treefile);
  if (eoff(treefile)) {
    *goteof = 1;
    return;
  }
  do {
    getch(&ch, &parens, treefile);
  } while (ch != '(');
  *haslengths = 1;
  {
    // The index serves this tree only, however its reading ends.
    struct IndexScope {
      ~IndexScope() { drop_name_index(); }
    } scope;
    if (nayme != nullptr) build_name_index();
    addelement(root, nullptr, &ch, &parens, treefile, treenode, goteof, first,
               nodep, nextnode, &ntips, haslengths, grbg, initnode, unifok,
               maxnodes);
  }
  scan_eoln(treefile);
  while (eoln(treefile) && !eoff(treefile)) scan_eoln(treefile);
  *first = 0;
  if (parens != 0)
    throw vornix::InputError("\n\nERROR in tree file: unmatched parentheses\n\n");
}
