// The scanning primitives, the counts line, the name field and the echo
// headings, on temporary files.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/stops.h"
#include "vornix/vornix.h"

namespace {

// tmpfile opens in binary update mode, so "\r\n" stays as given, and rewind is needed between the
// writing and the reading. The caller closes the file, which also deletes it.
FILE* filewith(const std::string& text) {
  FILE* f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return f;
}

// ---- Line ends ----------------------------------------------------------

class LineEnds : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override {
    if (f) fclose(f);
  }
  // The tests write their text with '\n' and this puts the style under test in its place: for CRLF
  // "ab\n" becomes "ab\r\n".
  std::string with(const std::string& text) {
    std::string out;
    for (char ch : text) {
      if (ch == '\n')
        out += GetParam();
      else
        out += ch;
    }
    return out;
  }
  FILE* f = nullptr;
};

// eoln and eoff look ahead without consuming: after eoln has seen a line end, gettc still returns
// its '\n'. A CRLF pair counts as one. At the end of the file both are true.
TEST_P(LineEnds, GettcReturnsOneLineFeedForEachLineEnd) {
  f = filewith(with("ab\n\nc\n"));
  EXPECT_FALSE(eoln(f));
  EXPECT_EQ(gettc(f), 'a');
  EXPECT_EQ(gettc(f), 'b');
  EXPECT_TRUE(eoln(f));
  EXPECT_EQ(gettc(f), '\n');
  EXPECT_TRUE(eoln(f));  // the empty line
  EXPECT_EQ(gettc(f), '\n');
  EXPECT_FALSE(eoln(f));
  EXPECT_EQ(gettc(f), 'c');
  EXPECT_FALSE(eoff(f));
  EXPECT_EQ(gettc(f), '\n');
  EXPECT_TRUE(eoff(f));
  EXPECT_TRUE(eoln(f));
}

TEST_P(LineEnds, ScanEolnSkipsExactlyOneLine) {
  f = filewith(with("abc\nde\n\nf"));
  scan_eoln(f);
  EXPECT_EQ(gettc(f), 'd');
  scan_eoln(f);
  EXPECT_TRUE(eoln(f));  // the empty line is still there
  scan_eoln(f);
  EXPECT_EQ(gettc(f), 'f');
  scan_eoln(f);  // at end of file: returns quietly
  EXPECT_TRUE(eoff(f));
  scan_eoln(f);
  EXPECT_TRUE(eoff(f));
}

INSTANTIATE_TEST_SUITE_P(Styles, LineEnds, ::testing::Values("\n", "\r\n", "\r"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold letters, digits and underscores, so the line end
                           // is turned into a word; for "\r" e[1] is the terminating zero, which
                           // tells CR from CRLF.
                           const char* e = info.param;
                           return std::string(e[0] == '\n' ? "LF" : e[1] ? "CRLF" : "CR");
                         });

TEST(Scan, TwoCarriageReturnsAreTwoLineEnds) {
  // Read as 'a', "\r", "\r\n", 'b', "\r": a carriage return takes a line feed with it only when
  // one follows directly, and counts alone at the end of the file.
  FILE* f = filewith("a\r\r\nb\r");
  EXPECT_EQ(gettc(f), 'a');
  EXPECT_EQ(gettc(f), '\n');
  EXPECT_EQ(gettc(f), '\n');
  EXPECT_EQ(gettc(f), 'b');
  EXPECT_EQ(gettc(f), '\n');
  EXPECT_TRUE(eoff(f));
  fclose(f);
}

TEST(Scan, EoffSeesTheEndBeforeAnythingIsRead) {
  FILE* f = filewith("");
  EXPECT_TRUE(eoff(f));
  EXPECT_TRUE(eoln(f));
  fclose(f);
}

TEST(Scan, GettcAtEndOfFileStopsTheRun) {
  FILE* f = filewith("x");
  EXPECT_EQ(gettc(f), 'x');
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] { gettc(f); }, "\n\nERROR: Unexpected end-of-file.\n\n"));
  fclose(f);
}

// ---- Counts line --------------------------------------------------------

class ScanInfile : public ::testing::Test {
 protected:
  void TearDown() override {
    if (infile) fclose(infile);
    infile = nullptr;
  }
  // The old stream is not closed here; the loops close it and set infile to null before feeding
  // again, so that TearDown does not close it twice.
  void feed(const std::string& text) { infile = filewith(text); }
  FILE* infile = nullptr;
};

struct CountsCase {
  const char* text;
  // With 1 as the last argument of inputnumbers, nonodes is 2 * spp - 1: 3 species give 5, 12 give
  // 23.
  long spp, chars, nonodes;
  int next;  // the character left to read after the counts
};

// Blanks, tabs and line ends of each style may come before a count, and a plus sign is accepted.
// Reading stops right after the last digit, so the rest of the line is left.
const CountsCase kCounts[] = {
    {"3 4\n", 3, 4, 5, '\n'},
    {" \n\n\t  5   7 anything\n", 5, 7, 9, ' '},
    {"\r\n\r\n2\r\n6\r\n", 2, 6, 3, '\r'},
    {"\r1\r1\r", 1, 1, 1, '\r'},
    {"+12 +3", 12, 3, 23, EOF},
};

TEST_F(ScanInfile, CountsLineGivesSpeciesCharactersAndNodes) {
  for (const CountsCase& c : kCounts) {
    feed(c.text);
    long s = 0, ch = 0, nodes = 0;
    inputnumbers(infile, &s, &ch, &nodes, 1);
    EXPECT_EQ(s, c.spp) << c.text;
    EXPECT_EQ(ch, c.chars) << c.text;
    EXPECT_EQ(nodes, c.nonodes) << c.text;
    EXPECT_EQ(getc(infile), c.next) << c.text;
    fclose(infile);
    infile = nullptr;
  }
}

TEST_F(ScanInfile, AnAbsurdSpeciesCountDoesNotWrapTheNodeCount) {
  // With a 64-bit long the count is 2^62. Twice that is 2^63, one past LONG_MAX, though 2 * spp -
  // 1 would just fit; doubling first would overflow.
  feed(std::to_string(LONG_MAX / 2 + 1) + " 2\n");
  long s = 0, ch = 0, nodes = 0;
  inputnumbers(infile, &s, &ch, &nodes, 1);
  EXPECT_EQ(s, LONG_MAX / 2 + 1);
  EXPECT_EQ(nodes, LONG_MAX);
}

TEST_F(ScanInfile, UnreadableOrNonPositiveCountsStopTheRun) {
  for (const char* text : {"0 5\n", "5 0\n", "-3 4\n", "4 -1\n", "abc 4\n",
                           "4 x\n", "7\n", "", "\n\n"}) {
    feed(text);
    long s = 0, ch = 0, nodes = 0;
    EXPECT_TRUE(support::stops<vornix::InputError>(
        [&] { inputnumbers(infile, &s, &ch, &nodes, 1); },
        "ERROR: Unable to read the number of species or characters in data set\n"
        "The input file is incorrect (perhaps it was not saved text only).\n"))
        << text;
    fclose(infile);
    infile = nullptr;
  }
}

// ---- Name field ---------------------------------------------------------

struct NameCase {
  const char* text;
  const char* name;
  int next;  // the first character after the name field
};

// A name cut short by a tab is filled up with blanks to ten, and the tab is consumed. Without a
// tab exactly ten characters are taken, blanks inside included.
const NameCase kNames[] = {
    {"Alpha\t1.0", "Alpha     ", '1'},  // a tab ends the name
    {"ABCDEFGHIJ7", "ABCDEFGHIJ", '7'},  // nothing separates name and data
    {"ab cd efgh xyz", "ab cd efgh", ' '},
    {"\tXYZ", "          ", 'X'},
    {"Alpha\t\t0", "Alpha     ", '\t'},  // only the first tab is taken
};

TEST_F(ScanInfile, NameFieldIsTenCharactersOrEndsAtATab) {
  for (const NameCase& c : kNames) {
    feed(c.text);
    naym name;
    // Zeros first, so the loop below can show that nothing is written beyond NMLNGTH.
    memset(name, 0, sizeof(naym));
    initname(infile, 1, name);
    EXPECT_EQ(std::string(name, NMLNGTH), c.name) << c.text;
    for (int j = NMLNGTH; j < MAXNCH; j++) EXPECT_EQ(name[j], 0) << c.text;
    EXPECT_EQ(getc(infile), c.next) << c.text;
    fclose(infile);
    infile = nullptr;
  }
}

struct BadNameCase {
  const char* text;
  std::string message;
};

// The test passes index 2 and the messages count species from 1, hence 3.
const char* const kNameCut =
    "\n\nERROR: end-of-line or end-of-file in the middle of species name for "
    "species 3\n\n";
std::string forbidden(int position, char ch) {
  return "\nERROR: Species name may not contain characters ( ) : ; , [ ] \n"
         "       In the name of species number 3 at position number " +
         std::to_string(position) + "\n       there is character " +
         std::string(1, ch) + "\n\n";
}

// A line end is refused even right after the tab that ended the name. Positions count from 1: the
// colon in "Abc:" is at 4.
const BadNameCase kBadNames[] = {
    {"\nBeta      1", kNameCut},
    {"Alpha\t\n1 2", kNameCut},
    {"Alpha\t\r\n1 2", kNameCut},
    {"Ab\rcdefgh 1", kNameCut},
    {"Abc", kNameCut},
    {"Abc:defghij", forbidden(4, ':')},
    {"ABCDEFGHI)", forbidden(10, ')')},
    {"A,", forbidden(2, ',')},
};

TEST_F(ScanInfile, BadNameFieldsStopTheRun) {
  for (const BadNameCase& c : kBadNames) {
    feed(c.text);
    naym name;
    EXPECT_TRUE(support::stops<vornix::InputError>(
        [&] { initname(infile, 2, name); }, c.message))
        << c.text;
    fclose(infile);
    infile = nullptr;
  }
}

// ---- Headings -----------------------------------------------------------

TEST(Headings, BlanksFollowTheCharacterCount) {
  // The expected padding starts at 9, grows with the count and stops at 37; LONG_MAX checks that
  // working out the width does not overflow.
  const struct {
    long chars;
    int blanks;
  } cases[] = {{1, 9}, {9, 9}, {10, 10}, {20, 15}, {40, 26},
               {59, 37}, {60, 37}, {1000000000, 37}, {LONG_MAX, 37}};
  for (const auto& c : cases) {
    FILE* outfile = tmpfile();
    headings(outfile, c.chars, "Characters", "-----------");
    fflush(outfile);
    rewind(outfile);
    std::string got;
    int ch;
    while ((ch = getc(outfile)) != EOF) got += static_cast<char>(ch);
    std::string pad(c.blanks, ' ');
    EXPECT_EQ(got, "\nName" + pad + "Characters\n----" + pad + "-----------\n\n")
        << c.chars;
    fclose(outfile);
  }
}

}  // namespace
