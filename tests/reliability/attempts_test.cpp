// Attempts to make a run destroy or lose data, or fail silently: each row is
// a command line (with what the shell does first), the status it must end
// with, and the files that must be intact afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/options_run.h"

namespace {

struct Attempt {
  const char* name;
  std::string shell;  // run by the shell first, in the run's folder
  optrun::Args args;
  std::string input;  // standard input
  int status;
  std::vector<std::string> intact;  // files that keep their content
  std::string message;              // in stdout or stderr ("" for none)
};

const optrun::Args O = {"--yes", "--seed=12345", "--continuous", "--chains=2",
                        "--steps=50", "--burnin=5", "--no-progress",
                        "--terminal=none"};

optrun::Args with(optrun::Args more) {
  optrun::Args a = O;
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

using e2e::repeat;

// Old outputs of every kind (the pictures too), and the options of a run
// that replaces them all.
const std::string OLD_OUTPUTS =
    "mkdir p && for f in outfile r.json t.tsv l.log tab.tsv p/case1_heatmap.svg; "
    "do echo OLD > $f; done";
const optrun::Args REPLACED = {"--replace",      "--results=r.json", "--trace=t.tsv",
                               "--log=l.log",    "--table=tab.tsv",  "--plots=p"};

std::vector<Attempt> attempts() {
  const std::vector<std::string> inputs = {"infile", "intree", "weights"};
  auto all = [&](std::vector<std::string> more) {
    more.insert(more.end(), inputs.begin(), inputs.end());
    return more;
  };
  // A run that replaces every output but cannot start: status 255 and
  // every old output as it was.
  auto failedstart = [&](const char* name, const std::string& shell, optrun::Args more,
                         const std::string& message) {
    optrun::Args args = with(REPLACED);
    args.insert(args.end(), more.begin(), more.end());
    return Attempt{name, OLD_OUTPUTS + (shell.empty() ? "" : " && " + shell), args, "",
                   255, all({"outfile", "r.json", "t.tsv", "l.log", "tab.tsv",
                             "p/case1_heatmap.svg"}),
                   message};
  };
  return {
      failedstart("ResultsNamesAFolder", "mkdir d", {"--results=d"}, "d: Is a directory"),
      failedstart("TraceNamesAFolder", "mkdir d", {"--trace=d"}, "d: Is a directory"),
      failedstart("TableNamesAFolder", "mkdir d", {"--table=d"}, "d: Is a directory"),
      failedstart("LogNamesAFolder", "mkdir d", {"--log=d"}, "d: Is a directory"),
      failedstart("ResultsInAMissingFolder", "", {"--results=no/r.json"},
                  "no/r.json: No such file or directory"),
      failedstart("ResultsOnAFullDisk", "", {"--results=/dev/full"}, "No space left on device"),
      failedstart("TraceOnAFullDisk", "", {"--trace=/dev/full"}, "No space left on device"),
      failedstart("BadData", "echo 'x y' > bad", {"--infile=bad"}, "ERROR"),
      failedstart("BadTree", "echo '((A,B);' > bad", {"--intree=bad"}, "ERROR"),
      failedstart("MissingNamesFile", "", {"--names=missing"}, "missing"),
      failedstart("NoCharacters", "", {"--no-continuous", "--no-discrete"},
                  "the data must hold discrete characters, continuous ones or both"),
      failedstart("FewerTreesThanAskedFor", "", {"--schedule=trees", "--trees=5"},
                  "it has no tree 2"),
      failedstart("BurninSkipsEveryTree", "", {"--burnin-trees=5"}, "skips every tree"),
      failedstart("PlotsFolderCannotBeMade", "", {"--plots=infile/p"},
                  "cannot make the folder for the plots infile/p"),
      failedstart("ReportIsAPictureOfThePlots", "", {"--outfile=p/case1_heatmap.svg"},
                  "is one of the files the run writes in the plots folder p"),
      failedstart("PictureIsALinkToTheTree", "ln -sf ../intree p/case1_test.svg", {},
                  "is one of the files the run writes in the plots folder p"),
      // A log that cannot take what the terminal shows ends the run saying so.
      {"LogOnAFullDisk", "", with({"--log=/dev/full", "--replace"}), "", 255, inputs,
       "cannot write the output file /dev/full: No space left on device"},
      {"OutfileIsInfile", "", with({"--outfile=./infile", "--replace"}), "", 255,
       inputs, "is the input file infile"},
      {"OutfileIsInfileByItsFullPath", "",
       with({"--outfile=$PWD/infile", "--replace"}), "", 255, inputs,
       "is the input file"},
      {"OutfileIsALinkToInfile", "ln -s infile link", with({"--outfile=link", "--replace"}),
       "", 255, inputs, "is the input file"},
      {"OutfileIsAHardLinkToInfile", "ln infile hard",
       with({"--outfile=hard", "--replace"}), "", 255, inputs, "is the input file"},
      {"TraceIsInfile", "", with({"--trace=./infile", "--replace"}), "", 255, inputs,
       "is the input file"},
      {"OutfileIsIntree", "", with({"--outfile=./intree", "--replace"}), "", 255,
       inputs, "is the input tree file"},
      {"OutfileIsWeights", "", with({"--outfile=./weights", "--test", "--replace"}),
       "", 255, inputs, "is the weights file"},
      {"AppendToInfile", "", with({"--outfile=./infile", "--append"}), "", 255,
       inputs, "is the input file"},
      {"ResultsIsOutfile", "echo OLD > outfile", with({"--results=./outfile", "--replace"}),
       "", 255, all({"outfile"}), "are the same file"},
      // In the dialogue: a new name for the existing report that is the
      // data file is refused, and another asked for.
      {"DialogueNewNameIsInfile", "echo OLD > outfile", {},
       "F\ninfile\nnewout\nC\nN\n2\nS\n50\nY\n12345\n", 0, all({"outfile"}),
       "is the input file"},
      // The same for the names file, and for a data file whose name was
      // itself typed in the dialogue.
      {"DialogueNewNameIsTheNamesFile", "echo OLD > outfile && echo OLD > names",
       {"--names=names"}, "F\nnames\nnewout\nC\nN\n2\nS\n50\nY\n12345\n", 255,
       all({"outfile", "names"}), "is the names file"},
      {"DialogueNewNameIsTheDataFileTypedBefore", "mv infile data && echo OLD > outfile", {},
       "data\nF\ndata\nnewout\nC\nN\n2\nS\n50\nY\n12345\n", 0, {"outfile", "data"},
       "is the input file \"data\""},
      // A name longer than the dialogue takes is cut, with a word.
      {"DialogueNameTooLong", "echo OLD > outfile", {},
       "F\n" + std::string(300, 'x') + "\nC\nN\n2\nS\n50\nY\n12345\n", 0, all({"outfile"}),
       "Note: the name typed is longer than 99 characters; its first 99 are used: \"" +
           std::string(99, 'x') + "\""},
      {"FullDisk", "", with({"--outfile=/dev/full", "--replace"}), "", 255, inputs,
       "No space left on device"},
      {"HelpToAFullDisk", "exec > /dev/full", {"--help"}, "", 255, inputs,
       "cannot write the help to standard output: No space left on device"},
      {"FileSizeLimit", "cp intree t1 && cat t1 t1 t1 > t3 && ulimit -f 1",
       with({"--intree=t3", "--schedule=trees", "--trees=3", "--replace"}), "", 255,
       inputs, "File too large"},
      {"UnwritableResultsKeepTheOldReport", "echo OLD > outfile",
       with({"--replace", "--results=/nonexistent/r.json"}), "", 255,
       all({"outfile"}), "/nonexistent/r.json"},
      {"UnwritableTraceKeepsTheOldResults", "echo OLD > results.json",
       with({"--replace", "--results=results.json", "--trace=/nonexistent/t.tsv"}),
       "", 255, all({"results.json"}), "/nonexistent/t.tsv"},
      {"ClosedPipeIsAnOrdinaryEnd", "", with({"--replace"}), "", 0, inputs, ""},
      {"InfiniteProposalAskedAgain", "", {},
       "C\nN\n2\nS\n50\nP\ninf\n1e309\n0.2\nY\n12345\n", 0, inputs,
       "Size of proposal in Metropolis update  0.200000"},
      // Another run holds the lock of the results file.
      {"AnotherRunWritesTheResults",
       "echo OLD > results.json && exec 9>results.json.lock && flock 9",
       with({"--replace", "--results=results.json"}), "", 255,
       all({"results.json"}), "another run is writing the file results.json"},
  };
}

class Attempts : public ::testing::TestWithParam<Attempt> {};

TEST_P(Attempts, EndAsTheyShouldAndLeaveTheFiles) {
  const Attempt& a = GetParam();
  const std::string original = e2e::fixture("golden/sunfish_short/infile");
  const std::string tree = e2e::fixture("golden/sunfish_short/intree");
  e2e::Files files = {{"infile", original}, {"intree", tree}, {"weights", "011\n"}};
  // The shell runs the row's commands, then the program with the
  // arguments; for the closed pipe, standard output is a pipe whose reader
  // has gone before the program writes.
  std::string script = a.shell.empty() ? "" : a.shell + " && ";
  std::string args;
  for (const std::string& s : a.args) args += " \"" + s + "\"";
  if (std::string(a.name) == "ClosedPipeIsAnOrdinaryEnd")
    script += "\"$0\"" + args +
              " | { exec 0<&-; sleep 1; }; exit ${PIPESTATUS[0]}";
  else
    script += "exec \"$0\"" + args;
  e2e::Result r = optrun::run(files, {"-c", script, ONDREL_BINARY}, a.input,
                              optrun::Stdin::text, "/bin/bash");
  const std::string said = r.out + r.file(".stderr");
  EXPECT_EQ(r.status, a.status) << said;
  if (!a.message.empty()) {
    EXPECT_NE(said.find(a.message), std::string::npos) << said;
  }
  EXPECT_EQ(said.find("please mail"), std::string::npos) << "a crash: " << said;
  for (const std::string& f : a.intact) {
    std::string want = f == "infile" || f == "data" ? original
                       : f == "intree"  ? tree
                       : f == "weights" ? std::string("011\n")
                                        : std::string("OLD\n");
    EXPECT_EQ(r.file(f), want) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, Attempts, ::testing::ValuesIn(attempts()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A second run started while a first one writes its outputs: refused when
// it would write one of them under another name.
struct Overlap {
  const char* name;
  std::string first, then, second;  // the runs' options; a command between
  std::string message;
};

class TwoRuns : public ::testing::TestWithParam<Overlap> {};

TEST_P(TwoRuns, TheSecondIsRefusedAndTheFirstGoesOn) {
  const Overlap& o = GetParam();
  e2e::Files files = {{"infile", e2e::fixture("golden/sunfish_short/infile")},
                      {"intree", e2e::fixture("golden/sunfish_short/intree")}};
  const std::string options =
      " --yes --seed=12345 --continuous --burnin=5 --no-progress --terminal=none";
  // The first run is under way once its report is there.
  const std::string script =
      "\"$0\"" + options + " --chains=2000 --steps=2000 " + o.first +
      " >/dev/null 2>&1 & first=$!; "
      "until [ -s a.report ]; do sleep 0.01; done; " + o.then + "; "
      "\"$0\"" + options + " --chains=2 --steps=50 --replace " + o.second +
      "; status=$?; kill $first; wait $first; exit $status";
  const e2e::Result r =
      optrun::run(files, {"-c", script, ONDREL_BINARY}, "", optrun::Stdin::text, "/bin/bash");
  const std::string said = r.out + r.file(".stderr");
  EXPECT_EQ(r.status, 255) << said;
  EXPECT_NE(said.find(o.message), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, TwoRuns,
    ::testing::Values(
        Overlap{"ReportByAHardLink", "--outfile=a.report", "ln a.report link",
                "--outfile=link", "another run is writing the file link"},
        Overlap{"ResultsByAHardLink", "--outfile=a.report --results=r.json",
                "ln r.json link", "--outfile=b.report --results=link",
                "another run is writing the file link"},
        Overlap{"PlotsFolderUnderAnotherName", "--outfile=a.report --plots=p", "true",
                "--outfile=b.report --plots=./p/", "another run is writing the file ./p/"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
