// Reading trees: the tree built, several trees in one file, every refusal
// with its message, very large trees, and the binding of a tree to the
// species of another data set by name.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "ondrel/model/tree_reader.h"
#include "ondrel/model/treetest_env.h"
#include "support/stops.h"

namespace {

using ondrel::TreeReader;
using treetest::fields;
using treetest::render;

// A tree file in a temporary stream and the reader of it.
class Trees {
 public:
  explicit Trees(const std::string& text)
      : f_(treetest::text_stream(text)), reader_(f_) {}
  ~Trees() { std::fclose(f_); }
  FlatTree read(long number, const std::vector<std::string>& names) {
    return reader_.read(number, fields(names));
  }
  // Goes on with the same reader on another file.
  void restart(const std::string& text) {
    std::fclose(f_);
    f_ = treetest::text_stream(text);
    reader_.restart(f_);
  }
  TreeReader& reader() { return reader_; }

 private:
  FILE* f_;
  TreeReader reader_;
};

struct StructureCase {
  const char* label;
  std::vector<std::string> names;
  std::string trees;
  std::string tree;  // as render() writes it
};

// Every case is read once with line feeds and once with carriage return and
// line feed line ends.
class Structure : public ::testing::TestWithParam<bool> {};

TEST_P(Structure, Table) {
  const std::vector<StructureCase> cases = {
      {"rooted binary tree, lengths at both ends",
       {"A", "B", "C"},
       "((A:0.1,B:0.2):0.3,\nC:0.4);\n",
       "((1:0.1,2:0.2):0.3,3:0.4)"},
      // No lengths: the records keep 0.1.
      {"leaves bound by name, not position",
       {"A", "B", "C"},
       "(C,(B,A));\n",
       "(3:0.1,(2:0.1,1:0.1):0.1)"},
      {"three-way base",
       {"A", "B", "C", "D", "E", "F"},
       "((A,B),(C,D),(E,F));\n",
       "((1:0.1,2:0.1):0.1,(3:0.1,4:0.1):0.1,(5:0.1,6:0.1):0.1)"},
      {"four-branch fork",
       {"A", "B", "C", "D", "E"},
       "((A:1,B:2,C:3,D:4):5,E:6);\n",
       "((1:1,2:2,3:3,4:4):5,5:6)"},
      {"labels, negative lengths, comment after the tree",
       {"A", "B", "C"},
       "((A:-0.1,B:1e-3)0.95:2.5,C:.5)root[&comment (x]\n",
       "((1:-0.1,2:0.001):2.5,3:0.5)"},
      {"multi-line tree with blanks, tabs and an underscore",
       {"Alpha", "Beta_two", "Gamma", "Delta", "Epsilon"},
       e2e::fixture("trees/multiline.tre"),
       "((1:0.1,2:0.2):0.3,(3:0.1,4:0.5):2,5:0.1)"},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.label);
    Trees trees(GetParam() ? treetest::crlf(c.trees) : c.trees);
    const FlatTree t = trees.read(1, c.names);
    EXPECT_EQ(render(t), c.tree);
    const long n = static_cast<long>(c.names.size());
    EXPECT_EQ(t.ntips(), n);
    EXPECT_EQ(t.par[0], -1);
    EXPECT_FALSE(t.istip[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, Structure, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "CRLF" : "LF";
                         });

// Each tip keeps the leaf name it was read with (underscores as blanks, the
// whole name even beyond the name field), for binding other data sets.
TEST(ReadTree, TipsKeepTheirLeafNames) {
  Trees trees("(Be_ta:1,(Alpha,Gamma_Ray_Long_Name):2);\n");
  const FlatTree t = trees.read(1, {"Alpha", "Be ta", "Gamma Ray"});
  std::vector<std::pair<long, std::string>> got;
  for (long k = 0; k < t.n; k++) {
    if (!t.istip[k]) {
      EXPECT_EQ(t.leafname[k], "");
      continue;
    }
    ASSERT_EQ(t.leafname[k].size(), static_cast<std::size_t>(MAXNCH));
    got.push_back({t.species[k], t.leafname[k].c_str()});
  }
  const std::vector<std::pair<long, std::string>> want = {
      {1, "Be ta"}, {0, "Alpha"}, {2, "Gamma Ray Long Name"}};
  EXPECT_EQ(got, want);
}

// Later trees are read with new forks, and a tip without a length keeps the
// one of the tree before.
TEST(ReadTree, SeveralTreesInOneFile) {
  Trees trees(e2e::fixture("trees/three_trees.tre"));
  const std::vector<std::string> abc = {"A", "B", "C"};
  EXPECT_EQ(render(trees.read(1, abc)), "((1:0.1,2:0.2):0.3,3:0.4)");
  EXPECT_EQ(render(trees.read(2, abc)), "(3:1.5,(2:2.5,1:0.1):3.5)");
  EXPECT_EQ(render(trees.read(3, abc)), "(1:1,2:1,3:1)");
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] { trees.read(4, abc); },
      "\nERROR: the tree file holds fewer trees than the number asked for; "
      "it has no tree 4\n"));
}

TEST(ReadTree, TipWithoutALengthKeepsTheLengthOfTheTreeBefore) {
  Trees trees("(A:1,B:2,C:3);\n(A,B:5,C);\n");
  const std::vector<std::string> abc = {"A", "B", "C"};
  trees.read(1, abc);
  // The tip keeps its length; the fork's new record holds the default.
  EXPECT_EQ(render(trees.read(2, abc)), "(1:1/0.1,2:5,3:3/0.1)");
}

TEST(ReadTree, TwoTreesOnOneLineReadAsOne) {
  Trees trees("(A:1,B:2);(B:3,A:4);\n(A:5,B:6);\n");
  EXPECT_EQ(render(trees.read(1, {"A", "B"})), "(1:1,2:2)");
  EXPECT_EQ(render(trees.read(2, {"A", "B"})), "(1:5,2:6)");
}

struct FailureCase {
  const char* label;
  std::string trees;
  std::string text;  // of the error
};

// Every refusal stops the run with its message; each is read by the reader
// that the one before stopped, with the forks that one left open.
TEST(ReadTree, Failures) {
  const std::string cannot = "\n\nERROR: Cannot find species: ";
  const std::string eof = "\n\nERROR: Unexpected end-of-file.\n\n";
  const std::string toomany =
      "ERROR in input tree file: Attempting to allocate too\n"
      "many nodes. This is usually caused by a unifurcation.\n"
      "To use this tree with this program  use Velmor to read\n"
      "and write this tree.\n";
  const std::vector<FailureCase> cases = {
      {"extra closing parenthesis", "((A,B),Be ta));\n",
       "\n\nERROR in tree file: unmatched parentheses\n\n"},
      {"unifurcation", "((A),B,Be ta);\n",
       "ERROR in input tree file: A Unifurcation was detetected.\n"
       "To use this tree with this program use velmor to read and write this "
       "tree\n"},
      // A leaf named twice is told as such, though it makes more forks
      // than the species allow.
      {"more forks than species less one", "((A,B),(B,Be ta));\n",
       "\nERROR: species B appears more than once in the tree\n"},
      {"deep nesting", std::string(5000, '(') + "A,B" + std::string(5000, ')') +
                           ";\n",
       toomany},
      {"two points", "((A:1.2.3,B),Be ta);\n",
       "\n\nERROR: Branch length found with more than one '.' in it.\n\n"},
      {"two exponent letters", "((A:1E5E2,B),Be ta);\n",
       "\n\nERROR: Branch length found with more than one 'E' in it.\n\n"},
      {"sign inside a length", "((A:1-2,B),Be ta);\n",
       "\n\nERROR: Branch length found with '-' in an unexpected place.\n\n"},
      {"species named twice", "((A,B),A,Be ta);\n",
       "\nERROR: species A appears more than once in the tree\n"},
      {"species with a blank named twice", "((A,Be_ta),B,Be ta);\n",
       "\nERROR: species Be ta appears more than once in the tree\n"},
      {"no tree at all", "\n\n", "\nERROR: the tree file holds fewer trees "
                                 "than the number asked for; it has no tree "
                                 "1\n"},
      {"end of file inside a tree", "((A,B),Be ta", eof},
      {"no ';' after the last ')'", "((A,B),Be ta)", eof},
      {"last ')' missing", "((A,B),Be ta;\n", eof},
      {"nothing but text", "no tree here\n", eof},
  };
  const std::vector<std::string> names = {"A", "B", "Be ta"};
  Trees trees("");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    trees.restart(c.trees);
    EXPECT_TRUE(support::stops<vornix::InputError>(
        [&] { trees.read(1, names); }, c.text));
  }
  // The reader still reads a good tree afterwards.
  trees.restart("((A:1,B:2):3,Be_ta:4);\n");
  EXPECT_EQ(render(trees.read(1, names)), "((1:1,2:2):3,3:4)");
}

// A tree and a data set that do not name the same species: the message of
// the first mismatch, as a reading that stopped there told it, and every
// mismatch listed, the leaves as the file writes them.
TEST(ReadTree, EveryMismatchOfNamesIsToldAtOnce) {
  const std::string cannot = "\n\nERROR: Cannot find species: ";
  struct Case {
    const char* label;
    std::string trees, text, details;
  };
  const Case cases[] = {
      {"unknown species", "((A,X),Be ta);\n", cannot + "X in data file\n\n",
       "  1 leaf of the tree names no species of the data:\n    X\n"
       "  1 species of the data has no leaf in the tree:\n    B\n"},
      {"empty leaf", "((A,,B),Be ta);\n", cannot + " in data file\n\n",
       "  1 leaf of the tree names no species of the data:\n    (a leaf with no name)\n"},
      {"comment inside the tree", "((A,[c]B),Be ta);\n", cannot + "[c]B in data file\n\n",
       "  1 leaf of the tree names no species of the data:\n    [c]B\n"
       "  1 species of the data has no leaf in the tree:\n    B\n"},
      {"species left out", "(A,Be_ta);\n", "\nERROR: species B is not in the tree\n",
       "  1 species of the data has no leaf in the tree:\n    B\n"},
      {"all of them, underscores as written",
       "((A,Xeno_nigri),((Y_,Notopterus_chitala),Be_ta));\n",
       cannot + "Xeno nigri in data file\n\n",
       "  3 leaves of the tree name no species of the data:\n"
       "    Xeno_nigri, Y_, Notopterus_chitala\n"
       "  1 species of the data has no leaf in the tree:\n    B\n"},
  };
  const std::vector<std::string> names = {"A", "B", "Be ta"};
  Trees trees("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    trees.restart(c.trees);
    try {
      trees.read(1, names);
      ADD_FAILURE() << "no error";
    } catch (const ondrel::NameMismatchError& e) {
      EXPECT_EQ(e.text(), c.text);
      EXPECT_EQ(e.details(), c.details);
    }
  }
  // A long list is wrapped.
  std::string many = "(A,B,Be_ta";
  for (int k = 0; k < 30; k++) many += ",Leaf_number_" + std::to_string(k);
  trees.restart(many + ");\n");
  try {
    trees.read(1, names);
    ADD_FAILURE() << "no error";
  } catch (const ondrel::NameMismatchError& e) {
    std::size_t from = 0, lines = 0;
    for (std::size_t at; (at = e.details().find('\n', from)) != std::string::npos; from = at + 1) {
      EXPECT_LE(at - from, 78u) << e.details();
      lines++;
    }
    EXPECT_GT(lines, 5u);
    EXPECT_NE(e.details().find("Leaf_number_29\n"), std::string::npos);
  }
}

// With pruning, the leaves that name no species leave the tree, a fork left
// with one branch gives way to it (the lengths added, at the root too), and
// the species with no leaf are told for the caller to drop.
TEST(ReadTree, PruningDropsTheLeavesOfNoSpecies) {
  struct Case {
    const char* label;
    std::string tree;
    std::vector<std::string> names;
    std::string render;
    std::vector<std::string> leaves;
    std::vector<long> species;
  };
  const Case cases[] = {
      {"a leaf in a fork", "((A:1,X:2):3,(B:1,Be_ta:2):1);\n", {"A", "B", "Be ta"},
       "(1:4,(2:1,3:2):1)", {"X"}, {}},
      {"a fork at the root", "((A:1,B:2):3,X_y:5);\n", {"A", "B"}, "(1:1,2:2)", {"X_y"}, {}},
      {"a chain of forks", "(((A:1,X:1):2,Y:1):3,B:4);\n", {"A", "B"}, "(1:6,2:4)",
       {"X", "Y"}, {}},
      {"a clade", "((A:1,(X:1,Y:1):1):1,(B:1,Be_ta:1):2);\n", {"A", "B", "Be ta"},
       "(1:2,(2:1,3:1):2)", {"X", "Y"}, {}},
      {"a species with no leaf", "((A:1,X:2):3,B:1);\n", {"A", "B", "C"}, "(1:4,2:1)", {"X"},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Trees trees(c.tree);
    trees.reader().set_pruning(true);
    const FlatTree t = trees.read(1, c.names);
    ondrel::NameMismatch pruned;
    const FlatTree p =
        ondrel::bind_tips(t, fields(c.names), false, &trees.reader().written(), &pruned);
    EXPECT_EQ(render(p), c.render);
    EXPECT_EQ(pruned.leaves, c.leaves);
    EXPECT_EQ(pruned.species, c.species);
    // Without pruning the same tree is refused.
    EXPECT_THROW(ondrel::bind_tips(t, fields(c.names)), ondrel::NameMismatchError);
  }
  // Pruning that leaves one species leaves nothing to estimate.
  Trees trees("((A:1,X:2):3,Y:1);\n");
  trees.reader().set_pruning(true);
  const FlatTree t = trees.read(1, {"A", "B"});
  ondrel::NameMismatch pruned;
  EXPECT_THROW(ondrel::bind_tips(t, fields({"A", "B"}), false, nullptr, &pruned),
               ondrel::NameMismatchError);
}

// A caterpillar (((a,b),c),d)... of 100,000 species nests 99,999 forks;
// reading and releasing it must not exhaust the stack.
TEST(ReadTree, CaterpillarOfHundredThousandSpecies) {
  const long n = 100000;
  std::vector<std::string> names;
  for (long i = 0; i < n; i++) names.push_back("t" + std::to_string(i));
  std::string text(n - 1, '(');
  text += "t0:1,t1:1)";
  for (long i = 2; i < n; i++) text += ":2,t" + std::to_string(i) + ":1)";
  text += ";\n";
  FlatTree t;
  {
    Trees trees(text);
    t = trees.read(1, names);
  }
  ASSERT_EQ(t.n, 2 * n - 1);
  // Pre-order: the forks down the spine, then t0, t1, t2, ..., each tip
  // t(i) for i >= 1 a child of the fork i levels above the deepest.
  bool ok = true;
  for (long k = 1; k < n - 1; k++)
    ok = ok && !t.istip[k] && t.par[k] == k - 1 && t.vdown[k] == 2.0 &&
         t.vup[k] == 2.0;
  EXPECT_TRUE(ok);
  EXPECT_EQ(t.species[n - 1], 0);
  EXPECT_EQ(t.par[n - 1], n - 2);
  for (long i = 1; i < n; i++) {
    const long k = n - 1 + i;
    ok = ok && t.istip[k] && t.species[k] == i && t.par[k] == n - 1 - i &&
         t.vdown[k] == 1.0 && t.vup[k] == 1.0;
  }
  EXPECT_TRUE(ok);
}

// ---- Binding a tree to another data set's species -------------------------

TEST(BindTips, ReorderedSpeciesFollowTheirNames) {
  Trees trees("((A:1,B:2):3,(Be_ta:4,C:5):6);\n");
  const FlatTree t = trees.read(1, {"A", "B", "Be ta", "C"});
  EXPECT_EQ(render(t), "((1:1,2:2):3,(3:4,4:5):6)");
  // The same species in another order, one spelt with an underscore.
  const FlatTree b = ondrel::bind_tips(t, fields({"C", "Be_ta", "A", "B"}));
  EXPECT_EQ(render(b), "((3:1,4:2):3,(2:4,1:5):6)");
  // Everything but the species of the tips stays.
  EXPECT_EQ(b.par, t.par);
  EXPECT_EQ(b.kids, t.kids);
  EXPECT_EQ(b.kidw, t.kidw);
  EXPECT_EQ(b.W, t.W);
  EXPECT_EQ(b.leafname, t.leafname);
  // Binding to the names the tree was read with changes nothing.
  EXPECT_EQ(ondrel::bind_tips(t, fields({"A", "B", "Be ta", "C"})).species,
            t.species);
}

TEST(BindTips, SpeciesTheTreeDoesNotHoldAreRefused) {
  Trees trees("((A:1,B:2):3,C:4);\n");
  const FlatTree t = trees.read(1, {"A", "B", "C"});
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"A", "B", "Zeta"},
       "\n\nERROR: Cannot find species: C in data file\n\n"},
      {{"A", "B", "C ", "D"}, "\nERROR: species D is not in the tree\n"},
      {{"A", "B", "B", "C"}, "\nERROR: species B is not in the tree\n"},
      {{"A", "A_", "C"},
       "\n\nERROR: Cannot find species: B in data file\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(support::stops<ondrel::NameMismatchError>(
        [&] { ondrel::bind_tips(t, fields(c.first)); }, c.second))
        << c.second;
  }
}

TEST(BindTips, ATreeWithoutLeafNamesStaysAsItIs) {
  FlatTree t;
  t.n = 3;
  t.par = {-1, 0, 0};
  t.istip = {0, 1, 1};
  t.species = {-1, 1, 0};
  t.vdown = {0, 1, 1};
  t.vup = {0, 1, 1};
  finish_flat_tree(t);
  EXPECT_EQ(ondrel::bind_tips(t, fields({"x", "y"})).species, t.species);
}

}  // namespace
