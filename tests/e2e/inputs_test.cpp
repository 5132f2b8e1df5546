// Files as users have them, end to end: NEXUS tree files (as R writes
// them), --trees=all and --burnin-trees, data with whole names and header
// lines from R's write.table (--relaxed-names), character names, and the
// hints and refusals of files that are probably wrong.
#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/options_run.h"

namespace {

using optrun::Args;

Args with(Args a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// A short run of the sunfish data (2 continuous characters, 1 discrete).
Args quick() {
  return {"--yes",         "--seed=12345",   "--continuous",
          "--chains=2",    "--steps=100",    "--burnin=10",
          "--final-steps=100", "--no-progress", "--terminal=none"};
}

std::string sunfish_data() {
  return e2e::fixture("golden/sunfish_short/infile");
}

// The lines of a text from line `from` (0 for the first) on.
std::string lines_from(const std::string& text, int from) {
  std::size_t at = 0;
  for (int i = 0; i < from && at != std::string::npos; i++) {
    at = text.find('\n', at);
    if (at != std::string::npos) at++;
  }
  return at == std::string::npos ? "" : text.substr(at);
}

TEST(NexusTreeFiles, ThreeTreesFromRGiveTheReportsOfTheirNewickTwin) {
  const Args trees = with(quick(), {"--schedule=trees"});
  const e2e::Result newick = optrun::run(
      {{"infile", sunfish_data()},
       {"intree", e2e::fixture("trees/sunfish3_r.tre")}},
      with(trees, {"--trees=3"}));
  ASSERT_EQ(newick.status, 0) << newick.out;
  ASSERT_NE(newick.outfile.find("Tree # 3"), std::string::npos);
  for (const char* count : {"--trees=3", "--trees=all"}) {
    SCOPED_TRACE(count);
    const e2e::Result nexus = optrun::run(
        {{"infile", sunfish_data()},
         {"intree", e2e::fixture("trees/sunfish3_r.nex")}},
        with(trees, {count}));
    EXPECT_EQ(nexus.status, 0) << nexus.out;
    EXPECT_EQ(nexus.out, newick.out);
    EXPECT_EQ(nexus.outfile, newick.outfile);
  }
}

// The text with every "Tree # N:" of the report and the terminal numbered
// `by` more.
std::string renumbered(const std::string& text, long by) {
  std::string out;
  const std::string head = "Tree # ";
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(head, from)) != std::string::npos;) {
    const std::size_t digits = at + head.size();
    std::size_t end = digits;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) end++;
    out += text.substr(from, digits - from) +
           std::to_string(std::stol(text.substr(digits, end - digits)) + by);
    from = end;
  }
  return out + text.substr(from);
}

// --burnin-trees=K reads the file as if its first K trees were not there,
// whatever its form, and --trees=all counts what is left; the trees keep
// the file's numbers, and the results file records K.
TEST(NexusTreeFiles, BurninSkipsTheFirstTrees) {
  const std::string tre = e2e::fixture("trees/sunfish3_r.tre");
  const Args trees = with(quick(), {"--schedule=trees"});
  struct Row {
    long skip;
    std::string file;
  };
  for (const Row& row : {Row{1, "trees/sunfish3_r.tre"},
                         Row{2, "trees/sunfish3_r.nex"},
                         Row{1, "trees/sunfish3_r.nex"}}) {
    SCOPED_TRACE(row.file + " skipping " + std::to_string(row.skip));
    const e2e::Result rest = optrun::run(
        {{"infile", sunfish_data()},
         {"intree", lines_from(tre, static_cast<int>(row.skip))}},
        with(trees, {"--trees=" + std::to_string(3 - row.skip)}));
    ASSERT_EQ(rest.status, 0) << rest.out;
    const e2e::Result skipped = optrun::run(
        {{"infile", sunfish_data()}, {"intree", e2e::fixture(row.file)}},
        with(trees, {"--trees=all", "--results=r.json",
                     "--burnin-trees=" + std::to_string(row.skip)}));
    EXPECT_EQ(skipped.status, 0) << skipped.out;
    EXPECT_EQ(skipped.out, renumbered(rest.out, row.skip));
    EXPECT_EQ(skipped.outfile, renumbered(rest.outfile, row.skip));
    const std::string r = skipped.file("r.json");
    EXPECT_NE(r.find("\"burnin_trees\": " + std::to_string(row.skip)), std::string::npos) << r;
    EXPECT_NE(r.find("\"tree\": " + std::to_string(row.skip + 1) + ","), std::string::npos)
        << r;
  }
}

// The data and the tree as R writes them, with whole names holding a blank,
// quoted names and states, and a header line after each counts line: the
// same analysis as the ten-character files, and the header's names in the
// results file and the notes of the test.
TEST(RelaxedNames, FilesWrittenByRGiveTheAnalysisOfTheFieldForm) {
  const Args test = with(quick(), {"--test", "--results=run.json"});
  const e2e::Result fields = optrun::run(
      {{"infile", sunfish_data()},
       {"intree", e2e::fixture("golden/sunfish_short/intree")},
       {"weights", "001\n"}},
      test);
  ASSERT_EQ(fields.status, 0) << fields.out;
  const e2e::Result relaxed = optrun::run(
      {{"infile", e2e::fixture("rfiles/infile")},
       {"intree", e2e::fixture("rfiles/intree.nex")},
       {"weights", "001\n"}},
      with(test, {"--relaxed-names"}));
  ASSERT_EQ(relaxed.status, 0) << relaxed.out << relaxed.file(".stderr");
  EXPECT_EQ(relaxed.out, fields.out);
  EXPECT_EQ(relaxed.outfile, fields.outfile);
  const std::string json = relaxed.file("run.json");
  EXPECT_NE(
      json.find(
          "\"names\": [\"gape width\", \"buccal length\", \"piscivory\"]"),
      std::string::npos)
      << json;
  EXPECT_EQ(fields.file("run.json").find("\"names\""), std::string::npos);
  EXPECT_NE(relaxed.file(".stderr").find(
                "sets: 1 = gape width, buccal length; 2 = piscivory"),
            std::string::npos)
      << relaxed.file(".stderr");
}

// --names=FILE names the characters of files in the field form; its names
// win over a header's.
TEST(RelaxedNames, NamesFileNamesTheCharacters) {
  const std::string names = "Gape\r\nBuccal length \n  Piscivory\n\n";
  struct Row {
    std::string infile, intree;
    Args more;
  };
  for (const Row& row :
       {Row{sunfish_data(), e2e::fixture("golden/sunfish_short/intree"), {}},
        Row{e2e::fixture("rfiles/infile"), e2e::fixture("rfiles/intree.nex"),
            {"--relaxed-names"}}}) {
    const e2e::Result r = optrun::run(
        {{"infile", row.infile}, {"intree", row.intree}, {"names", names}},
        with(quick(), with(row.more, {"--names=names", "--results=run.json",
                                      "--plots=pics"})));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.file("run.json").find(
                  "\"names\": [\"Gape\", \"Buccal length\", \"Piscivory\"]"),
              std::string::npos);
    EXPECT_NE(r.file("pics/case1_heatmap.svg").find("Buccal length"),
              std::string::npos);
  }
}

// Mistakes, each with its status, the error on standard output (the
// program's errors are there) and the hint or warning on standard error.
TEST(Hints, EachLikelyMistakeIsNamedWithItsCause) {
  const std::string tree3 = "((A:1,B:1):1,C:1);\n";
  const std::string data3 =
      "3 2\nA         1.0 2.0\nB         0.5 1.5\nC         2.0 0.0\n"
      "3 1\nA         0\nB         1\nC         1\n";
  const std::string nines(400, '9');
  struct Row {
    const char* name;
    e2e::Files files;
    Args args;
    int status;
    std::string out;  // in standard output ("" for nothing to look for)
    std::string err;  // in standard error
  };
  const Row rows[] = {
      {"MixedDataReadAsDiscrete",
       {{"infile", sunfish_data()},
        {"intree", e2e::fixture("golden/sunfish_short/intree")}},
       {"--no-continuous"},
       255,
       "ERROR: Bad symbol: . at position 2 of species 1",
       "Hint: input file \"infile\", at position 2 of species 1, '.' looks "
       "like part of a number:\n      the file seems to hold continuous "
       "characters; turn them on with\n      --continuous (menu key C)\n"},
      {"WholeNamesInTheFieldForm",
       {{"infile", e2e::fixture("rfiles/infile")},
        {"intree", e2e::fixture("rfiles/intree.nex")}},
       {},
       255,
       "is not a number",
       "give --relaxed-names"},
      {"WholeLeafNamesInTheFieldForm",
       {{"infile", sunfish_data()},
        {"intree", e2e::fixture("rfiles/intree.nex")}},
       {},
       255,
       "Cannot find species: Genus A.pomotis",
       "Hint: the leaf \"Genus A.pomotis\" of tree 1 is longer than"},
      {"ALabelTooMany",
       {{"infile", data3}, {"intree", tree3}, {"weights", "0011 \n"}},
       {"--test"},
       0,
       "",
       "Warning: weights file \"weights\": 1 label after the 3 for the "
       "characters"},
      {"OneSetOnly",
       {{"infile", data3}, {"intree", tree3}, {"weights", "000\n"}},
       {"--test"},
       255,
       "ERROR: the weights file \"weights\" puts every character in one set",
       ""},
      {"NoBranchLengths",
       {{"infile", data3}, {"intree", "((A,B),C);\n"}},
       {},
       255,
       "ERROR: tree 1 of the tree file \"intree\" has no branch lengths;\n"
       "       the covariances are estimated per unit of branch length, so\n"
       "       every branch needs its length, as in ((A:0.2,B:0.3):0.1,C:0.5);\n",
       ""},
      // One length is enough not to be refused: the others are 0.1.
      {"OneBranchLength",
       {{"infile", data3}, {"intree", "((A,B:1),C);\n"}},
       {},
       0,
       "",
       ""},
      // Every name the tree and the data do not share, at once; standard
      // output has the first, as a reading that stopped there told it.
      {"EveryMismatchOfNamesAtOnce",
       {{"infile", data3}, {"intree", "((A:1,Xeno_nigri:1):1,(Y:1,B:1):1);\n"}},
       {},
       255,
       "\n\nERROR: Cannot find species: Xeno nigri in data file\n\n",
       "The tree file \"intree\" (tree 1) and the data file \"infile\" (data set 1) do "
       "not name\nthe same species:\n"
       "  2 leaves of the tree name no species of the data:\n    Xeno_nigri, Y\n"
       "  1 species of the data has no leaf in the tree:\n    C\n"
       "Hint: --prune drops such leaves from the tree and such species from the data\n"},
      {"PrunedToTheSharedSpecies",
       {{"infile", data3}, {"intree", "((A:1,Xeno_nigri:1):1,(Y:1,B:1):1);\n"}},
       {"--prune"},
       0,
       "",
       "Note: --prune dropped 2 leaves of tree 1 that name no species of data set 1:\n"
       "    Xeno_nigri, Y\n"
       "Note: --prune dropped 1 species of data set 1 that has no leaf in tree 1:\n"
       "    C\n"},
      {"PrunedToOneSpecies",
       {{"infile", data3}, {"intree", "((A:1,X:1):1,(Y:1,Z:1):1);\n"}},
       {"--prune"},
       255,
       "Cannot find species: X in data file",
       "Note: they share fewer than two species, too few to prune to\n"},
      // What stands where a counts line should.
      {"ContinuousOnlyWithoutNoDiscrete",
       {{"infile", "3 2\nA         1.0 2.0\nB         0.5 1.5\nC         2.0 0.0\n"},
        {"intree", tree3}},
       {},
       255,
       "ERROR: Unable to read the number of species or characters",
       "Hint: input file \"infile\", the file ends after the continuous characters of data "
       "set 1:\n      if it holds no discrete characters, give --no-discrete (menu key D)\n"},
      {"MoreRowsThanTheCountsLineSays",
       {{"infile", "2 2\nA         1.0 2.0\nB         0.5 1.5\nC         2.0 0.0\n"
                   "3 1\nA         0\nB         1\nC         1\n"},
        {"intree", tree3}},
       {},
       255,
       "ERROR: Unable to read the number of species or characters",
       "the line \"C         2.0 0.0\" follows the 2 rows of its continuous\n      characters: "
       "does the file hold more species than its counts line says?\n"},
      {"ATableGivenAsTheDataFile",
       {{"infile", "x\ty\nA\t1.0\t2.0\nB\t0.5\t1.5\nC\t2.0\t0.0\n"}, {"intree", tree3}},
       {"--no-discrete"},
       255,
       "ERROR: Unable to read the number of species or characters",
       "data set 1 begins with the line \"x y\", not with a counts line\n      (the numbers "
       "of species and of characters); a table with a header row\n      of column names is "
       "read with --data=FILE\n"},
      {"NegativeBranchLengths",
       {{"infile", data3}, {"intree", "((A:-1,B:1):-0.5,C:1);\n"}},
       {},
       0,
       "",
       "tree 1 has 2 negative branch lengths"},
      {"InfiniteBranchLength",
       {{"infile", data3}, {"intree", "((A:1,B:" + nines + "):1,C:1);\n"}},
       {},
       255,
       "ERROR: tree 1 has a branch length too large to hold",
       ""},
      {"MalformedNexus",
       {{"infile", data3},
        {"intree", "#NEXUS\nBEGIN TREES;\n  TREE t = ((A:1,B:1),C:1;\nEND;\n"}},
       {},
       255,
       "ERROR: NEXUS tree file \"intree\", line 3",
       ""},
      {"BurninOfEveryTree",
       {{"infile", data3}, {"intree", tree3 + tree3}},
       {"--burnin-trees=2"},
       255,
       "ERROR: --burnin-trees=2 skips every tree: the tree file \"intree\" "
       "holds 2 trees",
       ""},
      {"TreesPassedOver",
       {{"infile", data3}, {"intree", tree3 + tree3 + tree3}},
       {},
       0,
       "",
       "Note: the tree file \"intree\" holds 3 trees, but the schedule reads "
       "only the first"},
      {"TreesPassedOverInNexus",
       {{"infile", data3},
        {"intree", "#NEXUS\nBEGIN TREES;\n  TREE a = ((A:1,B:1):1,C:1);\n"
                   "  TREE b = ((A:1,C:1):1,B:1);\n  TREE c = ((B:1,C:1):1,A:1);\nEND;\n"}},
       {},
       0,
       "",
       "Note: the tree file \"intree\" holds 3 trees, but the schedule reads "
       "only the first"},
      {"TreesPassedOverAtTheEnd",
       {{"infile", data3}, {"intree", tree3 + tree3 + tree3}},
       {"--schedule=trees", "--trees=2"},
       0,
       "",
       "Note: the tree file \"intree\" holds 3 trees, but the run reads only the "
       "first 2;\n      --trees=all reads them all\n"},
      // --trees=all alone reads every tree.
      {"AllTreesAlone",
       {{"infile", data3}, {"intree", tree3 + tree3}},
       {"--trees=all"},
       0,
       "\n\nTree # 2:\n",
       ""},
      {"ATipOnABranchOfLengthZero",
       {{"infile", data3}, {"intree", "((A:1,B:0):1,C:1);\n"}},
       {},
       0,
       "",
       "WARNING: 1 tip with discrete characters on a branch of length 0: the sampler never "
       "moves its liabilities"},
      {"NamesTooFew",
       {{"infile", data3}, {"intree", tree3}, {"names", "one\n"}},
       {"--names=names"},
       255,
       "ERROR: names file \"names\" holds 1 name, but the data have 3 "
       "characters",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const e2e::Result r = optrun::run(row.files, with(quick(), row.args));
    const std::string err = r.file(".stderr");
    EXPECT_EQ(r.status, row.status) << r.out << err;
    EXPECT_NE(r.out.find(row.out), std::string::npos) << r.out;
    EXPECT_NE(err.find(row.err), std::string::npos) << err;
    if (row.status == 0) {
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
    }
  }
}

// A run pruned to the species the tree and the data share gives what the
// run of the tree and the data cut by hand gives: the lengths of a fork
// left with one branch added to it, and the results file says it pruned.
TEST(Prune, GivesTheRunOfTheInputsCutByHand) {
  const std::string data =
      "4 1\nA         1.0\nB         0.5\nC         2.0\nD         0.3\n"
      "4 1\nA         0\nB         1\nC         1\nD         0\n";
  const std::string cut =
      "3 1\nA         1.0\nB         0.5\nD         0.3\n"
      "3 1\nA         0\nB         1\nD         0\n";
  const Args args = with(quick(), {"--results=r.json"});
  const e2e::Result pruned =
      optrun::run({{"infile", data}, {"intree", "(((A:1,X:2):0.5,B:1):1,(Y:1,D:3):2);\n"}},
                  with(args, {"--prune"}));
  const e2e::Result byhand =
      optrun::run({{"infile", cut}, {"intree", "((A:1.5,B:1):1,D:5);\n"}}, args);
  ASSERT_EQ(pruned.status, 0) << pruned.out << pruned.file(".stderr");
  ASSERT_EQ(byhand.status, 0) << byhand.out;
  EXPECT_EQ(pruned.out, byhand.out);
  EXPECT_EQ(pruned.outfile, byhand.outfile);
  const std::string r = pruned.file("r.json");
  EXPECT_NE(r.find("\"prune\": true"), std::string::npos) << r;
  EXPECT_NE(r.find("\"species\": 3"), std::string::npos) << r;
  EXPECT_EQ(byhand.file("r.json").find("prune"), std::string::npos);
}

// Only tips on branches of length 0 hold their liabilities: a fork on one
// moves with its parent, and continuous characters alone have no
// liabilities.
TEST(Hints, NoWarningOfHeldTipsWithoutThem) {
  const std::string data3 =
      "3 2\nA         1.0 2.0\nB         0.5 1.5\nC         2.0 0.0\n"
      "3 1\nA         0\nB         1\nC         1\n";
  const std::string both = data3;
  const std::string continuous = "3 2\nA         1.0 2.0\nB         0.5 1.5\nC         2.0 0.0\n";
  struct Row {
    const char* name;
    std::string data, tree;
    Args args;
  };
  const Row rows[] = {
      {"ForkOnABranchOfLengthZero", both, "((A:1,B:1):0,C:1);\n", {}},
      {"ContinuousOnly", continuous, "((A:1,B:0):1,C:1);\n", {"--no-discrete"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const e2e::Result r =
        optrun::run({{"infile", row.data}, {"intree", row.tree}}, with(quick(), row.args));
    EXPECT_EQ(r.status, 0) << r.out << r.file(".stderr");
    EXPECT_EQ(r.file(".stderr").find("on a branch of length 0"), std::string::npos)
        << r.file(".stderr");
  }
}

}  // namespace
