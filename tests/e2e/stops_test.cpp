// Every way a run is stopped by bad input, bad answers or a file that cannot
// be used, end to end and in full: the whole of standard output, the whole
// outfile and exit status 255.  One row per place in the program that stops
// a run; the expected bytes are reviewed files under tests/data/stops/<row>/
// (`stdout`, `outfile`).  Where the text shows a count that a 32-bit long
// cannot hold, the 32-bit build has its own `stdout.32`.
//
// ONDREL_WRITE_STOPS=1 writes the files from the program as it is, for
// review, instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "support/options_run.h"

namespace {

using namespace std::string_literals;
using optrun::Args;

const std::string INFILE =
    "3 2\n"
    "Alpha     01\n"
    "Beta      10\n"
    "Gamma     11\n";
const std::string CONTINUOUS =
    "3 2\n"
    "Alpha     0.5 1.5\n"
    "Beta      1.0 -2\n"
    "Gamma     3 0.25\n";
const std::string INTREE = "((Alpha:1,Beta:1):1,Gamma:1);\n";

// Short chains and no progress table; `settings` are further menu answers,
// `counts` the answers after the menu and before the seed.
std::string answers(const std::string& settings = "",
                    const std::string& counts = "") {
  return "B\n0\nN\n2\nS\n20\n2\n" + settings + "Y\n" + counts + "13\n";
}
// Menu answers that choose both character sets, continuous rows first.
const std::string BOTH = "C\n";
const std::string ONLY_CONTINUOUS = "D\nC\n";
const std::string TEST = "T\n";
// The schedules after the first, by the number of M answers.
std::string schedule(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "M\n";
  return s;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

e2e::Files withtree(const std::string& infile) {
  return {{"infile", infile}, {"intree", INTREE}};
}
e2e::Files withdata(const std::string& intree) {
  return {{"infile", INFILE}, {"intree", intree}};
}
e2e::Files plus(e2e::Files f, const std::string& name,
                const std::string& content) {
  f[name] = content;
  return f;
}

struct Stop {
  const char* name;
  e2e::Files files;
  std::string input;  // standard input
  Args args = {};
};

void PrintTo(const Stop& c, std::ostream* os) { *os << c.name; }

const Args BATCH = {"--yes", "--seed=5", "-N2", "-S20", "-B0",
                    "--no-progress"};
Args batch(Args more) {
  Args a = BATCH;
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::vector<Stop> stops() {
  const e2e::Files good = withtree(INFILE);
  const e2e::Files oldout = plus(good, "outfile", "old report\n");
  return {
      // ---- The files of the run -------------------------------------------
      {"OutfileExistsQuit", oldout, "Q\n"},
      {"OutfileExistsTenWrongAnswers", oldout, repeat("x\n", 10)},
      {"OutfileExistsEndOfInput", oldout, ""},
      {"NewOutfileNameTenEmptyAnswers", oldout, "F\n" + repeat("\n", 10)},
      {"InfileMissingEndOfInput", {{"intree", INTREE}}, ""},
      {"InfileMissingTwentyNames", {{"intree", INTREE}}, repeat("nothere\n", 20)},
      {"OutfileUnwritableEndOfInput", good, "", {"--outfile=nodir/outfile"}},
      {"OutfileUnwritableWithYes", good, "", batch({"--outfile=nodir/outfile"})},
      {"ResultsUnwritable", good, answers(), {"--results=nodir/results.json"}},

      // ---- The menu and the questions after it ----------------------------
      {"EndOfInputAtTheMenu", good, ""},
      {"EndOfInputAtACount", good, "B\n"},
      {"EndOfInputAtTheProposal", good, "P\n"},
      {"TenAnswersToACount", good, "B\n" + repeat("-1\n", 10)},
      {"TenAnswersToTheProposal", good, "P\n" + repeat("0\n", 10)},
      {"NumberOfTreesBelowOne", good, answers(schedule(1), "0\n")},
      {"DataSetsNotAMultipleOfTrees", good, answers(schedule(6), "2\n3\n")},
      {"TreesNotAMultipleOfDataSets", good, answers(schedule(5), "3\n2\n")},
      {"TooManyCrossedCases", good,
       answers(schedule(3), "4294967296\n4294967296\n")},
      {"TestWithOneChain", good, "B\n0\nN\n1\nS\n20\n2\nT\nY\n13\n"},
      {"EndOfInputAtTheSeed", good, "Y\n"},
      {"TenEvenSeeds", good, "Y\n" + repeat("2\n", 10)},

      // ---- Options (the command line is checked before any file) ----------
      {"UnknownOption", good, "", {"--frobnicate"}},
      {"OptionValueOutOfRange", good, "", {"--chains=0"}},
      {"OptionValueNotYesOrNo", good, "", {"--test=maybe"}},
      {"BatchTestWithOneChain", good, "", batch({"--test", "-N1"})},
      {"BatchCountsDoNotFit", good, "",
       batch({"--schedule=trees-per-dataset", "--trees=5", "--datasets=2"})},
      {"BatchInfileMissing", good, "", batch({"--infile=nothere"})},
      {"BatchOutfileExists", oldout, "", BATCH},

      // ---- The counts line and names of a data set ------------------------
      {"EmptyDataFile", withtree(""), answers()},
      {"CountsNotNumbers", withtree("three two\n"), answers()},
      {"HugeSpeciesCount", withtree("60000000 2\nAlpha     01\n"), answers()},
      {"SpeciesCountBeyondALong",
       withtree("1000000000000 2\nAlpha     01\n"), answers()},
      {"NameCutByTheLineEnd", withtree("3 2\nAlpha     01\nBet\n"), answers()},
      {"NameWithAColon", withtree("3 2\nAl:ha     01\n"), answers()},

      // ---- Discrete characters --------------------------------------------
      {"BadSymbol", withtree("3 2\nAlpha     01\nBeta      1x\n"), answers()},
      {"StatesSkipped",
       withtree("3 1\nAlpha     0\nBeta      2\nGamma     3\n"), answers()},
      {"DiscreteRowCutShort", withtree("3 2\nAlpha     01\nBeta      1"),
       answers()},
      {"SecondDataSetOtherCharacterCount",
       withtree(INFILE + "3 3\nAlpha     011\n"), answers(schedule(2), "2\n")},
      {"SecondDataSetOtherSpeciesCount",
       withtree(INFILE + "4 2\nAlpha     01\n"), answers(schedule(2), "2\n")},

      // ---- Continuous characters ------------------------------------------
      {"ValueNotANumber", withtree("3 2\nAlpha     0.5 x\n"),
       answers(ONLY_CONTINUOUS)},
      {"ContinuousRowCutShort", withtree("3 2\nAlpha     0.5 1\nBeta      2"),
       answers(ONLY_CONTINUOUS)},
      {"SpeciesWithNoValue",
       withtree("3 2\nAlpha     0.5 1\nBeta      NA ?\nGamma     3 0.25\n"),
       answers(ONLY_CONTINUOUS)},
      {"CharacterWithOneValue",
       withtree("3 2\nAlpha     0.5 1\nBeta      na 2\nGamma     ? 0.25\n"),
       answers(ONLY_CONTINUOUS)},
      {"MissingValueRunsIntoText", withtree("3 2\nAlpha     0.5 1\nBeta      NAx 2\n"),
       answers(ONLY_CONTINUOUS)},
      {"SecondContinuousSetOtherCounts",
       withtree(CONTINUOUS + "4 3\nAlpha     1 2 3\n"),
       answers(ONLY_CONTINUOUS + schedule(2), "2\n")},

      // ---- Both character sets --------------------------------------------
      {"DiscreteSetOtherSpeciesCount",
       withtree(CONTINUOUS + "2 2\nAlpha     01\nBeta      10\n"),
       answers(BOTH)},
      {"DiscreteNameNotInContinuous",
       withtree(CONTINUOUS + "3 2\nAlpha     01\nDelta     10\n"),
       answers(BOTH)},
      {"DiscreteNameTwice",
       withtree(CONTINUOUS + "3 2\nAlpha     01\nAlpha     10\n"),
       answers(BOTH)},
      {"DiscreteNameCutByTheLineEnd",
       withtree(CONTINUOUS + "3 2\nAlpha     01\nBet\n"), answers(BOTH)},
      {"DiscreteNameWithAParenthesis",
       withtree(CONTINUOUS + "3 2\nAlpha     01\nBe(ta     10\n"),
       answers(BOTH)},

      // ---- The partition file ---------------------------------------------
      {"BadWeightCharacter", plus(good, "weights", "0*\n"), answers(TEST)},
      {"WeightsCutShort", plus(good, "weights", "0"), answers(TEST)},

      // ---- Trees ----------------------------------------------------------
      {"NoTree", withdata(""), answers()},
      {"FewerTreesThanAskedFor", withdata(INTREE), answers(schedule(1), "2\n")},
      {"TreeCutShort", withdata("((Alpha:1,Beta:1):1,Gam"), answers()},
      {"SpeciesNotInTheData", withdata("((Alpha:1,Delta:1):1,Gamma:1);\n"),
       answers()},
      {"SpeciesNotInTheTree", withdata("(Alpha:1,Gamma:1);\n"), answers()},
      {"SpeciesTwiceInTheTree", withdata("((Alpha:1,Alpha:1):1,Gamma:1);\n"),
       answers()},
      {"LengthWithTwoPoints", withdata("((Alpha:1.2.3,Beta:1):1,Gamma:1);\n"),
       answers()},
      {"LengthWithAMisplacedSign",
       withdata("((Alpha:1+2,Beta:1):1,Gamma:1);\n"), answers()},
      {"LengthWithTwoExponents",
       withdata("((Alpha:1e2e3,Beta:1):1,Gamma:1);\n"), answers()},
      {"MoreForksThanTheSpeciesAllow",
       withdata("(((Alpha:1,Beta:1):1):1,Gamma:1);\n"), answers()},
      {"Unifurcation", withdata("((Alpha:1):1,Beta:1,Gamma:1);\n"), answers()},
      {"UnmatchedParentheses", withdata("((Alpha:1,Beta:1):1,Gamma:1));\n"),
       answers()},
  };
}

class Stops : public testing::TestWithParam<Stop> {};

std::string expected(const std::string& dir, const std::string& name) {
  if (sizeof(long) == 4 &&
      std::filesystem::exists(std::string(ONDREL_TESTDATA) + "/" + dir +
                              name + ".32"))
    return e2e::fixture(dir + name + ".32");
  return e2e::fixture(dir + name);
}

// Writes what the run gave as the expected files; the 32-bit build writes
// only its own variants, where they differ from the 64-bit files.
void write(const std::string& dir, const e2e::Result& r) {
  const std::string at = std::string(ONDREL_TESTDATA) + "/" + dir;
  std::filesystem::create_directories(at);
  const std::pair<const char*, const std::string*> files[] = {
      {"stdout", &r.out}, {"outfile", &r.outfile}};
  for (const auto& f : files) {
    const std::string path = at + f.first;
    if (sizeof(long) == 8)
      optrun::spit(path, *f.second);
    else if (e2e::slurp(path) != *f.second)
      optrun::spit(path + ".32", *f.second);
    else
      std::filesystem::remove(path + ".32");
  }
}

TEST_P(Stops, PrintTheirWholeMessageAndEndWith255) {
  const Stop& c = GetParam();
  const e2e::Result r = optrun::run(c.files, c.args, c.input);
  const std::string dir = std::string("stops/") + c.name + "/";
  if (std::getenv("ONDREL_WRITE_STOPS") != nullptr) write(dir, r);
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_EQ(r.out, expected(dir, "stdout"));
  EXPECT_EQ(r.outfile, expected(dir, "outfile"));
}

INSTANTIATE_TEST_SUITE_P(Runs, Stops, testing::ValuesIn(stops()),
                         [](const testing::TestParamInfo<Stop>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
