// The data-set reader: the continuous and the discrete character sets of
// one data set from infile, the checks against the data sets read before,
// and the echo to outfile.
//
// Storage is made once, by the first data set of the run, and every later
// data set fills the same storage; its counts must therefore equal the first
// one's, which is checked before anything is stored.
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "ondrel/ondrel.h"

namespace ondrel {

long spp1 = 0, chars1 = 0, chars2 = 0, chars = 0;
long sppwas = 0, chars1was = 0, chars2was = 0;
long nonodes = 0;
double** x = nullptr;
sequence yy = nullptr;
char thisname[MAXNCH];

// Byte count of n items of size bytes each, for mymalloc. The product is
// exact whenever it can be represented; an absurd count gives LONG_MAX,
// which the allocator refuses, rather than a wrapped small block.
long blockbytes(long n, long size) {
  if (n > 0 && n > LONG_MAX / size) return LONG_MAX;
  return n * size;
}

namespace {

bool forbiddenname(char ch) {
  return ch == '(' || ch == ')' || ch == ':' || ch == ',' || ch == ';' ||
         ch == '[' || ch == ']';
}

// The 10 characters of a name field, as they stand.
void putname(FILE* f, const char* name) {
  for (long j = 0; j < NMLNGTH; j++) putc(name[j], f);
}

bool samename(const char* a, const char* b) {
  for (long j = 0; j < NMLNGTH; j++)
    if (a[j] != b[j]) return false;
  return true;
}

std::string notsame(const char* what, long n) {
  return vornix::format(
      "\nERROR: number of %s data set %ld is not the same\n"
      "       as in all the previous data sets\n",
      what, n);
}

// The discrete echo: blocks of 60 characters, a blank after every tenth.
void echodiscrete() {
  long blocks = (chars2 - 1) / 60 + 1;
  for (long b = 1; b <= blocks; b++) {
    long last = 60 * b < chars2 ? 60 * b : chars2;
    for (long s = 0; s < spp; s++) {
      putname(outfile, nayme[s]);
      fprintf(outfile, "   ");
      for (long k = 60 * (b - 1) + 1; k <= last; k++) {
        putc(yy[s][k - 1], outfile);
        if (k % 10 == 0 && k % 60 != 0) putc(' ', outfile);
      }
      putc('\n', outfile);
    }
    putc('\n', outfile);
  }
  putc('\n', outfile);
}

}  // namespace

void forgetdata() {
  spp = 0;
  spp1 = chars1 = chars2 = chars = 0;
  sppwas = chars1was = chars2was = 0;
  nonodes = 0;
  nayme = nullptr;
  x = nullptr;
  yy = nullptr;
}

void readdata() {
  // A previous data set of this run fixes the counts of all later ones.
  boolean later = sppwas > 0;
  chars = 0;
  chars1 = 0;
  chars2 = 0;
  if (continuous) {
    inputnumbers(&spp1, &chars1, &nonodes, 1);
    if (later && (spp1 != sppwas || chars1 != chars1was)) {
      std::string text;
      if (spp1 != sppwas) text += notsame("species in", ith);
      if (chars1 != chars1was) text += notsame("characters in continuous", ith);
      throw vornix::InputError(text + "\n");
    }
    spp = spp1;
    chars = chars1;
    readcontinuousdata();
  }
  if (discrete) {
    inputnumbers(&spp, &chars2, &nonodes, 1);
    if (continuous && spp1 != spp)
      throw vornix::InputError(
          "PROBLEM: number of species in the continuous data set\n"
          " does not match the number in the discrete data set.\n\n");
    if (later && (spp != sppwas || chars2 != chars2was)) {
      std::string text;
      if (spp != sppwas) text += notsame("species in", ith);
      if (chars2 != chars2was) text += notsame("characters in discrete", ith);
      throw vornix::InputError(text + "\n");
    }
    // An absurd count must not wrap the total; the row allocation refuses it.
    chars = chars2 > LONG_MAX - chars ? LONG_MAX : chars + chars2;
    readdiscretedata();
  }
  sppwas = spp;
  chars1was = chars1;
  chars2was = chars2;
}

void readcontinuousdata() {
  if (nayme == nullptr)
    nayme = static_cast<naym*>(mymalloc(blockbytes(spp, sizeof(naym))));
  if (x == nullptr)
    x = static_cast<double**>(mymalloc(blockbytes(spp, sizeof(double*))));
  if (printdata) {
    fprintf(outfile, "Continuous characters\n\n");
    fprintf(outfile, "%4ld Species, %4ld Characters\n\n", spp, chars1);
    fprintf(outfile, "Name                       Characters\n");
    fprintf(outfile, "----                       ----------\n\n");
  }
  for (long s = 0; s < spp; s++) {
    scan_eoln(infile);  // the counts line, or the last line of the row before
    initname(s);
    if (x[s] == nullptr)
      x[s] = static_cast<double*>(mymalloc(blockbytes(chars1, sizeof(double))));
    if (printdata) {
      putname(outfile, nayme[s]);
      fprintf(outfile, "  ");
    }
    for (long c = 1; c <= chars1; c++) {
      if (eoln(infile)) scan_eoln(infile);
      // A value that is not a number, or a file that ends before the row is
      // complete, would leave values that were never read in the analysis.
      int got = fscanf(infile, "%lf", &x[s][c - 1]);
      if (got == EOF) throw vornix::end_of_file();
      if (got != 1)
        throw vornix::InputError(vornix::format(
            "\n\nERROR: Value at position %ld of species %ld is not a "
            "number\n\n",
            c, s + 1));
      if (printdata) {
        fprintf(outfile, " %9.5f", x[s][c - 1]);
        if (c % 6 == 0) fprintf(outfile, "\n          ");
      }
    }
    if (printdata) putc('\n', outfile);
  }
  scan_eoln(infile);
  if (printdata) putc('\n', outfile);
}

void readdiscretedata() {
  if (nayme == nullptr)
    nayme = static_cast<naym*>(mymalloc(blockbytes(spp, sizeof(naym))));
  if (yy == nullptr)
    yy = static_cast<sequence>(mymalloc(blockbytes(spp, sizeof(char*))));
  if (printdata) headings(chars, "Characters", "-----------");

  // Only blanks and tabs may follow the counts; then the line end.
  int ch = getc(infile);
  while (ch == ' ' || ch == '\t') ch = getc(infile);
  if (ch != EOF) ungetc(ch, infile);
  if (eoln(infile)) scan_eoln(infile);

  // With continuous data the rows name their species; each species must
  // have exactly one row, or another would keep no symbols of this set.
  // The marks are released however the reading ends.
  std::unique_ptr<char, void (*)(void*)> seenmarks(nullptr, std::free);
  if (continuous)
    seenmarks.reset(static_cast<char*>(mymalloc(blockbytes(spp, 1))));
  char* seen = seenmarks.get();

  for (long i = 1; i <= spp; i++) {
    long s = i - 1;
    if (!continuous) {
      initname(s);
    } else {
      getthisname();
      s = -1;
      for (long t = 0; t < spp && s < 0; t++)
        if (samename(thisname, nayme[t])) s = t;
      if (s < 0)
        throw vornix::InputError(
            "ERROR: Name:  " + std::string(thisname, NMLNGTH) +
            " not found in the discrete characters data set\n\n");
      if (seen[s]) {
        long len = NMLNGTH;
        while (len > 0 && thisname[len - 1] == ' ') len--;
        throw vornix::InputError(vornix::format(
            "\nERROR: species %.*s appears twice in the discrete characters "
            "data set\n",
            static_cast<int>(len), thisname));
      }
      seen[s] = 1;
    }
    // Rows are made as their species are met, so that an absurd species
    // count ends at the first missing row rather than after allocating all.
    if (yy[s] == nullptr) yy[s] = static_cast<char*>(mymalloc(blockbytes(chars, 1)));

    long j = 0;
    while (j < chars2) {
      while (j < chars2 && !eoln(infile) && !eoff(infile)) {
        char sym = gettc(infile);
        if (sym == '\n' || sym == '\t') sym = ' ';
        if (sym == ' ') continue;
        if (sym != '0' && sym != '1' && sym != '?')
          throw vornix::InputError(vornix::format(
              "\n\nERROR: Bad symbol: %c at position %ld of species %ld\n\n",
              sym, j + 1, i));
        yy[s][j++] = sym;
      }
      if (j < chars2) {
        // A file that ends before the row is complete is cut short: the
        // data set would be analysed with symbols that were never read.
        if (eoff(infile)) throw vornix::end_of_file();
        scan_eoln(infile);  // the row goes on on the next line
      }
    }
    scan_eoln(infile);
  }
  if (printdata) echodiscrete();
}

void getthisname() {
  for (long j = 0; j < NMLNGTH; j++) {
    if (eoff(infile) || eoln(infile))
      throw vornix::InputError(
          "\n\nERROR: end-of-line or end-of-file"
          " in the middle of species name\n\n");
    thisname[j] = gettc(infile);
    if (forbiddenname(thisname[j]))
      throw vornix::InputError(vornix::format(
          "\nERROR: Species name may not contain characters ( ) : ; , [ ] \n"
          "       In name of this species there is character %c\n\n",
          thisname[j]));
  }
}

}  // namespace ondrel
