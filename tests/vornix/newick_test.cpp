// The library's Newick reader on its own: characters, names, lengths, the
// order of the elements told, name binding, and the end of the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ondrel/model/treetest_env.h"
#include "support/stops.h"

namespace {

using treetest::text_stream;

// ---- getch ----------------------------------------------------------------

TEST(Getch, SkipsBlanksTabsAndLineEndsAndKeepsTheBalance) {
  // The same input with each kind of line end; getch must step over all three, both before '(' and
  // between x and ')'.
  for (const char* text : {" \t\n  (x\n)", " \t\r\n  (x\r\n)", " \t\r  (x\r)"}) {
    FILE* f = text_stream(text);
    long parens = 0;
    char c = 0;
    getch(&c, &parens, f);
    EXPECT_EQ(c, '(');
    EXPECT_EQ(parens, 1);
    getch(&c, &parens, f);
    EXPECT_EQ(c, 'x');
    getch(&c, &parens, f);
    EXPECT_EQ(c, ')');
    EXPECT_EQ(parens, 0);
    std::fclose(f);
  }
}

// ---- take_name_from_tree ------------------------------------------------

struct NameCase {
  const char* text;  // the name's first character, then the rest
  const char* name;  // what is stored
  long count;
  char ender;
};

TEST(TakeName, Table) {
  // An underscore is stored as a blank, a tab stays a tab, and a single line end inside a name is
  // dropped, \r\n counting as one. In the last row 30 characters are read but only 20 stored and
  // counted; the ender ',' shows that the surplus was consumed.
  const NameCase cases[] = {
      {"abc:1", "abc", 3, ':'},
      {"a_b,", "a b", 3, ','},
      {"L.gibbosus)", "L.gibbosus", 10, ')'},
      {"two words[", "two words", 9, '['},
      {"ab\ncd;", "abcd", 4, ';'},
      {"ab\r\ncd;", "abcd", 4, ';'},
      {"ab\rcd;", "abcd", 4, ';'},
      {"ab\n\ncd,", "ab cd", 5, ','},  // the second line end reads as a blank
      {"a\tb,", "a\tb", 3, ','},
      {"abcdefghijklmnopqrstuvwxyz0123,", "abcdefghijklmnopqrst", 20, ','},
  };
  for (const NameCase& c : cases) {
    FILE* f = text_stream(c.text + 1);
    // The caller has already read the first character, so it goes in through ch and the stream
    // starts at the second; on return ch holds the character that ended the name.
    char ch = c.text[0];
    char str[MAXNCH + 1];
    std::memset(str, 0, sizeof(str));
    long n = take_name_from_tree(&ch, str, f);
    EXPECT_EQ(std::string(str), c.name) << c.text;
    EXPECT_EQ(n, c.count) << c.text;
    EXPECT_EQ(ch, c.ender) << c.text;
    EXPECT_EQ(str[MAXNCH], '\0');
    std::fclose(f);
  }
}

TEST(TakeName, EndOfFileInsideANameIsFatal) {
  FILE* f = text_stream("bc");
  char ch = 'a';
  char str[MAXNCH + 1] = {0};
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] { take_name_from_tree(&ch, str, f); },
      "\n\nERROR: Unexpected end-of-file.\n\n"));
  std::fclose(f);
}

// ---- processlength ------------------------------------------------------

struct LengthCase {
  const char* text;  // what follows the ':'
  double value;
  char ender;
  long parens;  // balance after reading
};

TEST(ProcessLength, Values) {
  // Blanks and line ends inside a number are skipped, so "1\r\n2)" is 12, and an empty length is
  // 0. A parenthesis that ends the number is counted in the balance. Exponents too long for an
  // integer type must still give 0 or infinity.
  const LengthCase cases[] = {
      {"0.5,", 0.5, ',', 0},     {"5e-1,", 0.5, ',', 0},
      {"5E-1,", 0.5, ',', 0},    {".5,", 0.5, ',', 0},
      {"1e3,", 1000.0, ',', 0},  {"1E+3,", 1000.0, ',', 0},
      {"1e-3,", 0.001, ',', 0},  {"-0.1,", -0.1, ',', 0},
      {"+2;", 2.0, ';', 0},      {",", 0.0, ',', 0},
      {" 1 .\n5 ,", 1.5, ',', 0}, {"1\r\n2)", 12.0, ')', -1},
      {"0.25[", 0.25, '[', 0},   {"3(", 3.0, '(', 1},
      {"1e-99999999999999999999999,", 0.0, ',', 0},
      {"1e99999999999999999999999,", HUGE_VAL, ',', 0},
  };
  for (const LengthCase& c : cases) {
    FILE* f = text_stream(c.text);
    // The length is value / divisor. Left untouched, the two would give 1, which no row expects.
    double value = -1, divisor = -1;
    boolean negative = 0;
    char ch = ':';
    long parens = 0;
    processlength(&value, &divisor, &ch, &negative, f, &parens);
    EXPECT_EQ(value / divisor, c.value) << c.text;
    EXPECT_EQ(ch, c.ender) << c.text;
    EXPECT_EQ(parens, c.parens) << c.text;
    EXPECT_EQ(negative, c.value < 0 ? 1u : 0u) << c.text;
    std::fclose(f);
  }
}

TEST(ProcessLength, Errors) {
  // A sign may stand only at the start or straight after the exponent letter, so "1e+-2" fails at
  // its second sign. The message for a repeated exponent letter says 'E' for either case, while
  // the one for missing digits quotes the length as written.
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3,",
       "\n\nERROR: Branch length found with more than one '.' in it.\n\n"},
      {"1E5E2,",
       "\n\nERROR: Branch length found with more than one 'E' in it.\n\n"},
      {"1e5e2,",
       "\n\nERROR: Branch length found with more than one 'E' in it.\n\n"},
      {"1-2,",
       "\n\nERROR: Branch length found with '-' in an unexpected place.\n\n"},
      {"1+2,",
       "\n\nERROR: Branch length found with '+' in an unexpected place.\n\n"},
      {"1e+-2,",
       "\n\nERROR: Branch length found with '-' in an unexpected place.\n\n"},
      {"1e,", "\n\nERROR: Branch length \"1e\" has no digits after its exponent letter.\n\n"},
      {"-2.5E+)",
       "\n\nERROR: Branch length \"-2.5E+\" has no digits after its exponent letter.\n\n"},
  };
  for (const auto& c : cases) {
    FILE* f = text_stream(c.first);
    double value, divisor;
    boolean negative;
    char ch = ':';
    long parens = 0;
    EXPECT_TRUE(support::stops<vornix::InputError>(
        [&] { processlength(&value, &divisor, &ch, &negative, f, &parens); },
        c.second))
        << c.first;
    std::fclose(f);
  }
}

// ---- treeread with a recording sink -------------------------------------

class TreeRead : public ::testing::Test {
 protected:
  // Call this before read(), which needs the sink set here. Each step uses the one before: the
  // index is made from the fields, the recording from the index, and the sink points at the
  // recording. The node limit is that of a rooted tree with forks of two: 3 tips and 2 forks make
  // 5.
  void names(const std::vector<std::string>& list) {
    fields = treetest::fields(list);
    spp = static_cast<long>(list.size());
    index = std::make_unique<SpeciesIndex>(fields);
    record = std::make_unique<treetest::Recording>(*index);
    reading.sink = record.get();
    reading.spp = spp;
    reading.maxnodes = 2 * spp - 1;
  }
  // Tests leave the last stream they opened in f, so it is closed even when a check ends the test
  // early.
  void TearDown() override {
    if (f != nullptr) std::fclose(f);
  }
  // Reads the next tree of f; returns goteof.
  boolean read() {
    treeread(f, reading);
    return reading.goteof;
  }
  std::vector<std::string> fields;
  long spp = 0;
  std::unique_ptr<SpeciesIndex> index;
  std::unique_ptr<treetest::Recording> record;
  NewickRead reading;
  FILE* f = nullptr;
};

// Elements come in pre-order, each fork when its parenthesis opens, each
// length once its element is complete; a label after a fork is skipped.
TEST_F(TreeRead, OrderOfTheEvents) {
  names({"a", "b", "c"});
  f = text_stream("(a:1,(b,c)x:2);\n");
  EXPECT_FALSE(read());
  // Each row gives the kind, the element, its parent's element, and a value: a fork's node number,
  // a leaf's species, or the length. Forks are numbered after the 3 species, so they get 4 and 5.
  // The length of element 2 comes last, after its leaves 3 and 4; b and c have none and bring no
  // event.
  const std::vector<treetest::Event> want = {
      {'f', 0, -1, 4}, {'l', 1, 0, 1}, {':', 1, -2, 1.0}, {'f', 2, 0, 5},
      {'l', 3, 2, 2},  {'l', 4, 2, 3}, {':', 2, -2, 2.0}};
  EXPECT_EQ(record->events, want);
  EXPECT_EQ(reading.elements, 5);
  EXPECT_EQ(reading.nextnode, 5);
}

TEST_F(TreeRead, BracketAfterTheTreeAndLinesAfterIt) {
  names({"a", "b"});
  // The first tree ends at its bracket with no semicolon; the text before its '(' is passed over,
  // and the '(' inside the comment must not open another tree.
  f = text_stream("\n\n  junk (a,b)[a comment (]\n\n\n(b,a);\n\n");
  EXPECT_FALSE(read());
  EXPECT_FALSE(read());
  EXPECT_EQ(record->tips, (std::vector<long>{1, 2, 2, 1}));
  const std::size_t before = record->events.size();
  EXPECT_TRUE(read());
  EXPECT_EQ(record->events.size(), before);
  // A read that finds no tree leaves the count of the last one: a fork and two leaves.
  EXPECT_EQ(reading.elements, 3);
  EXPECT_TRUE(read());
}

TEST_F(TreeRead, EmptyFileSetsGoteof) {
  names({"a", "b"});
  for (const char* text : {"", "\n", "\r\n\r\n", "\r"}) {
    if (f != nullptr) std::fclose(f);
    f = text_stream(text);
    EXPECT_TRUE(read()) << "[" << text << "]";
    EXPECT_TRUE(record->events.empty());
  }
}

// Binding while a tree is read looks names up in an index; it must give the
// species the plain scan over the names gives, the first that matches.
TEST_F(TreeRead, BindingAgreesWithTheScanOfNames) {
  names({"A_", "A", "Be_ta", "Be ta", "Gamma Ray", "LongName12", "x_y_z",
         "x"});
  const char* leaves[] = {"A",           "A_",      "Be_ta",
                          "Be ta",       "Gamma_Ray", "LongName12345",
                          "x y z",       "x",       "x_y_z_"};
  std::string text = "(";
  for (const char* leaf : leaves) text += std::string(leaf) + ",";
  text.back() = ')';
  text += ";\n";
  f = text_stream(text);
  read();
  std::vector<long> scanned;
  for (const char* leaf : leaves) {
    char str[MAXNCH + 1];
    std::memset(str, 0, sizeof(str));
    // scan_names is given what the reader would store: underscores as blanks, cut at MAXNCH
    // characters.
    for (int j = 0; leaf[j] != '\0' && j < MAXNCH; j++)
      str[j] = leaf[j] == '_' ? ' ' : leaf[j];
    scanned.push_back(scan_names(fields, str));
  }
  EXPECT_EQ(record->tips, scanned);
  // Be_ta and "Be ta" both give 3, the first match, not 4. LongName12345 still finds LongName12,
  // and A finds 2 though A_ stands before it. The fixed numbers catch an error that index and scan
  // would share.
  EXPECT_EQ(record->tips, (std::vector<long>{2, 1, 3, 3, 5, 6, 7, 8, 7}));
}

// A length that goes on with what no number holds is named as it is
// written, not read as a length of 0 followed by a leaf.
TEST_F(TreeRead, LengthsThatAreNotNumbers) {
  names({"a", "b"});
  // The quoted part runs on to the character that ends the length, so it takes in a second ':' as
  // in "1:2" and the good beginning of "2.5q". The last row puts the length on the root fork.
  const std::pair<const char*, const char*> cases[] = {
      {"(a:nan,b:1);", "nan"},   {"(a:1,b:inf);", "inf"},  {"(a:0x10,b:1);", "0x10"},
      {"(a:1,b:2.5q)", "2.5q"}, {"(a:1:2,b:1);", "1:2"},  {"(a,b):-infinity;", "-infinity"},
  };
  for (const auto& c : cases) {
    if (f != nullptr) std::fclose(f);
    f = text_stream(c.first);
    EXPECT_TRUE(support::stops<vornix::InputError>(
        [&] { read(); },
        std::string("\n\nERROR: Branch length \"") + c.second + "\" is not a number.\n\n"))
        << c.first;
  }
}

TEST_F(TreeRead, UnknownNameIsShownUpToTwentyCharacters) {
  names({"a", "b"});
  // The leaf a binds, so the error comes from the second leaf. Of the 26 letters the message keeps
  // the 20 up to t.
  const std::pair<const char*, const char*> cases[] = {
      {"(a,zed);", "\n\nERROR: Cannot find species: zed in data file\n\n"},
      {"(a,abcdefghijklmnopqrstuvwxyz);",
       "\n\nERROR: Cannot find species: abcdefghijklmnopqrst in data file\n\n"},
  };
  for (const auto& c : cases) {
    if (f != nullptr) std::fclose(f);
    f = text_stream(c.first);
    EXPECT_TRUE(support::stops<vornix::InputError>([&] { read(); }, c.second))
        << c.first;
  }
}

}  // namespace
