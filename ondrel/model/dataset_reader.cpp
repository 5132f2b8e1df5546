// The data-set reader.  Each data set is read into blocks of its own, made
// as the reading needs them and in the order a row needs them, so that an
// absurd count is refused by the allocator with the size it asked for, and
// an absurd species count ends at the first missing row rather than after
// allocating every row; the blocks become the returned Dataset at the end.
#include "ondrel/model/dataset_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <limits>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ondrel/model/character_names.h"
#include "ondrel/model/relaxed_names.h"
#include "vornix/fatal.h"
#include "vornix/scan.h"

namespace ondrel {

long blockbytes(long n, long size) {
  if (n > 0 && n > LONG_MAX / size) return LONG_MAX;
  return n * size;
}

namespace {

// A zero-filled block from the allocator, released when it goes.
class Block {
 public:
  explicit Block(long bytes) : p_(mymalloc(bytes)) {}
  ~Block() { std::free(p_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  template <class T>
  T* as() const {
    return static_cast<T*>(p_);
  }

 private:
  void* p_;
};

// A block of n row pointers whose rows are made one by one, each released
// with the block.
template <class T>
class Rows {
 public:
  explicit Rows(long n) : block_(blockbytes(n, sizeof(T*))), n_(n) {}
  ~Rows() {
    T** r = rows();
    for (long s = 0; s < n_; s++) std::free(r[s]);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  T** rows() const { return block_.as<T*>(); }
  // Row s, made with room for n items if it is not there yet.
  T* row(long s, long n) {
    T*& r = rows()[s];
    if (r == nullptr) r = static_cast<T*>(mymalloc(blockbytes(n, sizeof(T))));
    return r;
  }

 private:
  Block block_;
  long n_;
};

bool forbiddenname(char ch) {
  return ch == '(' || ch == ')' || ch == ':' || ch == ',' || ch == ';' ||
         ch == '[' || ch == ']';
}

// The 10 characters of a name field, as they stand.
void putname(FILE* f, const char* name) {
  for (long j = 0; j < NMLNGTH; j++) putc(name[j], f);
}

std::string notsame(const char* what, long n) {
  return vornix::format(
      "\nERROR: number of %s data set %ld is not the same\n"
      "       as in all the previous data sets\n",
      what, n);
}

// The name field of a discrete row of a data set with continuous
// characters, read as a continuous row's name is (a tab ends the name and
// blanks fill the rest of the field), with the messages of this block.
void discretename(FILE* f, char* name) {
  bool tabbed = false;
  for (long j = 0; j < NMLNGTH; j++) {
    if (eoff(f) || eoln(f))
      throw vornix::InputError(
          "\n\nERROR: end-of-line or end-of-file"
          " in the middle of species name\n\n");
    if (tabbed) {
      name[j] = ' ';
      continue;
    }
    const char ch = gettc(f);
    name[j] = ch;
    if (forbiddenname(ch))
      throw vornix::InputError(vornix::format(
          "\nERROR: Species name may not contain characters ( ) : ; , [ ] \n"
          "       In name of this species there is character %c\n\n",
          ch));
    if (ch == '\t') {
      name[j] = ' ';
      tabbed = true;
    }
  }
}

// The hint for a row whose first value is not one: a species name longer
// than the name field runs on into the values.
std::string longname(long species) {
  return vornix::format(
      "species %ld: the first value is not one; if the species names are\n"
      "      longer than %d characters (or end at a blank), give "
      "--relaxed-names\n",
      species, NMLNGTH);
}

// Reads one continuous value as fscanf's %lf does, or a missing value: '?'
// or NA in any case, standing alone (a blank, a line end or the end of the
// file after it).  Returns 1 for a number, 0 for something else, EOF at
// the end of the file; `missing` says whether the value read is missing.
int readvalue(FILE* in, double& x, bool& missing) {
  missing = false;
  int ch = getc(in);
  while (ch != EOF && std::isspace(ch)) ch = getc(in);
  if (ch == EOF) return EOF;
  const auto alone = [in] {
    const int next = getc(in);
    if (next == EOF) return true;
    ungetc(next, in);
    return std::isspace(next) != 0;
  };
  if (ch == '?') {
    missing = alone();
    return missing ? 1 : 0;
  }
  if (ch == 'N' || ch == 'n') {
    // NA, or a number spelt NaN as %lf reads it; anything else is not one.
    const int a = getc(in);
    if (a != 'A' && a != 'a') return 0;
    const int b = getc(in);
    if (b == 'N' || b == 'n') {
      x = std::numeric_limits<double>::quiet_NaN();
      return 1;
    }
    if (b != EOF) ungetc(b, in);
    missing = b == EOF || std::isspace(b);
    return missing ? 1 : 0;
  }
  ungetc(ch, in);
  return fscanf(in, "%lf", &x);
}

// One data set while it is read.
struct Reading {
  Reading(FILE* in, FILE* echo, bool continuous, bool relaxed)
      : in(in), echo(echo), continuous(continuous), relaxed(relaxed) {}
  FILE* in;
  FILE* echo;  // null: no echo
  bool continuous;
  bool relaxed;  // names of any length (see relaxed_names.h)
  std::string hint;  // what likely caused the error being thrown
  std::vector<std::string> full;  // with relaxed names: each species' name
  // With relaxed names: the names of the header lines, if any.
  std::optional<std::vector<std::string>> header1, header2;
  long spp = 0, chars1 = 0, chars2 = 0, chars = 0;
  std::unique_ptr<Block> names;  // spp name fields of MAXNCH characters
  std::unique_ptr<Rows<double>> values;
  std::unique_ptr<Rows<char>> states;
  std::vector<std::pair<long, long>> gaps;  // missing values: species, character

  naym* name() const { return names->as<naym>(); }
  void makenames() {
    if (!names) names = std::make_unique<Block>(blockbytes(spp, sizeof(naym)));
    if (relaxed && full.empty()) full.resize(static_cast<std::size_t>(spp));
  }
  // Reads the name of species s: the name field, or with relaxed names the
  // whole name (whose first characters also fill the name field).
  void readname(long s) {
    if (!relaxed) {
      initname(in, s, name()[s]);
      return;
    }
    full[s] = read_relaxed_name(in, s + 1);
    const std::string field = echo_name(full[s]);
    for (long j = 0; j < NMLNGTH; j++) name()[s][j] = field[j];
  }
  void echoname(long s) const {
    if (relaxed)
      std::fputs(echo_name(full[s]).c_str(), echo);
    else
      putname(echo, name()[s]);
  }
  void readcontinuous();
  void readdiscrete();
  void checkstates() const;
  void echodiscrete();
  void refuseduplicates(const char* kind) const;
};

// Two rows of one species: the tree could bind only one of them, and the
// other would be missed without a word about why.
void Reading::refuseduplicates(const char* kind) const {
  std::unordered_map<std::string, long> rows;
  rows.reserve(static_cast<std::size_t>(spp));
  for (long s = 0; s < spp; s++) {
    const std::string key = relaxed ? name_key(full[s]) : std::string(name()[s], NMLNGTH);
    const auto placed = rows.emplace(key, s);
    if (placed.second) continue;
    std::string shown = relaxed ? full[s] : key;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    throw vornix::InputError(vornix::format(
        "\nERROR: species %s appears twice in the %s characters data set"
        " (rows %ld and %ld)\n",
        shown.c_str(), kind, placed.first->second + 1, s + 1));
  }
}

void Reading::readcontinuous() {
  makenames();
  values = std::make_unique<Rows<double>>(spp);
  if (echo) {
    fprintf(echo, "Continuous characters\n\n");
    fprintf(echo, "%4ld Species, %4ld Characters\n\n", spp, chars1);
    fprintf(echo, "Name                       Characters\n");
    fprintf(echo, "----                       ----------\n\n");
  }
  for (long s = 0; s < spp; s++) {
    scan_eoln(in);  // the counts line, or the last line of the row before
    if (s == 0 && relaxed) header1 = take_header(in, chars1, true);
    readname(s);
    double* row = values->row(s, chars1);
    if (echo) {
      echoname(s);
      fprintf(echo, "  ");
    }
    for (long c = 1; c <= chars1; c++) {
      if (eoln(in)) scan_eoln(in);
      // A value that is not a number, or a file that ends before the row is
      // complete, would leave values that were never read in the analysis.
      bool missing = false;
      int got = readvalue(in, row[c - 1], missing);
      if (got == EOF) throw vornix::end_of_file();
      if (got != 1 && c == 1 && !relaxed) hint = longname(s + 1);
      if (got != 1)
        throw vornix::InputError(vornix::format(
            "\n\nERROR: Value at position %ld of species %ld is not a "
            "number\n\n",
            c, s + 1));
      if (missing) gaps.push_back({s, c - 1});
      if (echo) {
        if (missing)
          fprintf(echo, " %9s", "?");
        else
          fprintf(echo, " %9.5f", row[c - 1]);
        if (c % 6 == 0) fprintf(echo, "\n          ");
      }
    }
    if (echo) putc('\n', echo);
  }
  scan_eoln(in);
  if (echo) putc('\n', echo);
  refuseduplicates("continuous");
}

void Reading::readdiscrete() {
  makenames();
  states = std::make_unique<Rows<char>>(spp);
  if (echo) headings(echo, chars, "Characters", "-----------");

  // Only blanks and tabs may follow the counts; then the line end.
  int ch = getc(in);
  while (ch == ' ' || ch == '\t') ch = getc(in);
  if (ch != EOF) ungetc(ch, in);
  if (eoln(in)) scan_eoln(in);
  if (relaxed) header2 = take_header(in, chars2, false);

  // With continuous data the rows name their species, looked up by name
  // field (the first species bearing it); each species must have exactly
  // one row, or another would keep no symbols of this set.
  std::unordered_map<std::string, long> byname;
  std::unique_ptr<Block> seenmarks;
  if (continuous) {
    seenmarks = std::make_unique<Block>(blockbytes(spp, 1));
    byname.reserve(static_cast<std::size_t>(spp));
    for (long t = 0; t < spp; t++)
      byname.emplace(relaxed ? name_key(full[t])
                             : std::string(name()[t], NMLNGTH),
                     t);
  }
  char* seen = continuous ? seenmarks->as<char>() : nullptr;

  char thisname[NMLNGTH];
  for (long i = 1; i <= spp; i++) {
    long s = i - 1;
    if (!continuous) {
      readname(s);
    } else {
      std::string whole;  // with relaxed names
      if (relaxed) {
        whole = read_relaxed_name(in, i);
      } else {
        discretename(in, thisname);
      }
      auto found = byname.find(relaxed ? name_key(whole)
                                       : std::string(thisname, NMLNGTH));
      if (found == byname.end())
        throw vornix::InputError(
            "ERROR: Name:  " +
            (relaxed ? whole : std::string(thisname, NMLNGTH)) +
            " not found in the discrete characters data set\n\n");
      s = found->second;
      if (seen[s]) {
        long len = NMLNGTH;
        while (len > 0 && thisname[len - 1] == ' ') len--;
        if (relaxed)
          throw vornix::InputError(
              "\nERROR: species " + whole +
              " appears twice in the discrete characters data set\n");
        throw vornix::InputError(vornix::format(
            "\nERROR: species %.*s appears twice in the discrete characters "
            "data set\n",
            static_cast<int>(len), thisname));
      }
      seen[s] = 1;
    }
    char* row = states->row(s, chars);

    long j = 0;
    while (j < chars2) {
      while (j < chars2 && !eoln(in) && !eoff(in)) {
        char sym = gettc(in);
        if (sym == '\n' || sym == '\t') sym = ' ';
        // R writes states held as text in quotes.
        if (relaxed && (sym == '"' || sym == '\'')) sym = ' ';
        if (sym == ' ') continue;
        if (!(sym >= '0' && sym <= '9') && sym != '?') {
          // Points, signs and exponents are the continuous values of a file
          // read as holding discrete ones only.
          if (!continuous && sym != '\0' && std::strchr(".-+eE", sym) != nullptr)
            hint = vornix::format(
                "at position %ld of species %ld, '%c' looks like part of a "
                "number:\n      the file seems to hold continuous characters; "
                "turn them on with\n      --continuous (menu key C)\n",
                j + 1, i, sym);
          else if (!relaxed && j == 0)
            hint = longname(i);
          throw vornix::InputError(vornix::format(
              "\n\nERROR: Bad symbol: %c at position %ld of species %ld\n\n",
              sym, j + 1, i));
        }
        row[j++] = sym;
      }
      if (j < chars2) {
        // A file that ends before the row is complete is cut short: the
        // data set would be analysed with symbols that were never read.
        if (eoff(in)) throw vornix::end_of_file();
        scan_eoln(in);  // the row goes on on the next line
      }
    }
    scan_eoln(in);
  }
  if (!continuous) refuseduplicates("discrete");
  checkstates();
  if (echo) echodiscrete();
}

// A character whose highest state is 2 or more has one liability and a
// threshold between every two neighbouring states, so it must show every
// state from 0 to its highest: a state never seen would have thresholds
// that nothing in the data places.  Characters of states 0 and 1 are as
// they always were (either may be absent).
void Reading::checkstates() const {
  char** yy = states->rows();
  for (long k = 0; k < chars2; k++) {
    bool seen[10] = {false};
    int top = 0;
    for (long s = 0; s < spp; s++) {
      const char c = yy[s][k];
      if (c < '0' || c > '9') continue;
      seen[c - '0'] = true;
      if (c - '0' > top) top = c - '0';
    }
    if (top < 2) continue;
    std::string shown, lacking;
    for (int v = 0; v <= top; v++) {
      std::string& to = seen[v] ? shown : lacking;
      if (!to.empty()) to += ", ";
      to += static_cast<char>('0' + v);
    }
    if (lacking.empty()) continue;
    const std::string which =
        chars1 > 0 ? vornix::format("discrete character %ld (character %ld)", k + 1,
                                    chars1 + k + 1)
                   : vornix::format("discrete character %ld", k + 1);
    throw vornix::InputError(vornix::format(
        "\n\nERROR: %s has the states %s but not %s:\n"
        "       a character of %d states must show each of the states 0 ... %d\n\n",
        which.c_str(), shown.c_str(), lacking.c_str(), top + 1, top));
  }
}

// The discrete echo: blocks of 60 characters, a blank after every tenth.
void Reading::echodiscrete() {
  char** yy = states->rows();
  long blocks = (chars2 - 1) / 60 + 1;
  for (long b = 1; b <= blocks; b++) {
    long last = 60 * b < chars2 ? 60 * b : chars2;
    for (long s = 0; s < spp; s++) {
      echoname(s);
      fprintf(echo, "   ");
      for (long k = 60 * (b - 1) + 1; k <= last; k++) {
        putc(yy[s][k - 1], echo);
        if (k % 10 == 0 && k % 60 != 0) putc(' ', echo);
      }
      putc('\n', echo);
    }
    putc('\n', echo);
  }
  putc('\n', echo);
}

// With missing measurements: every species shows some value, and every
// continuous character with a gap has at least two values, the least that
// says anything of its rate of change.
void check_gaps(const DatasetView& d, const Reading& r) {
  for (long s = 0; s < d.species; s++) {
    bool any = false;
    for (long i = 0; i < d.chars() && !any; i++) any = !d.missing(s, i);
    if (any) continue;
    std::string name = r.relaxed ? r.full[s] : std::string(r.name()[s], NMLNGTH);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    throw vornix::InputError("\n\nERROR: every value of species " + name +
                             " is missing; leave it out of the data and the tree\n\n");
  }
  for (long i = 0; i < d.chars1; i++) {
    long known = 0;
    for (long s = 0; s < d.species; s++) known += d.missing(s, i) ? 0 : 1;
    if (known < 2 && known < d.species)
      throw vornix::InputError(vornix::format(
          "\n\nERROR: continuous character %ld has a value for %ld of the %ld species;"
          "\n       at least two are needed\n\n",
          i + 1, known, d.species));
  }
}

}  // namespace

DataReader::DataReader(FILE* in, bool continuous, bool discrete, bool relaxed)
    : in_(in), continuous_(continuous), discrete_(discrete),
      relaxed_(relaxed) {}

// The next line that holds more than blanks, without its line end, the
// file left where it was; nothing at the end of the file, and "" when the
// file cannot seek.
std::optional<std::string> nextline(FILE* f) {
  const long at = std::ftell(f);
  if (at < 0) return std::string();
  std::string line;
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (c == '\n' || c == '\r') {
      if (line.find_first_not_of(" \t") != std::string::npos) break;
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  std::clearerr(f);
  std::fseek(f, at, SEEK_SET);
  if (line.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  return line;
}

// What stands where a counts line should, when it is no counts line: the
// hint that goes with the reader's refusal of it.  `rows`: the rows of the
// continuous characters just read, 0 before the first block.
std::string countshint(FILE* f, long number, long rows) {
  const std::optional<std::string> line = nextline(f);
  if (!line)
    return rows > 0 ? vornix::format(
                          "the file ends after the continuous characters of data set %ld:\n"
                          "      if it holds no discrete characters, give --no-discrete "
                          "(menu key D)\n",
                          number)
                    : std::string();
  const std::size_t first = line->find_first_not_of(" \t");
  if (first == std::string::npos || std::isdigit(static_cast<unsigned char>((*line)[first])))
    return "";
  std::string shown = line->substr(first, 40);
  std::replace(shown.begin(), shown.end(), '\t', ' ');
  if (rows > 0)
    return vornix::format(
        "where the counts line of the discrete characters of data set %ld\n"
        "      should stand, the line \"%s\" follows the %ld rows of its continuous\n"
        "      characters: does the file hold more species than its counts line says?\n",
        number, shown.c_str(), rows);
  return vornix::format(
      "data set %ld begins with the line \"%s\", not with a counts line\n"
      "      (the numbers of species and of characters); a table with a header row\n"
      "      of column names is read with --data=FILE\n",
      number, shown.c_str());
}

Dataset DataReader::read(long number, FILE* echo) {
  // A previous data set fixes the counts of all later ones.
  const bool later = sppwas_ > 0;
  Reading r(in_, echo, continuous_, relaxed_);
  hint_.clear();
  struct Hint {  // the reading's hint survives the error it goes with
    Reading& r;
    std::string& to;
    ~Hint() { to = r.hint; }
  } keep{r, hint_};
  long spp1 = 0, nonodes = 0;
  if (continuous_) {
    r.hint = countshint(in_, number, 0);
    inputnumbers(in_, &spp1, &r.chars1, &nonodes, 1);
    r.hint.clear();
    if (later && (spp1 != sppwas_ || r.chars1 != chars1was_)) {
      std::string text;
      if (spp1 != sppwas_) text += notsame("species in", number);
      if (r.chars1 != chars1was_)
        text += notsame("characters in continuous", number);
      throw vornix::InputError(text + "\n");
    }
    r.spp = spp1;
    r.chars = r.chars1;
    r.readcontinuous();
  }
  if (discrete_) {
    r.hint = countshint(in_, number, continuous_ ? spp1 : 0);
    inputnumbers(in_, &r.spp, &r.chars2, &nonodes, 1);
    r.hint.clear();
    if (continuous_ && spp1 != r.spp)
      throw vornix::InputError(
          "PROBLEM: number of species in the continuous data set\n"
          " does not match the number in the discrete data set.\n\n");
    if (later && (r.spp != sppwas_ || r.chars2 != chars2was_)) {
      std::string text;
      if (r.spp != sppwas_) text += notsame("species in", number);
      if (r.chars2 != chars2was_)
        text += notsame("characters in discrete", number);
      throw vornix::InputError(text + "\n");
    }
    // An absurd count must not wrap the total; the row allocation refuses it.
    r.chars = r.chars2 > LONG_MAX - r.chars ? LONG_MAX : r.chars + r.chars2;
    r.readdiscrete();
  }
  sppwas_ = r.spp;
  chars1was_ = r.chars1;
  chars2was_ = r.chars2;

  // The character names of the header lines of the first data set.
  for (const auto* header : {&r.header1, &r.header2})
    if (!later && *header)
      for (const std::string& name : **header) {
        const std::string fault = name_fault(name);
        if (!fault.empty())
          throw vornix::InputError(vornix::format(
              "\nERROR: the header line of the %s characters: %s\n\n",
              header == &r.header1 ? "continuous" : "discrete", fault.c_str()));
      }
  if (!later && (r.header1 || r.header2)) {
    headernames_.assign(static_cast<std::size_t>(r.chars1 + r.chars2), "");
    if (r.header1)
      std::copy(r.header1->begin(), r.header1->end(), headernames_.begin());
    if (r.header2)
      std::copy(r.header2->begin(), r.header2->end(),
                headernames_.begin() + r.chars1);
  }

  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(r.spp));
  for (long s = 0; s < r.spp; s++)
    if (relaxed_)
      names.push_back(r.full[s]);
    else
      names.emplace_back(r.name()[s], NMLNGTH);
  Dataset d(r.spp, r.chars1, r.chars2, r.values ? r.values->rows() : nullptr,
            r.states ? r.states->rows() : nullptr, std::move(names));
  if (r.gaps.empty()) return d;
  Dataset gapped = d.without(r.gaps);
  check_gaps(gapped.view(), r);
  return gapped;
}

}  // namespace ondrel
