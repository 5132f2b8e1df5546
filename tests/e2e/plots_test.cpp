// --plots=DIR end to end: the run writes the same standard output, report
// and results as without it, and the pictures of every case into the folder;
// with threads the pictures are the same for every number of threads; a
// folder that would clash with the run's files, or that already holds
// pictures, is refused before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.h"
#include "support/options_run.h"
#include "support/xml.h"

namespace {

using optrun::Args;

using e2e::repeat;

// The sunfish data (2 continuous characters, 1 discrete) on 3 trees, tested
// for the independence of the discrete character from the others.
e2e::Files inputs() {
  return {{"infile", e2e::fixture("golden/sunfish_short/infile")},
          {"intree", repeat(e2e::fixture("golden/sunfish_short/intree"), 3)},
          {"weights", "001\n"}};
}

Args common() {
  return {"--yes",          "--seed=12345",    "--continuous", "--chains=3",
          "--steps=200",    "--final-steps=400", "--burnin=20",  "--test",
          "--no-progress",  "--terminal=none", "--schedule=trees", "--trees=3",
          "--calibration=0", "--no-ml"};
}

Args with(Args a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> expected_files() {
  std::vector<std::string> v;
  for (int k = 1; k <= 3; k++)
    for (const char* what :
         {"correlations", "correlations_constrained", "forest", "heatmap", "test"})
      v.push_back("case" + std::to_string(k) + "_" + what + ".svg");
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PlotsRun, PicturesOfEveryCaseAndNothingElseChanges) {
  const e2e::Result plain = optrun::run(inputs(), common());
  ASSERT_EQ(plain.status, 0) << plain.out;
  const e2e::Result drawn =
      optrun::run(inputs(), with(common(), {"--plots=pics/run 1"}));
  ASSERT_EQ(drawn.status, 0) << drawn.out;
  EXPECT_EQ(drawn.out, plain.out);
  EXPECT_EQ(drawn.outfile, plain.outfile);
  EXPECT_EQ(drawn.file(".stderr"), plain.file(".stderr"));
  const std::string dir = drawn.dir + "/pics/run 1";
  ASSERT_EQ(listing(dir), expected_files());
  for (const std::string& f : expected_files()) {
    SCOPED_TRACE(f);
    xml::Element root;
    ASSERT_NO_THROW(root = xml::parse(e2e::slurp(dir + "/" + f)));
    EXPECT_EQ(root.name, "svg");
  }
  // The test's picture tells the case's p-value as the report does not:
  // the statistic and its degrees of freedom are those of the report.
  std::string texts;
  const xml::Element test = xml::parse(e2e::slurp(dir + "/case2_test.svg"));
  for (const xml::Element* t : test.all("text")) texts += t->text + "\n";
  EXPECT_NE(texts.find("df = 2\n"), std::string::npos) << texts;
  EXPECT_NE(texts.find("Sets: {1, 2} and {3}\n"), std::string::npos) << texts;
}

// The converged fits with the test: the constrained pass's picture holds
// its own chains only, one point after each of them, and the forest shows
// every pair's interval as the results file has it.
TEST(PlotsRun, ConvergedFitsDrawTheirOwnChainsAndTheForest) {
  const e2e::Result r = optrun::run(
      {{"infile", e2e::fixture("golden/sunfish_short/infile")},
       {"intree", e2e::fixture("golden/sunfish_short/intree")},
       {"weights", "001\n"}},
      {"--yes", "--seed=12345", "--continuous", "--test", "--converge=0.05", "--no-progress",
       "--terminal=none", "--plots=pics", "--results=r.json"});
  ASSERT_EQ(r.status, 0) << r.out;
  const nlohmann::json results = nlohmann::json::parse(r.file("r.json"));
  const nlohmann::json& c = results["cases"][0];
  for (const char* pass : {"unconstrained", "constrained"}) {
    SCOPED_TRACE(pass);
    const std::string file = std::string("pics/case1_correlations") +
                             (std::string(pass) == "constrained" ? "_constrained" : "") + ".svg";
    const xml::Element root = xml::parse(r.file(file));
    const auto lines = root.all("polyline");
    // Three pairs free, or the one the constraint leaves free.
    ASSERT_EQ(lines.size(), std::string(pass) == "constrained" ? 1u : 3u);
    const std::size_t chains = c[pass]["chains"].size();
    for (const xml::Element* l : lines) {
      const std::string pts = l->attr("points");
      EXPECT_EQ(static_cast<std::size_t>(std::count(pts.begin(), pts.end(), ',')), chains);
    }
  }
  std::string texts;
  const xml::Element forest = xml::parse(r.file("pics/case1_forest.svg"));
  for (const xml::Element* t : forest.all("text")) texts += t->text + "\n";
  for (const nlohmann::json& e : c["unconstrained"]["errors"]["entries"]) {
    if (e["i"] == e["j"]) continue;
    char want[64];
    std::snprintf(want, sizeof want, "[%.2f, %.2f]", e["correlation_lower95"].get<double>(),
                  e["correlation_upper95"].get<double>());
    std::string shown;  // with the pictures' minus sign
    for (const char* k = want; *k; k++) shown += *k == '-' ? std::string("\xe2\x88\x92") : std::string(1, *k);
    EXPECT_NE(texts.find(shown), std::string::npos) << shown << "\n" << texts;
  }
}

TEST(PlotsRun, PicturesAreTheSameForEveryNumberOfThreads) {
  std::vector<std::string> first;
  for (const char* n : {"--threads=1", "--threads=3"}) {
    SCOPED_TRACE(n);
    const e2e::Result r = optrun::run(inputs(), with(common(), {"--plots=pics", n}));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(listing(r.dir + "/pics"), expected_files());
    std::vector<std::string> svgs;
    for (const std::string& f : expected_files())
      svgs.push_back(e2e::slurp(r.dir + "/pics/" + f));
    if (first.empty())
      first = svgs;
    else
      EXPECT_EQ(svgs, first);
  }
}

TEST(PlotsRun, FoldersThatClashAreRefused) {
  struct Case {
    const char* name;
    e2e::Files extra;
    Args args;
    int status;
    const char* message;  // in standard output; "" for none
  };
  const Case cases[] = {
      {"an input file", {}, {"--plots=intree"}, 255,
       "--plots: \"intree\" is already one of the run's files"},
      {"the results file", {}, {"--plots=r.json", "--results=r.json"}, 255,
       "--plots: \"r.json\" is already one of the run's files"},
      {"a file", {{"notes", "x\n"}}, {"--plots=notes"}, 255,
       "--plots: \"notes\" is a file, not a folder"},
      // The folder of the run itself, holding a picture of an earlier run.
      {"pictures of an earlier run", {{"case1_correlations.svg", "<svg/>"}},
       {"--plots=."}, 255,
       "ERROR: the plot file \"./case1_correlations.svg\" already exists;\n"
       "       it is left as it is: give --replace to say what to do with it\n"},
      {"pictures replaced", {{"case1_correlations.svg", "<svg/>"}},
       {"--plots=.", "--replace"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Files files = inputs();
    for (const auto& f : c.extra) files.insert(f);
    const e2e::Result r = optrun::run(files, with(common(), c.args));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.status != 0) {
      EXPECT_EQ(r.outfile, "");  // refused before anything runs
      continue;
    }
    const std::string svg = r.file("case1_correlations.svg");
    EXPECT_NE(svg, "<svg/>");
    EXPECT_NO_THROW(xml::parse(svg));
  }
}

}  // namespace
