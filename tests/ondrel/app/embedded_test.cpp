// The engine inside another program: the cases it runs from texts in memory
// are those the program runs from files of the same texts -- the results
// file's cases, the report and the notes on standard error, to the last
// digit -- with one stream for the run or one per case, and bad input ends
// it with the program's message.
#include "ondrel/app/embedded.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ondrel/out/results_json.h"
#include "support/e2e.h"
#include "vornix/error.h"

namespace {

// Eight species with names longer than a name field, one continuous and
// two binary characters; two trees.
const char* kData =
    "8 1\n"
    "Alpha_longname 0.9\nBeta 0.4\nGamma 1.3\nDelta -0.2\n"
    "Epsilon -0.8\nZeta -0.3\nEta 0.5\nTheta_longname -1.1\n"
    "8 2\n"
    "Alpha_longname 11\nBeta 00\nGamma 10\nDelta 11\n"
    "Epsilon 00\nZeta 01\nEta 00\nTheta_longname 00\n";
const char* kTrees =
    "((Alpha_longname:0.3,Beta:0.4):0.25,((Gamma:0.2,Delta:0.5):0.3,((Epsilon:0.35,"
    "Zeta:0.25):0.2,(Eta:0.45,Theta_longname:0.3):0.15):0.1):0.2);\n"
    "((Alpha_longname:0.2,Gamma:0.4):0.3,((Beta:0.2,Delta:0.5):0.3,((Epsilon:0.35,"
    "Theta_longname:0.25):0.2,(Eta:0.45,Zeta:0.3):0.15):0.1):0.2);\n";

struct Way {
  const char* name;
  std::vector<std::string> args;  // of the program, beyond the common ones
  bool converge, test;
  unsigned threads;
};

ondrel::EmbeddedRun embedded(const Way& w) {
  ondrel::EmbeddedRun run;
  run.settings.continuous = true;
  run.settings.burnin = 50;
  run.settings.cycles = 3;
  run.settings.steps = 400;
  run.settings.fsteps = 400;
  run.settings.lrt_nodes = 2;
  run.settings.lrt_sweeps = 200;
  run.settings.errors = true;
  run.settings.converge = w.converge;
  run.settings.max_sweeps = 20000;
  run.settings.testing = w.test;
  run.data = kData;
  run.trees = kTrees;
  run.ntrees = 2;
  if (w.test) run.sets = {0, 0, 1};
  run.names = {"size", "wings", "flight"};
  run.seed = 12345;
  run.threads = w.threads;
  return run;
}

TEST(Embedded, CasesAreThoseOfTheProgram) {
  const std::vector<Way> ways = {
      {"passes_one_stream", {}, false, false, 0},
      {"passes_with_test_stream_per_case", {"--test", "--threads=2", "--lrt-nodes=2",
                                            "--lrt-sweeps=200"}, false, true, 2},
      {"converged_with_test", {"--converge", "--test", "--lrt-nodes=2", "--lrt-sweeps=200"},
       true, true, 0},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    std::vector<std::string> args = {"--yes", "--seed=12345", "--continuous", "--relaxed-names",
                                     "--errors", "--schedule=trees", "--trees=2", "--burnin=50",
                                     "--chains=3", "--steps=400", "--final-steps=400",
                                     "--max-sweeps=20000", "--no-progress",
                                     "--terminal=none", "--names=names.txt",
                                     "--results=results.json"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    const e2e::Result r = e2e::run({{"infile", kData}, {"intree", kTrees}, {"weights", "001\n"},
                                    {"names.txt", "size\nwings\nflight\n"}},
                                   args, "", e2e::Stdin::devnull);
    ASSERT_EQ(r.status, 0) << r.out << r.file(".stderr");
    const nlohmann::ordered_json program =
        nlohmann::ordered_json::parse(r.file("results.json"))["cases"];

    const ondrel::EmbeddedResults got = ondrel::run_embedded(embedded(w), nullptr);
    ASSERT_EQ(got.cases.size(), 2u);
    ondrel::results::document doc{ondrel::results::header{}};
    for (const ondrel::EmbeddedCase& c : got.cases) {
      doc.addcase(c.info, c.result);
      EXPECT_NE(r.outfile.find(c.report), std::string::npos) << c.report;
      EXPECT_NE(r.file(".stderr").find(c.notes), std::string::npos) << c.notes;
      EXPECT_FALSE(c.notes.empty());
    }
    EXPECT_EQ(doc.value()["cases"], program);
  }
}

TEST(Embedded, BadInputEndsWithTheProgramsMessage) {
  struct Bad {
    const char* name;
    std::string data, trees;
    const char* message;
  };
  const std::string tree = "((A:1,B:1):1,C:1);\n";
  const std::vector<Bad> bads = {
      {"species_missing_from_tree", "3 1\nA 1\nB 0\nD 1\n", tree, "Cannot find species: C"},
      {"bad_state", "3 1\nA 1\nB x\nC 1\n", tree, "x"},
      {"malformed_tree", "3 1\nA 1\nB 0\nC 1\n", "((A:1,B:1):1,C:1\n", "Unexpected end-of-file"},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    ondrel::EmbeddedRun run;
    run.data = b.data;
    run.trees = b.trees;
    try {
      ondrel::run_embedded(run, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const vornix::Error& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
