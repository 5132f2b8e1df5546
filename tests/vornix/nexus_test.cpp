// NEXUS tree files: the forms R and the tree samplers write, each refusal
// with its line, and files written by R whose trees the Newick reader reads
// as it reads the equivalent Newick file.
#include "vornix/nexus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "ondrel/model/treetest_env.h"
#include "vornix/error.h"

namespace {

using vornix::NexusTree;
using vornix::Rooting;

// The text with every line feed replaced by `end`.
std::string with_line_ends(const std::string& text, const std::string& end) {
  // Built in a new string, because an end may be longer than the line feed it replaces: "a\nb"
  // with "\r\n" becomes four characters. Line feeds inside quoted names and comments are replaced
  // as well.
  std::string s;
  for (char c : text) {
    if (c == '\n')
      s += end;
    else
      s += c;
  }
  return s;
}

// ---- looks_like_nexus ---------------------------------------------------

TEST(LooksLikeNexus, FirstWord) {
  // Blanks and a whole UTF-8 byte order mark may come before the word, but a mark cut to two bytes
  // or a comment may not. The word must also end after its last letter: ';' ends it, while the X
  // of "#NEXUSX" makes it another word.
  const std::pair<const char*, bool> cases[] = {
      {"#NEXUS\nBEGIN TREES;", true},
      {"#nexus", true},
      {"  \r\n\t#NeXuS [written by hand]", true},
      {"\xEF\xBB\xBF#NEXUS\n", true},
      {"#NEXUS;", true},
      {"#NEXUSX\n", false},
      {"#NEXU", false},
      {"((a,b),c);\n", false},
      {"[comment] #NEXUS\n", false},
      {"\xEF\xBB#NEXUS\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vornix::looks_like_nexus(std::string(c.first)), c.second)
        << c.first;
    // Two foreign bytes stand before the text, so a check that started from the beginning of the
    // stream rather than from its current position would meet "xy" and answer false even for the
    // good cases.
    FILE* f = treetest::text_stream(std::string("xy") + c.first);
    ASSERT_EQ(std::fseek(f, 2, SEEK_SET), 0);
    EXPECT_EQ(vornix::looks_like_nexus(f), c.second) << c.first;
    // The check has to put the position back, whatever its answer, since a caller goes on to read
    // the tree file from the same stream without seeking.
    EXPECT_EQ(std::ftell(f), 2) << c.first;
    std::fclose(f);
  }
}

// ---- the forms of the trees ---------------------------------------------

struct Want {
  // The name without its quotes or the '*' before it, and "" for a tree that has none. Blanks in
  // it stay blanks, unlike those in leaf names.
  const char* name;
  // The tree after translation, without comments or inner labels and with no line end after the
  // ';'. Lengths keep their spelling, so "2E+1" and "+7" come through as they were written.
  const char* newick;
  long line;
  // Set by [&R] or [&U] after the '='. Any other comment there, such as [&lnP=-99.0], leaves it
  // unstated.
  Rooting rooting;
};

// One file text with the trees expected from it, in file order. The text is written with plain
// line feeds, and the test derives the other two forms from it.
struct FormCase {
  const char* label;
  std::string text;
  std::vector<Want> trees;
};

// Every case is read with line feed, carriage return and line feed, and
// carriage return line ends.
TEST(NexusTrees, Forms) {
  const Rooting unstated = Rooting::unstated;
  // Translation is done once and not repeated: with 3 standing for 'tab and line' and 4 for '3',
  // leaf 4 comes out as "3" and not as "tab_and_line". A run of blanks gives one underscore, and
  // so does a line end inside quotes, also when it is two characters long. A comma before the
  // closing ';' of TRANSLATE is accepted.
  const std::vector<FormCase> cases = {
      {"as R writes it, after a TAXA block",
       "#NEXUS\n"
       "[R-package APE, Mon Jan  1 00:00:00 2024]\n"
       "\n"
       "BEGIN TAXA;\n"
       "\tDIMENSIONS NTAX = 3;\n"
       "\tTAXLABELS\n"
       "\t\tAlpha\n"
       "\t\tBeta_two\n"
       "\t\tGamma\n"
       "\t;\n"
       "END;\n"
       "BEGIN TREES;\n"
       "\tTRANSLATE\n"
       "\t\t1\tAlpha,\n"
       "\t\t2\tBeta_two,\n"
       "\t\t3\tGamma\n"
       "\t;\n"
       "\tTREE * UNTITLED = [&R] ((1:0.2,2:0.3):0.1,3:0.5);\n"
       "\tTREE * UNTITLED = [&U] (1:1,2:2,3:3);\n"
       "END;\n",
       {{"UNTITLED", "((Alpha:0.2,Beta_two:0.3):0.1,Gamma:0.5);", 18,
         Rooting::rooted},
        {"UNTITLED", "(Alpha:1,Beta_two:2,Gamma:3);", 19, Rooting::unrooted}}},
      {"as a sampler writes it: lower case, states, comments after lengths",
       "#nexus\n"
       "\n"
       "begin trees;\n"
       "\ttranslate\n"
       "\t\t1 Alpha,\n"
       "\t\t2 Beta_two,\n"
       "\t\t3 Gamma\n"
       "\t\t;\n"
       "tree STATE_0 = [&lnP=-123.4,posterior=-120.5] "
       "((1:1.5e-3[&rate=0.1],2:2E+1[&rate=0.25]):0.1,3:0.5);\n"
       "tree STATE_1000 = [&lnP=-99.0] (3:1e-05,(2:.5,1:+7):1.25);\n"
       "end;\n",
       {{"STATE_0", "((Alpha:1.5e-3,Beta_two:2E+1):0.1,Gamma:0.5);", 9,
         unstated},
        {"STATE_1000", "(Gamma:1e-05,(Beta_two:.5,Alpha:+7):1.25);", 10,
         unstated}}},
      {"quoted names: blanks and line ends become underscores, '' a quote",
       "#NEXUS\n"
       "begin trees;\n"
       "translate 1 'Lepomis gibbosus', 2 'O''Brien', 3 'tab\tand\n"
       "line', 4 '3';\n"
       "tree 'the first tree' = (1:1,(2:1,3:1):1,4);\n"
       "end;\n",
       {{"the first tree",
         "(Lepomis_gibbosus:1,(O'Brien:1,tab_and_line:1):1,3);", 5, unstated}}},
      {"no TRANSLATE: names as they stand; labels of inner nodes dropped",
       "#NEXUS\n"
       "BEGIN TREES;\n"
       "TREE plain = ((Alpha:1,'Beta two':2)0.95:0.5,(Gamma,Delta)'inner "
       "one',Epsilon)root:0.0;\n"
       "END;\n",
       {{"plain", "((Alpha:1,Beta_two:2):0.5,(Gamma,Delta),Epsilon):0.0;", 3,
         unstated}}},
      {"comments anywhere, nested, holding ; ' and =",
       "#NEXUS [after the word]\n"
       "[a comment [nested; with 'quote] still inside]\n"
       "BEGIN [x] TREES [y];\n"
       "TRANSLATE [entries:] 1 [one] Alpha [,] , 2 Beta [;];\n"
       "TREE [n] t1 [=] = [&R][more] ([c]1[d]:[e]1[f],[g]2:2)[h];[i]\n"
       "END[j];\n",
       {{"t1", "(Alpha:1,Beta:2);", 5, Rooting::rooted}}},
      {"other blocks and commands before and among the trees",
       "#NEXUS\n"
       "BEGIN DATA;\n"
       "\tDIMENSIONS NTAX=2 NCHAR=3;\n"
       "\tFORMAT DATATYPE=STANDARD SYMBOLS=\"01\" MISSING=?;\n"
       "\tMATRIX\n"
       "\t\tAlpha 0?1\n"
       "\t\t'tree end' 110\n"
       "\t;\n"
       "END;\n"
       "begin assumptions; options deftype=unord; endblock;\n"
       "BEGIN TREES;\n"
       "\tTITLE sample;\n"
       "\tLINK TAXA = taxa1;\n"
       "\tTREE t = [&U] (Alpha,'tree end');\n"
       "ENDBLOCK;\n",
       {{"t", "(Alpha,tree_end);", 14, Rooting::unrooted}}},
      {"names as TRANSLATE keys; a leaf may also be a name of the table",
       "#NEXUS\n"
       "BEGIN TREES;\n"
       "TRANSLATE A Alpha, B 'Beta two', C Gamma,;\n"
       "TREE one = ((A,B),C);\n"
       "TREE two = ((Alpha,Beta_two),C);\n"
       "END;\n",
       {{"one", "((Alpha,Beta_two),Gamma);", 4, unstated},
        {"two", "((Alpha,Beta_two),Gamma);", 5, unstated}}},
      {"unquoted names with blanks in TRANSLATE, as R writes them",
       "#NEXUS\n"
       "BEGIN TREES;\n"
       "\tTRANSLATE\n"
       "\t\t1\tLepomis gibbosus,\n"
       "\t\t2\tMicropterus  dolomieu\n"
       "\t;\n"
       "\tTREE * UNTITLED = [&R] (1:1,2:2);\n"
       "END;\n",
       {{"UNTITLED", "(Lepomis_gibbosus:1,Micropterus_dolomieu:2);", 7,
         Rooting::rooted}}},
      {"two TREES blocks with their own TRANSLATE; UTREE; a tree without a "
       "name",
       "\xEF\xBB\xBF#NEXUS\n"
       "\n"
       "BEGIN TREES;\n"
       "TRANSLATE 1 Alpha, 2 Beta;\n"
       "UTREE *first = (1,2);\n"
       "END;\n"
       "\n"
       "\n"
       "BEGIN TREES;\n"
       "TRANSLATE 1 Gamma, 2 Delta;\n"
       "TREE = (1:1,\n"
       "  2:2);\n"
       "END;\n",
       {{"first", "(Alpha,Beta);", 5, unstated},
        {"", "(Gamma:1,Delta:2);", 11, unstated}}},
  };
  for (const FormCase& c : cases) {
    for (const char* end : {"\n", "\r\n", "\r"}) {
      // Two characters tell the three ends apart. For a lone "\r" the second one read is the
      // terminating zero, so the lookup stays inside the string.
      SCOPED_TRACE(std::string(c.label) + (end[0] == '\n'   ? " (LF)"
                                           : end[1] == '\n' ? " (CRLF)"
                                                            : " (CR)"));
      std::vector<NexusTree> got;
      try {
        got = vornix::read_nexus_trees(with_line_ends(c.text, end));
      } catch (const vornix::InputError& e) {
        // A refusal is recorded as a failure of this text and line end only; left uncaught, it
        // would end the test and hide the results of the remaining cases.
        ADD_FAILURE() << e.what();
        continue;
      }
      // The sizes must agree before the loop indexes the expected trees by the position of the
      // trees read.
      ASSERT_EQ(got.size(), c.trees.size());
      for (std::size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].name, c.trees[i].name);
        EXPECT_EQ(got[i].newick, c.trees[i].newick);
        // The same number is expected for all three line ends, so "\r\n" has to count as one line
        // and a lone "\r" as a full one.
        EXPECT_EQ(got[i].line, c.trees[i].line);
        EXPECT_EQ(got[i].rooting, c.trees[i].rooting);
      }
    }
  }
}

// The second argument of newick_lines is the index, from 0, of the first tree to write. Each tree
// takes one line, closed by a line feed.
TEST(NexusTrees, NewickLinesFromAGivenTree) {
  const std::vector<NexusTree> trees = vornix::read_nexus_trees(
      "#NEXUS\nBEGIN TREES;\nTREE a = (x,y);\nTREE b = (y,x);\n"
      "TREE c = (x:1,y:2);\nEND;\n");
  // With three trees, index 2 leaves just the last one. Index 3, one past the end, and index 7,
  // far beyond it, both give empty text rather than an error.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "(x,y);\n(y,x);\n(x:1,y:2);\n"},
      {2, "(x:1,y:2);\n"},
      {3, ""},
      {7, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vornix::newick_lines(trees, c.first), c.second) << c.first;
}

// ---- refusals -----------------------------------------------------------

TEST(NexusTrees, ErrorsWithTheirLines) {
  const std::string head = "#NEXUS\nBEGIN TREES;\n";  // lines 1 and 2
  const std::pair<std::string, std::string> cases[] = {
      {"(a,b);\n", "line 1: the file does not start with #NEXUS"},
      {"#NEXUS\nBEGIN TAXA;\nDIMENSIONS NTAX=2;\nEND;\n\n",
       "line 4: the file ends without a TREES block (BEGIN TREES;)"},
      {head + "TREE t = (a,b);\n[ an open\ncomment\nEND;\n",
       "line 4: a comment '[' is not closed"},
      {head + "TREE t = (a,b); [outer [inner] still open\nEND;\n",
       "line 3: a comment '[' is not closed"},
      {head + "TRANSLATE 1 a, 2 b;\nTREE t = (1,\n3);\nEND;\n",
       "line 5: tree 't': the leaf '3' is not a TRANSLATE key"},
      {head + "TRANSLATE\n1 a,\n2 b,\n1 c;\nTREE t = (1,2);\nEND;\n",
       "line 6: TRANSLATE key 1 is given twice (first on line 4)"},
      {head + "TRANSLATE\n1 a,\n2 b,\n3 ,\n4 d;\nTREE t = (1,2);\nEND;\n",
       "line 6: TRANSLATE entry 3 has no name"},
      {head + "TRANSLATE 1 a, 2;\nTREE t = (1,2);\nEND;\n",
       "line 3: TRANSLATE entry 2 has no name"},
      {head + "TRANSLATE\n1 a\n2 b;\nTREE t = (1,2);\nEND;\n",
       "line 5: TRANSLATE entry 1: ',' or ';' was expected after the name, "
       "not '2'"},
      {head + "TRANSLATE\n1 a\n'two\nlines';\nTREE t = (1,2);\nEND;\n",
       "line 5: TRANSLATE entry 1: ',' or ';' was expected after the name, "
       "not 'two lines'"},
      {head + "TREE t = (a:" + std::string(45, '9') + "x,b);\nEND;\n",
       "line 3: tree 't': the branch length '" + std::string(40, '9') +
           "...' is not a number"},
      {head + "TRANSLATE\n1 a,\n2 b\n",
       "line 3: TRANSLATE does not end with ';'"},
      {head + "TREE t = ((a,b),c)\nEND;\n",
       "line 3: tree 't' does not end with ';'"},
      {head + "TREE one = (a,b):0.5\nTREE two = (a,b);\nEND;\n",
       "line 3: tree 'one' does not end with ';'"},
      {head + "TREE t = ((a,b),\n(c,d)\n",
       "line 3: tree 't' does not end with ';'"},
      {head + "TREE t = (a,b);\n", "line 2: BEGIN TREES has no END;"},
      {head + "TREE t = (a,b);\nTRANSLATE 1 a,\n",
       "line 4: TRANSLATE does not end with ';'"},
      {"#NEXUS\nBEGIN TAXA;\nDIMENSIONS NTAX=2;\nBEGIN TREES;\n"
       "TREE t = (a,b);\nEND;\n",
       "line 4: BEGIN inside the TAXA block of line 2, which has no END;"},
      {"#NEXUS\n\nBEGIN DATA;\nMATRIX a 01\n",
       "line 3: BEGIN DATA has no END;"},
      {head + "TRANSLATE 1 a;\nEND;\n",
       "line 2: the TREES block holds no tree"},
      {head + "TRANSLATE 1 'a b,\n2 c;\nEND;\n",
       "line 3: a quoted name is not closed"},
      {head + "TREE t = ('a,b',c);\nEND;\n",
       "line 3: the name 'a,b' holds ',', which a tree file cannot take"},
      {head + "TRANSLATE 1 'x(y)';\nTREE t = (1,c);\nEND;\n",
       "line 3: the name 'x(y)' holds '(', which a tree file cannot take"},
      {head + "TREE t = ('',c);\nEND;\n", "line 3: an empty quoted name ''"},
      {head + "TREE t = (a:0.1x,b);\nEND;\n",
       "line 3: tree 't': the branch length '0.1x' is not a number"},
      {head + "TREE t = (a:1e,b);\nEND;\n",
       "line 3: tree 't': the branch length '1e' is not a number"},
      {head + "TREE t = (a:\n,b);\nEND;\n",
       "line 4: tree 't': the branch length ',' is not a number"},
      {head + "TREE t = ((a,b),\nc;\nEND;\n",
       "line 4: tree 't' ends with 1 '(' not closed"},
      {head + "TREE t = (a,b));\nEND;\n",
       "line 3: tree 't': ')' after the last ')'"},
      {head + "TREE t = ;\nEND;\n", "line 3: tree 't' is empty"},
      {head + "TREE t = a;\nEND;\n",
       "line 3: tree 't' does not start with '('"},
      {head + "TREE t = (a b,c);\nEND;\n",
       "line 3: tree 't': ',' or ')' was expected before 'b'"},
      {head + "TREE t = (a,,b);\nEND;\n",
       "line 3: tree 't': a leaf name or '(' was expected, not ','"},
      {head + "TREE t = (a:1:2,b);\nEND;\n",
       "line 3: tree 't': ':' was not expected here"},
      {head + "TREE t (a,b);\nEND;\n",
       "line 3: tree 't': '=' was expected after the name, not '('"},
  };
  for (const auto& c : cases) {
    try {
      vornix::read_nexus_trees(c.first);
      // Reached only when the reader returned normally. Without it, a text that is wrongly
      // accepted would pass unnoticed, because the checks on the message sit in the handler.
      ADD_FAILURE() << "accepted: " << c.first;
    } catch (const vornix::InputError& e) {
      EXPECT_EQ(e.what(),
                "\nERROR: NEXUS tree file, line " + c.second.substr(5) + "\n")
          << c.first;
      // The status is the same for every refusal in the table, whatever rule the text breaks.
      EXPECT_EQ(e.status(), 255);
    }
  }
}

// ---- files written by R, read by the Newick reader ----------------------

// What the Newick reader told while reading a file, over all its trees.
struct Reading {
  // The three lists run on across trees without a mark between them, so the results of two trees
  // of four species hold eight tips.
  std::vector<treetest::Event> events;
  std::vector<long> tips;
  std::vector<double> lengths;
  // Counts the calls of treeread that delivered a tree, not the one that met the end of the text.
  long trees = 0;
};

// Reads every tree of the Newick text for the given species.
Reading read_newick(const std::vector<std::string>& species,
                    const std::string& text) {
  const long spp = static_cast<long>(species.size());
  const SpeciesIndex index(treetest::fields(species));
  treetest::Recording record(index);
  FILE* f = treetest::text_stream(text);
  NewickRead reading;
  reading.sink = &record;
  reading.spp = spp;
  // A rooted tree with two branches at each fork has one inner node fewer than it has tips, so
  // four species need 4 + 3 = 7 nodes. An unrooted tree, with three branches at its base, needs
  // fewer.
  reading.maxnodes = 2 * spp - 1;
  Reading r;
  for (;;) {
    treeread(f, reading);
    // The end shows only after a further call, so this test must come before the count. A text of
    // two trees takes three calls and gives trees = 2.
    if (reading.goteof) break;
    r.trees++;
  }
  std::fclose(f);
  // The recorder is local to this function, so its lists are copied out before it goes.
  r.events = record.events;
  r.tips = record.tips;
  r.lengths = record.lengths;
  return r;
}

// The leaf names of a Newick text, in order.
std::vector<std::string> leaf_names(const std::string& newick) {
  // Collects characters into a word and stores it at the next delimiter. In "(a:1,b);" the ':'
  // stores a, the digit is skipped as part of a length, the ',' ends the length, and the ')'
  // stores b. The text must have no labels on inner nodes, since a word after ')' would be stored
  // as a leaf too.
  std::vector<std::string> names;
  std::string word;
  bool in_length = false;
  for (char c : newick) {
    if (c == '(' || c == ',' || c == ')' || c == ';' || c == '\n') {
      if (!word.empty() && !in_length) names.push_back(word);
      word.clear();
      in_length = false;
    } else if (c == ':') {
      // After a closing parenthesis, as in "):0.5", the word is empty: this length belongs to an
      // inner branch and gives no name.
      if (!word.empty()) names.push_back(word);
      word.clear();
      in_length = true;
    } else if (!in_length) {
      word += c;
    }
  }
  return names;
}

// Made with R and ape 5.7: write.nexus(read.tree("examples/sunfish/intree"))
// and, for blanks_r.nex, write.nexus(c(t, unroot(t))) of a tree whose leaf
// names hold blanks and a quote.
TEST(NexusTrees, FilesWrittenByRReadAsTheirNewickFiles) {
  const std::string sunfish =
      e2e::slurp(std::string(ONDREL_EXAMPLES) + "/sunfish/intree");
  // The species list of the first case is taken from this text, so an unreadable example must stop
  // the test here.
  ASSERT_FALSE(sunfish.empty());
  struct Case {
    const char* fixture;
    std::string newick;                // the equivalent Newick file
    // In the second case the names are cut to ten characters, so "Lepomis_gi" has to be matched by
    // the longer leaf Lepomis_gibbosus.
    std::vector<std::string> species;  // names as a data file gives them
    // Species numbers from 1 in the order the leaves are read, tree after tree. Left empty, it
    // means that only the comparison with the Newick text is made.
    std::vector<long> tips;            // species bound, when given
  };
  // The second tree of the blanks case is the first without its root: the two branches that met
  // there, 0.5 and 0.25, become one inner branch of 0.75.
  const Case cases[] = {
      {"trees/sunfish_r.nex", sunfish, leaf_names(sunfish), {}},
      {"trees/blanks_r.nex",
       "((Lepomis_gibbosus:1,O'Brien:2):0.5,"
       "(Micropterus_dolomieu:3,Ambloplites_rupestris:1e-7):0.25);\n"
       "(Lepomis_gibbosus:1,O'Brien:2,"
       "(Micropterus_dolomieu:3,Ambloplites_rupestris:1e-7):0.75);\n",
       {"Lepomis_gi", "O'Brien", "Micropteru", "Ambloplite"},
       {1, 2, 3, 4, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = std::string(ONDREL_TESTDATA) + "/" + c.fixture;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Both calls share one stream with no seek between them, so this also relies on the check
    // leaving the position at the start.
    EXPECT_TRUE(vornix::looks_like_nexus(f));
    std::vector<NexusTree> trees = vornix::read_nexus_trees(f);
    std::fclose(f);
    // Both texts go through the same reader with the same species, so a difference in the results
    // can only come from the texts.
    Reading want = read_newick(c.species, c.newick);
    Reading got = read_newick(c.species, vornix::newick_lines(trees));
    EXPECT_EQ(got.trees, static_cast<long>(trees.size()));
    EXPECT_EQ(got.trees, want.trees);
    EXPECT_EQ(got.events, want.events);
    EXPECT_EQ(got.tips, want.tips);
    // Compared as exact doubles: a length may be spelt differently in the two files but must read
    // as the same value.
    EXPECT_EQ(got.lengths, want.lengths);
    if (!c.tips.empty()) {
      // Equality with the Newick reading would also hold if both bound the leaves wrongly in the
      // same way; the fixed numbers rule that out.
      EXPECT_EQ(got.tips, c.tips);
    }
  }
}

}  // namespace
