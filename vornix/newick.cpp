// Newick tree reader.  The parser tells the caller of every fork, leaf and
// branch length as it reads them.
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

// Species name characters that match the leaf name character t at position
// j and occur there in some species name.
int candidates(const bool (&present)[NMLNGTH][256], char t, int j,
               char* out) {
  int n = 0;
  auto add = [&](char c) {
    if (present[j][static_cast<unsigned char>(c)]) out[n++] = c;
  };
  add(t);
  if (t == ' ') add('_');
  if (t == '\0') add(' ');
  return n;
}

// One fork being read, or one element about to be read.
struct Frame {
  long parent;    // parent element, -1 for the outermost fork
  long element;   // the element's number once it is made, else -1
  long nodei;     // fork number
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
long take_name_from_tree(char* ch, char* str, FILE* intree,
                         std::string* whole, std::string* written) {
  long n = 0;
  if (whole != nullptr) whole->clear();
  if (written != nullptr) written->clear();
  do {
    if (written != nullptr && *ch != '\0') *written += *ch;
    if (*ch == '_') *ch = ' ';
    if (n < MAXNCH) str[n++] = *ch;
    if (whole != nullptr) *whole += *ch;
    if (eoln(intree)) scan_eoln(intree);
    *ch = gettc(intree);
    if (*ch == '\n') *ch = ' ';
  } while (std::strchr(":,)[;", *ch) == nullptr || *ch == '\0');
  if (whole != nullptr)
    while (!whole->empty() && whole->back() == ' ') whole->pop_back();
  if (written != nullptr)
    while (!written->empty() && written->back() == ' ') written->pop_back();
  return n;
}

std::string name_field(const std::string& name) {
  std::string key = name.substr(0, NMLNGTH);
  key.resize(NMLNGTH, ' ');
  return key;
}

SpeciesIndex::SpeciesIndex(const std::vector<std::string>& fields)
    : count_(static_cast<long>(fields.size())) {
  first_.reserve(fields.size());
  std::memset(present_, 0, sizeof(present_));
  for (long i = 0; i < count_; i++) {
    std::string key = name_field(fields[i]);
    first_.emplace(key, i + 1);
    for (int j = 0; j < NMLNGTH; j++)
      present_[j][static_cast<unsigned char>(key[j])] = true;
  }
}

long SpeciesIndex::find(const char* str) const {
  char cand[NMLNGTH][3];
  int ncand[NMLNGTH];
  for (int j = 0; j < NMLNGTH; j++) {
    ncand[j] = candidates(present_, str[j], j, cand[j]);
    if (ncand[j] == 0) return 0;
  }
  // Every combination of the candidates, as a counter over the positions.
  int pick[NMLNGTH] = {0};
  long best = 0;
  std::string key(NMLNGTH, ' ');
  for (;;) {
    for (int j = 0; j < NMLNGTH; j++) key[j] = cand[j][pick[j]];
    auto it = first_.find(key);
    if (it != first_.end() && (best == 0 || it->second < best))
      best = it->second;
    int j = 0;
    while (j < NMLNGTH && ++pick[j] == ncand[j]) pick[j++] = 0;
    if (j == NMLNGTH) break;
  }
  return best;
}

long scan_names(const std::vector<std::string>& fields, const char* str) {
  for (std::size_t i = 0; i < fields.size(); i++) {
    const std::string name = name_field(fields[i]);
    bool found = true;
    for (int j = 0; j < NMLNGTH; j++) {
      char s = name[j];
      char t = str[j];
      if (!(t == s || (s == '_' && t == ' ') || (s == ' ' && t == '\0'))) {
        found = false;
        break;
      }
    }
    if (found) return static_cast<long>(i) + 1;
  }
  return 0;
}

std::string unknown_leaf_text(const std::string& name) {
  std::string shown;
  for (std::size_t i = 0; i < name.size() && i < static_cast<std::size_t>(MAXNCH) && name[i] != '\0';
       i++)
    shown += name[i];
  return "\n\nERROR: Cannot find species: " + shown + " in data file\n\n";
}

void unknown_leaf(const char* str) {
  throw vornix::InputError(unknown_leaf_text(str));
}

std::string too_many_nodes_text() {
  return "ERROR in input tree file: Attempting to allocate too\n"
         "many nodes. This is usually caused by a unifurcation.\n"
         "To use this tree with this program  use Velmor to read\n"
         "and write this tree.\n";
}

std::string unifurcation_text() {
  return "ERROR in input tree file: A Unifurcation was detetected.\n"
         "To use this tree with this program use velmor to read and"
         " write this tree\n";
}

long match_names_to_data(const SpeciesIndex& names, const char* str) {
  const long s = names.find(str);
  if (s == 0) unknown_leaf(str);
  return s;
}

// Reads a branch length as a value and a divisor; the length is their
// quotient.  The character that ends the number is left in *ch.
void processlength(double* valyew, double* divisor, char* ch,
                   boolean* lengthIsNegative, FILE* intree, long* parens,
                   std::string* text) {
  boolean pointread = 0, hasExponent = 0, exponentSignSet = 0,
          exponentIsNegative = 0;
  long exponent = 0, exponentDigits = 0;
  std::string read;  // the characters of the length, for messages
  *valyew = 0.0;
  *divisor = 1.0;
  *lengthIsNegative = 0;
  getch(ch, parens, intree);
  if (*ch == '+') {
    read += *ch;
    getch(ch, parens, intree);
  }
  if (*ch == '-') {
    read += *ch;
    *lengthIsNegative = 1;
    getch(ch, parens, intree);
  }
  while ((*ch >= '0' && *ch <= '9') || *ch == '.' || *ch == '+' ||
         *ch == '-' || *ch == 'E' || *ch == 'e') {
    read += *ch;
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
        exponentDigits++;
        if (exponent < MAXEXPONENT) exponent = exponent * 10 + digit;
      } else {
        *valyew = *valyew * 10.0 + digit;
        if (pointread) *divisor *= 10.0;
      }
    }
    getch(ch, parens, intree);
  }
  // An exponent letter with no digits after it ends no number.
  if (hasExponent && exponentDigits == 0)
    throw vornix::InputError(vornix::format(
        "\n\nERROR: Branch length \"%s\" has no digits after its exponent"
        " letter.\n\n",
        read.c_str()));
  if (text != nullptr) *text = read;
  if (hasExponent) {
    if (exponentIsNegative)
      *divisor *= std::pow(10.0, static_cast<double>(exponent));
    else
      *divisor /= std::pow(10.0, static_cast<double>(exponent));
  }
  if (*lengthIsNegative) *valyew = -*valyew;
}

// Stops the run on a branch length that goes on with something no number
// holds ("nan", "inf", "0x10"): the length as written, up to the next
// , ) ; [ or line end.
[[noreturn]] static void notanumber(std::string text, char* ch, FILE* treefile) {
  text += *ch;
  while (text.size() < MAXNCH && !eoln(treefile) && !eoff(treefile)) {
    const char c = gettc(treefile);
    if (std::strchr(",);[ ", c) != nullptr) break;
    text += c;
  }
  throw vornix::InputError(vornix::format(
      "\n\nERROR: Branch length \"%s\" is not a number.\n\n", text.c_str()));
}

// Reads one element whose first character is *ch: a fork with all that it
// holds, or a leaf.  Forks still open wait on an explicit stack; each frame
// resumes where a recursive call for its branch would have returned.
static void addelement(char* ch, long* parens, FILE* treefile, NewickRead& r) {
  char str[MAXNCH + 1];
  std::memset(str, 0, sizeof(str));
  std::vector<Frame> stack;
  stack.push_back(Frame{-1, -1, 0, 0, false});

  while (!stack.empty()) {
    Frame& f = stack.back();
    bool forkdone = false;  // the fork's last branch has just been read
    bool branch = false;    // a further branch of the fork is to be read

    if (!f.started) {
      f.started = true;
      if (*ch == '(') {
        r.nextnode++;
        f.nodei = r.nextnode;
        if (r.maxnodes != -1 && f.nodei > r.maxnodes)
          throw vornix::InputError(too_many_nodes_text());
        f.element = r.elements++;
        r.sink->fork(f.element, f.parent, f.nodei);
        branch = true;
      } else if (*ch == ')') {
        getch(ch, parens, treefile);
      } else {
        std::memset(str, 0, sizeof(str));
        take_name_from_tree(ch, str, treefile, &r.leaf, &r.written);
        if (*ch == ')') (*parens)--;
        f.element = r.elements++;
        r.sink->leaf(f.element, f.parent, str, r.leaf);
      }
    } else {
      // A branch of this fork has been read.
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
      getch(ch, parens, treefile);
      if (*ch == ',' || *ch == ':') {
        ungetc(*ch, treefile);
        *ch = 0;
      } else if (*ch == ')') {
        ungetc(*ch, treefile);
        (*parens)++;
        *ch = 0;
      }
      const long parent = f.element;
      stack.push_back(Frame{parent, -1, 0, 0, false});
      continue;  // f is no longer valid
    }

    if (forkdone && f.furs <= 1 && !r.unifok)
      throw vornix::InputError(unifurcation_text());

    // The element is complete: read its length.
    if (*ch == ':') {
      double value, divisor;
      boolean negative;
      std::string text;
      processlength(&value, &divisor, ch, &negative, treefile, parens, &text);
      if (*ch == '\0' || std::strchr(",);[", *ch) == nullptr)
        notanumber(text, ch, treefile);
      if (f.element >= 0) r.sink->length(f.element, value / divisor);
    }
    stack.pop_back();
  }
}

void treeread(FILE* treefile, NewickRead& r) {
  char ch = ' ';
  long parens = 0;
  r.goteof = 0;
  r.nextnode = r.spp;
  while (eoln(treefile) && !eoff(treefile)) scan_eoln(treefile);
  if (eoff(treefile)) {
    r.goteof = 1;
    return;
  }
  do {
    getch(&ch, &parens, treefile);
  } while (ch != '(');
  r.elements = 0;
  addelement(&ch, &parens, treefile, r);
  scan_eoln(treefile);
  while (eoln(treefile) && !eoff(treefile)) scan_eoln(treefile);
  if (parens != 0)
    throw vornix::InputError("\n\nERROR in tree file: unmatched parentheses\n\n");
}
