// Reading trees into the node table: the structure built, several trees in
// one file, every refusal with its message, and very large trees.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"
#include "ondrel/model/treetest_env.h"
#include "support/stops.h"

namespace {

using ondrel::curtree;
using ondrel::root;
using treetest::ringsize;
using treetest::tipnode;

// Child record of fork record r in ring order: the k-th record after r.
node* nth(node* r, int k) {
  while (k-- > 0) r = r->next;
  return r;
}

// Checks that a branch is joined both ways and has length len at both ends.
void expect_branch(node* a, double len) {
  ASSERT_NE(a->back, nullptr);
  EXPECT_EQ(a->back->back, a);
  EXPECT_EQ(a->v, len);
  EXPECT_EQ(a->back->v, len);
}

class ReadTree : public ::testing::Test {
 protected:
  void TearDown() override {
    if (nayme != nullptr) treetest::teardown();
  }
};

struct StructureCase {
  const char* label;
  std::vector<std::string> names;
  std::string trees;
  std::function<void()> check;
};

// Every case is read once with line feeds and once with carriage return and
// line feed line ends.
class Structure : public ReadTree,
                  public ::testing::WithParamInterface<bool> {};

TEST_P(Structure, Table) {
  const std::vector<StructureCase> cases = {
      {"rooted binary tree, lengths at both ends",
       {"A", "B", "C"},
       "((A:0.1,B:0.2):0.3,\nC:0.4);\n",
       [] {
         EXPECT_EQ(root->index, 4);
         EXPECT_EQ(root->back, nullptr);
         EXPECT_FALSE(root->tip);
         EXPECT_EQ(ringsize(root), 3);
         EXPECT_EQ(curtree.nodep[3], root);
         node* inner = nth(root, 1)->back;
         EXPECT_EQ(inner->index, 5);
         EXPECT_EQ(curtree.nodep[4], inner);
         EXPECT_EQ(ringsize(inner), 3);
         expect_branch(inner, 0.3);
         EXPECT_EQ(nth(inner, 1)->back, tipnode(1));
         EXPECT_EQ(nth(inner, 2)->back, tipnode(2));
         EXPECT_EQ(nth(root, 2)->back, tipnode(3));
         expect_branch(tipnode(1), 0.1);
         expect_branch(tipnode(2), 0.2);
         expect_branch(tipnode(3), 0.4);
         // Every record of the tree has its own zero-filled view.
         for (node* p : {root, nth(root, 1), nth(root, 2), inner,
                         nth(inner, 1), nth(inner, 2), tipnode(1), tipnode(2),
                         tipnode(3)}) {
           cont_node* c = as_cont(p);
           ASSERT_NE(c->view, nullptr);
           EXPECT_EQ(c->totalleles, 2);
           EXPECT_EQ(c->view[0], 0.0);
           EXPECT_EQ(c->view[1], 0.0);
         }
         EXPECT_EQ(tipnode(1)->deltav, 0.0);
         EXPECT_TRUE(tipnode(1)->tip);
       }},
      {"leaves bound by name, not position",
       {"A", "B", "C"},
       "(C,(B,A));\n",
       [] {
         EXPECT_EQ(nth(root, 1)->back, tipnode(3));
         node* inner = nth(root, 2)->back;
         EXPECT_EQ(nth(inner, 1)->back, tipnode(2));
         EXPECT_EQ(nth(inner, 2)->back, tipnode(1));
         // No lengths: new fork records and the tips keep 0.1.
         EXPECT_EQ(inner->v, 0.1);
         EXPECT_EQ(tipnode(1)->v, 0.1);
       }},
      {"three-way base and forks numbered in '(' order",
       {"A", "B", "C", "D", "E", "F"},
       "((A,B),(C,D),(E,F));\n",
       [] {
         EXPECT_EQ(ringsize(root), 4);
         EXPECT_EQ(root->index, 7);
         for (int k = 1; k <= 3; k++) {
           node* fork = nth(root, k)->back;
           EXPECT_EQ(fork->index, 7 + k);
           EXPECT_EQ(curtree.nodep[6 + k], fork);
           EXPECT_EQ(nth(fork, 1)->back, tipnode(2 * k - 1));
           EXPECT_EQ(nth(fork, 2)->back, tipnode(2 * k));
         }
         // Five forks fit in the table; the tree has four.
         EXPECT_EQ(curtree.nodep[10], nullptr);
       }},
      {"four-branch fork",
       {"A", "B", "C", "D", "E"},
       "((A:1,B:2,C:3,D:4):5,E:6);\n",
       [] {
         node* fork = nth(root, 1)->back;
         EXPECT_EQ(ringsize(fork), 5);
         for (int k = 1; k <= 4; k++) {
           EXPECT_EQ(nth(fork, k)->back, tipnode(k));
           expect_branch(tipnode(k), k);
         }
         expect_branch(fork, 5.0);
         for (long i = 7; i < 9; i++) EXPECT_EQ(curtree.nodep[i], nullptr);
       }},
      {"labels, negative lengths, comment after the tree",
       {"A", "B", "C"},
       "((A:-0.1,B:1e-3)0.95:2.5,C:.5)root[&comment (x]\n",
       [] {
         expect_branch(tipnode(1), -0.1);
         expect_branch(tipnode(2), 0.001);
         expect_branch(nth(root, 1)->back, 2.5);
         expect_branch(tipnode(3), 0.5);
       }},
      {"multi-line tree with blanks, tabs and an underscore",
       {"Alpha", "Beta_two", "Gamma", "Delta", "Epsilon"},
       e2e::fixture("trees/multiline.tre"),
       [] {
         EXPECT_EQ(root->index, 6);
         node* ab = nth(root, 1)->back;
         node* gd = nth(root, 2)->back;
         EXPECT_EQ(ab->index, 7);
         EXPECT_EQ(gd->index, 8);
         EXPECT_EQ(curtree.nodep[8], nullptr);
         expect_branch(ab, 0.3);
         expect_branch(gd, 2.0);
         expect_branch(tipnode(1), 0.1);
         expect_branch(tipnode(2), 0.2);
         expect_branch(tipnode(3), 0.1);
         expect_branch(tipnode(4), 0.5);
         EXPECT_EQ(nth(root, 3)->back, tipnode(5));
       }},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.label);
    treetest::setup(c.names, 2);
    treetest::open_trees(GetParam() ? treetest::crlf(c.trees) : c.trees);
    ondrel::readthetree();
    EXPECT_FALSE(ondrel::goteof);
    EXPECT_FALSE(ondrel::firsttree);
    c.check();
    treetest::teardown();
  }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, Structure, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "CRLF" : "LF";
                         });

// Later trees get new fork records (the earlier ones are released), the same
// tip records, and a tip without a length keeps the one of the tree before.
TEST_F(ReadTree, SeveralTreesInOneFile) {
  treetest::setup({"A", "B", "C"}, 3);
  treetest::open_trees(e2e::fixture("trees/three_trees.tre"));
  ondrel::readthetree();
  expect_branch(tipnode(1), 0.1);
  as_cont(tipnode(1))->view[0] = 9.0;

  ondrel::jth = 2;
  ondrel::readthetree();
  EXPECT_EQ(root->index, 4);
  EXPECT_EQ(nth(root, 1)->back, tipnode(3));
  node* inner = nth(root, 2)->back;
  EXPECT_EQ(inner->index, 5);
  expect_branch(inner, 3.5);
  expect_branch(tipnode(3), 1.5);
  expect_branch(tipnode(2), 2.5);
  EXPECT_EQ(nth(inner, 2)->back, tipnode(1));
  EXPECT_EQ(tipnode(1)->v, 0.1);           // from the first tree
  EXPECT_EQ(inner->next->next->v, 0.1);    // a new record: the default
  EXPECT_EQ(as_cont(tipnode(1))->view[0], 0.0);  // a new view

  ondrel::jth = 3;
  ondrel::readthetree();
  EXPECT_EQ(ringsize(root), 4);
  EXPECT_EQ(curtree.nodep[4], nullptr);
  for (long s = 1; s <= 3; s++) expect_branch(tipnode(s), 1.0);

  ondrel::jth = 4;
  EXPECT_TRUE(support::stops<vornix::InputError>(
      ondrel::readthetree,
      "\nERROR: the tree file holds fewer trees than the number asked for; "
      "it has no tree 4\n"));
}

TEST_F(ReadTree, TwoTreesOnOneLineReadAsOne) {
  treetest::setup({"A", "B"}, 1);
  treetest::open_trees("(A:1,B:2);(B:3,A:4);\n(A:5,B:6);\n");
  ondrel::readthetree();
  expect_branch(tipnode(1), 1.0);
  ondrel::readthetree();
  expect_branch(tipnode(1), 5.0);
}

struct FailureCase {
  const char* label;
  std::string trees;
  std::string text;  // of the error
};

// Every refusal stops the run with its message; each is read after the one
// before was stopped, with the rings that one left open.
TEST_F(ReadTree, Failures) {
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
      {"more forks than species less one", "((A,B),(B,Be ta));\n",
       toomany},
      {"deep nesting", std::string(5000, '(') + "A,B" + std::string(5000, ')') +
                           ";\n",
       toomany},
      {"unknown species", "((A,X),Be ta);\n", cannot + "X in data file\n\n"},
      {"empty leaf", "((A,,B),Be ta);\n", cannot + " in data file\n\n"},
      {"comment inside the tree", "((A,[c]B),Be ta);\n",
       cannot + "[c]B in data file\n\n"},
      {"two points", "((A:1.2.3,B),Be ta);\n",
       "\n\nERROR: Branch length found with more than one '.' in it.\n\n"},
      {"two exponent letters", "((A:1E5E2,B),Be ta);\n",
       "\n\nERROR: Branch length found with more than one 'E' in it.\n\n"},
      {"sign inside a length", "((A:1-2,B),Be ta);\n",
       "\n\nERROR: Branch length found with '-' in an unexpected place.\n\n"},
      {"species left out", "(A,Be_ta);\n",
       "\nERROR: species B is not in the tree\n"},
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
  treetest::setup({"A", "B", "Be ta"}, 1);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    treetest::open_trees(c.trees);
    EXPECT_TRUE(
        support::stops<vornix::InputError>(ondrel::readthetree, c.text));
  }
}

// A caterpillar (((a,b),c),d)... of 100,000 species nests 99,999 forks;
// reading and releasing it must not exhaust the stack.
TEST_F(ReadTree, CaterpillarOfHundredThousandSpecies) {
  const long n = 100000;
  std::vector<std::string> names;
  for (long i = 0; i < n; i++) names.push_back("t" + std::to_string(i));
  treetest::setup(names, 1);
  std::string text(n - 1, '(');
  text += "t0:1,t1:1)";
  for (long i = 2; i < n; i++) text += ":2,t" + std::to_string(i) + ":1)";
  text += ";\n";
  treetest::open_trees(text);
  ondrel::readthetree();

  EXPECT_EQ(root->index, n + 1);
  EXPECT_EQ(root->back, nullptr);
  EXPECT_EQ(nth(root, 2)->back, tipnode(n));
  // Down the spine: fork n + k holds fork n + k + 1 and tip n - k + 1.
  node* fork = root;
  long forks = 0;
  bool ok = true;
  while (!fork->next->back->tip) {
    forks++;
    node* down = fork->next->back;
    ok = ok && ringsize(fork) == 3 && down->index == fork->index + 1 &&
         down->v == 2.0 && fork->next->v == 2.0 &&
         curtree.nodep[fork->index - 1] == fork &&
         nth(fork, 2)->back == tipnode(n - forks + 1) &&
         tipnode(n - forks + 1)->v == 1.0;
    fork = down;
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(forks, n - 2);
  EXPECT_EQ(fork->index, 2 * n - 1);
  EXPECT_EQ(fork->next->back, tipnode(1));
  EXPECT_EQ(nth(fork, 2)->back, tipnode(2));
  for (long s = 1; s <= n; s++) ASSERT_NE(tipnode(s)->back, nullptr) << s;
}

}  // namespace
