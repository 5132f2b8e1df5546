// Command-line options, run through the program: the same run through the
// menu and through options gives the same outfile and the same chains; a
// run with everything given reads nothing from standard input; bad options
// end the run before anything is opened; existing output files are never
// overwritten silently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/options_run.h"
#include "ondrel/app/options.h"
#include "ondrel/app/screens.h"
#include "support/stops.h"
#include "vornix/vornix.h"

namespace {

using optrun::Args;
using optrun::Stdin;

// Both inputs read from the examples directory are stored under the program's default names, as
// are the weights, so the Sunfish row needs no --infile, --intree or --weights option.
e2e::Files sunfish() {
  return {{"infile", e2e::slurp(std::string(ONDREL_EXAMPLES) + "/sunfish/infile")},
          {"intree", e2e::slurp(std::string(ONDREL_EXAMPLES) + "/sunfish/intree")},
          {"weights", e2e::fixture("options/sunfish.weights")}};
}

// The schedule inputs under other names, for the options that name files.
e2e::Files renamed(const e2e::Files& f) {
  // The files exist only under the new names, so a run that fell back to a default name, at the
  // start or when it reads a file again, would not find it. The map passed in must hold all three
  // default names, since at() throws std::out_of_range for a missing one.
  return {{"data.txt", f.at("infile")},
          {"trees.txt", f.at("intree")},
          {"sets.txt", f.at("weights")}};
}

// The menu text and the options describe one run twice and are kept in step by hand: a setting
// changed on one side, the seed included, has to be changed on the other or the outfiles differ.
struct Pair {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // characters googletest accepts there.
  const char* name;
  e2e::Files files;
  // One answer a line, in the order the program asks: menu choices with their values, Y to accept,
  // then the counts the schedule needs, and the seed last.
  std::string menu;  // standard input of the run through the menu
  Args args;         // the same settings as options
  bool renamedfiles; // the options run reads data.txt, trees.txt, sets.txt
  // The menu run writes to outfile in every row; only the options run may be sent elsewhere, and
  // then the closing line differs too.
  std::string outname;  // where the options run writes its report
};

std::vector<Pair> pairs() {
  const e2e::Files sched = optrun::scheduleinputs();
  return {
      {"OneCase", sched, "B\n20\nN\n3\nS\n50\nY\n12345\n",
       {"-yB20", "-N", "3", "-S50", "--seed", "12345"}, false, "outfile"},
      {"TestWithProposal", sched,
       "B\n10\nN\n3\nS\n40\nT\nF\n60\nP\n0.3\nY\n777\n",
       {"--test", "--burnin=10", "--chains=3", "--steps=40", "--final=60",
        "-P", "0.3", "--seed=777", "--yes"},
       false, "outfile"},
      // Every data set on every tree: the tree file is read again from its
      // start, under the name given.
      {"DataSetsByTreesRenamed", sched,
       "M\nM\nM\n1\n2\nB\n0\nN\n2\nS\n20\nY\n2\n3\n99\n",
       {"--schedule=datasets-x-trees", "--trees", "2", "--datasets=3",
        "--print-data", "--no-progress", "-B", "0", "-N2", "-S", "20",
        "--seed=99", "-y", "--infile=data.txt", "--intree=trees.txt"},
       true, "outfile"},
      // Every tree with every data set and the test: the data file is read
      // again under the name given.
      {"TreesByDataSetsWithTest", sched,
       "M\nM\nM\nM\nT\nN\n2\nS\n20\nF\n30\nB\n5\nY\n2\n2\n5\n",
       {"--schedule", "trees-x-datasets", "--trees=2", "--datasets=2",
        "--test=yes", "-N2", "-S20", "-F30", "-B5", "--seed=5", "--yes",
        "--infile", "data.txt", "--intree", "trees.txt", "--weights",
        "sets.txt"},
       true, "outfile"},
      {"DataSetsPerTree", sched, "M\nM\nM\nM\nM\nM\nN\n2\nS\n25\nB\n3\nY\n2\n4\n31\n",
       {"-M", "datasets-per-tree", "--trees=2", "--datasets=4", "-N2",
        "-S25", "-B3", "--seed=31", "-y"},
       false, "outfile"},
      // Both kinds of characters, the test, no clearing of the screen, and
      // the report under another name.
      {"SunfishBothKindsAndTest", sunfish(),
       "C\nT\n0\nB\n10\nN\n2\nS\n30\nF\n40\nY\n12345\n",
       {"--continuous", "--discrete=yes", "--test", "--terminal=none", "-B10",
        "-N2", "-S30", "-F40", "--seed=12345", "-y", "--outfile=report.txt"},
       false, "report.txt"},
  };
}

// What the terminal shows after the settings: the menu run from its seed
// prompt on, the options run after its start (the screen clearing and the
// line end of the settings).
std::string afterstart(const std::string& out, bool menu) {
  // Neither branch fails by itself: when the expected start is missing, a marker is returned,
  // which makes the comparison in the test fail with readable text.
  if (menu) {
    // The last occurrence is taken, so everything the menu printed before the seed was asked for
    // is dropped.
    std::size_t at = out.rfind(screens::SEED_PROMPT);
    return at == std::string::npos ? "<no seed prompt>"
                                   : out.substr(at + screens::SEED_PROMPT.size());
  }
  // A run with --yes clears no screen: it starts with the line end that
  // comes before the menu.
  std::string start = "\n";
  // Just one line end is removed. Without it the whole output is kept behind the marker, so the
  // failure message shows what the run printed.
  return out.compare(0, start.size(), start) == 0 ? out.substr(start.size())
                                                 : "<no start>" + out;
}

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Pair;
// without it a failing row would be shown as raw bytes.
void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

class MenuAndOptions : public ::testing::TestWithParam<Pair> {};

TEST_P(MenuAndOptions, SameOutfileAndSameChains) {
  const Pair& p = GetParam();
  // Without the maximum-likelihood fit, which changes neither.
  e2e::Result menu = optrun::run(p.files, {"--no-ml"}, p.menu);
  ASSERT_EQ(menu.status, 0) << menu.out;
  ASSERT_NE(menu.outfile.find(" Covariance matrix of"), std::string::npos);
  optrun::Args args = p.args;
  args.push_back("--no-ml");
  e2e::Result opt = optrun::run(p.renamedfiles ? renamed(p.files) : p.files,
                                args, "", Stdin::devnull);
  ASSERT_EQ(opt.status, 0) << opt.out;
  EXPECT_EQ(opt.file(p.outname), menu.outfile);
  std::string expected = afterstart(menu.out, true);
  std::string closing = screens::closing();
  if (p.outname != "outfile") {
    expected.replace(expected.rfind(closing), closing.size(),
                     screens::closing(p.outname));
  }
  EXPECT_EQ(afterstart(opt.out, false), expected);
}

// pairs() is called when googletest registers the tests, before any test body runs, so the input
// files are read at that point.
INSTANTIATE_TEST_SUITE_P(Runs, MenuAndOptions, ::testing::ValuesIn(pairs()),
                         [](const auto& info) { return info.param.name; });

// With standard input closed, any read would end the run at once; this one
// needs none.
TEST(Options, ReadNothingWithStandardInputClosed) {
  // Taken by position: this is TestWithProposal, which gives --yes and a seed and writes to the
  // default outfile, as the comparison below needs. A row inserted before it would change which
  // run is tested.
  const Pair p = pairs()[1];
  e2e::Result menu = optrun::run(p.files, {}, p.menu);
  e2e::Result opt = optrun::run(p.files, p.args, "", Stdin::closed);
  ASSERT_EQ(opt.status, 0) << opt.out;
  EXPECT_EQ(opt.outfile, menu.outfile);
}

// Without --yes the options are the starting values of the menu, and a seed
// given is not asked for.
TEST(Options, MenuStartsFromTheOptions) {
  // Standard input holds only the Y that accepts the menu, so a question about the seed would have
  // no line to answer it.
  e2e::Result r = optrun::run(
      optrun::scheduleinputs(),
      {"--chains=3", "--burnin=7", "-S", "20", "--no-progress", "--seed=5"},
      "Y\n");
  ASSERT_EQ(r.status, 0) << r.out;
  // Fields not set here keep the defaults of screens::Menu, so the search also checks that the
  // options left the other settings on the menu alone.
  screens::Menu m;
  m.cycles = 3;
  m.burnin = 7;
  m.steps = 20;
  m.progress = "No";
  EXPECT_NE(r.out.find(screens::menu(m)), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(screens::SEED_PROMPT), std::string::npos);
}

// A count given is taken, one not given is asked after the menu.
TEST(Options, CountNotGivenIsAsked) {
  // Only the number of trees is given. The line Y accepts the menu and the 2 after it answers the
  // one question left, the number of data sets.
  e2e::Result r = optrun::run(
      optrun::scheduleinputs(),
      {"--schedule=datasets-x-trees", "--trees=2", "-N2", "-S20", "-B0",
       "--no-progress", "--seed=5"},
      "Y\n2\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Number of trees?"), std::string::npos);
  EXPECT_NE(r.out.find("Number of data sets?\n"), std::string::npos);
  // The header of the second data set shows that the typed 2 was really used and not just read.
  EXPECT_NE(r.outfile.find("\nData set # 2:\n"), std::string::npos);
}

struct Refusal {
  const char* name;
  Args args;
  // Sought anywhere in the output, so a row may give a whole message with its line breaks or just
  // the part that sets it apart.
  std::string message;  // part of standard output
};

std::vector<Refusal> refusals() {
  const Args batch = {"--yes", "--seed=5"};
  auto with = [&](Args more) {
    Args a = batch;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  return {
      {"ChainsZero", {"--chains=0"},
       "ERROR: --chains: the number of sampling chains must be positive, not "
       "\"0\"\n       (ondrel --help lists the options)\n"},
      {"BurninNegative", {"--burnin", "-1"},
       "the number of burn-in steps must be nonnegative, not \"-1\""},
      {"StepsNotANumber", {"-S", "abc"},
       "the number of steps in each chain must be positive, not \"abc\""},
      {"StepsTrailingText", {"--steps=30x"}, "not \"30x\""},
      {"StepsOutOfRange", {"--steps=99999999999999999999999"},
       "not \"99999999999999999999999\""},
      {"FinalStepsZero", {"-F0"},
       "the number of steps in the final testing chain must be positive"},
      {"ProposalZero", {"--proposal=0"},
       "the size of steps in the Metropolis proposal must be a positive "
       "number, not \"0\""},
      {"ProposalNan", {"-P", "nan"}, "not \"nan\""},
      {"ProposalInfinite", {"-P", "inf"}, "not \"inf\""},
      {"SeedEven", {"--seed=4"},
       "--seed: the random number seed must be an odd positive whole number, "
       "not \"4\""},
      {"SeedNegative", {"--seed=-3"}, "not \"-3\""},
      {"SeedZero", {"--seed", "0"}, "not \"0\""},
      {"TreesZero", {"--trees=0"}, "the number of trees must be at least 1"},
      {"DataSetsNegative", {"--datasets=-2"},
       "the number of data sets must be at least 1"},
      {"UnknownSchedule", {"--schedule=both"},
       "--schedule: \"both\" is not a schedule"},
      {"UnknownTerminal", {"--terminal=vt100"},
       "the type must be ibmpc, ansi or none, not \"vt100\""},
      {"BadYesNo", {"--test=maybe"},
       "--test: the value must be yes or no, not \"maybe\""},
      {"UnknownLong", {"--frobnicate"}, "unknown option \"--frobnicate\""},
      {"UnknownShort", {"-x"}, "unknown option \"-x\""},
      {"Ambiguous", {"--te"}, "option \"--te\" is ambiguous"},
      {"MissingValue", {"--chains"}, "option \"--chains\" needs a value"},
      {"ValueNotTaken", {"--yes=1"}, "option \"--yes\" takes no value"},
      {"Stray", {"stray"}, "unexpected argument \"stray\""},
      {"AfterDoubleDash", {"--", "--yes"}, "unexpected argument \"--yes\""},
      {"TestWithOneChain", with({"--test", "-N1"}),
       "ERROR: the test of independence needs at least two chains in each "
       "pass,\n       but 1 chain was asked for\n"},
      {"ReplaceAndAppend", {"--replace", "--append"},
       "--replace and --append cannot both be given"},
      {"YesWithoutSeed", {"--yes"},
       "--yes needs the random number seed (--seed=N, odd)"},
      {"YesWithoutTrees", with({"--schedule=trees"}),
       "--yes with the schedule trees needs the number of trees"},
      {"YesWithoutDataSets", with({"--schedule=datasets-per-tree", "--trees=2"}),
       "needs the number of data sets (--datasets=N)"},
      {"CountNotUsed", with({"--trees=2"}),
       "--trees is given, but the schedule reads only one tree"},
      {"PathNotUsed", with({"--lrt-nodes=4"}),
       "--lrt-nodes is given, but the run makes no test of independence"},
      {"CountsDoNotFit",
       with({"--schedule=trees-per-dataset", "--trees=5", "--datasets=2"}),
       "ERROR: In this case, the number of trees\n"
       "       must be a multiple of the number of data sets\n"
       "       but there are 2 data sets and 5 trees\n"},
      {"MissingInfile", with({"--infile=nothere"}),
       "ondrel: can't find input file \"nothere\"\n"},
      {"MissingWeights", with({"--test", "--weights=nothere"}),
       "ondrel: can't find weights file \"nothere\"\n"},
      {"ResultsIsAnInput", {"--results=infile"},
       "--results: \"infile\" is already one of the run's files"},
      {"OutfileIsAnInput", {"--replace", "--outfile=intree"},
       "--outfile: \"intree\" is one of the run's input files"},
      {"ResultsIsTrace", {"--results=x", "--trace=x"},
       "--results and --trace name the same file \"x\""},
  };
}

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, EndsBeforeAnythingIsOpened) {
  const Refusal& r = GetParam();
  e2e::Result res = optrun::run(optrun::scheduleinputs(), r.args, "",
                                Stdin::devnull);
  // The exact status tells a refusal from a crash, which the shell would report as 128 plus the
  // signal number, for example 139 for a segmentation fault.
  EXPECT_EQ(res.status, 255);
  EXPECT_NE(res.out.find(r.message), std::string::npos) << res.out;
  // The sequence that clears the screen must not appear: the run has to end before it takes over
  // the terminal.
  EXPECT_EQ(res.out.find(screens::CLEAR), std::string::npos) << res.out;
  // Existence is checked, not content, because an outfile opened and left empty would also mean
  // the run went too far. The inputs hold no outfile, and the directory stays until res is
  // destroyed.
  EXPECT_NE(access((res.dir + "/outfile").c_str(), F_OK), 0);
}

// The names read like Options/Refused.EndsBeforeAnythingIsOpened/ChainsZero, which is what a test
// filter has to match.
INSTANTIATE_TEST_SUITE_P(Options, Refused, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return info.param.name; });

// The fixed seed makes separate runs produce the same report, which the comparisons below rely on;
// the chains are short to keep the tests quick.
const Args BATCH = {"--yes", "--seed=5", "-N2", "-S20", "-B0", "--no-progress"};

Args batchwith(const Args& more) {
  Args a = BATCH;
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

TEST(ExistingOutfile, RefusedWithYes) {
  e2e::Files f = optrun::scheduleinputs();
  f["outfile"] = "old report\n";
  e2e::Result r = optrun::run(f, BATCH, "", Stdin::devnull);
  EXPECT_EQ(r.status, 255);
  // The whole output is compared, so nothing may be printed before or after the refusal.
  EXPECT_EQ(r.out,
            "ERROR: the output file \"outfile\" already exists;\n"
            "       it is left as it is: give --replace or --append to say "
            "what to do with it\n");
  EXPECT_EQ(r.outfile, "old report\n");
}

// A run without an old outfile supplies the expected report. Replacing must give exactly that, and
// appending must give the old line followed by it.
TEST(ExistingOutfile, ReplacedOrAppended) {
  e2e::Result fresh =
      optrun::run(optrun::scheduleinputs(), BATCH, "", Stdin::devnull);
  ASSERT_EQ(fresh.status, 0) << fresh.out;
  e2e::Files f = optrun::scheduleinputs();
  f["outfile"] = "old report\n";
  e2e::Result replaced =
      optrun::run(f, batchwith({"--replace"}), "", Stdin::devnull);
  ASSERT_EQ(replaced.status, 0) << replaced.out;
  EXPECT_EQ(replaced.outfile, fresh.outfile);
  // Starts from f again, in a directory of its own, so it meets the old report and not the one
  // written by the replacing run.
  e2e::Result appended =
      optrun::run(f, batchwith({"--append"}), "", Stdin::devnull);
  ASSERT_EQ(appended.status, 0) << appended.out;
  EXPECT_EQ(appended.outfile, "old report\n" + fresh.outfile);
}

// On the terminal too, --replace answers the question in advance.
TEST(ExistingOutfile, ReplaceAnswersTheDialogue) {
  e2e::Files f = optrun::scheduleinputs();
  f["outfile"] = "old report\n";
  // The two lines answer the menu and the seed prompt. A question about the existing file would
  // take one of them and put the rest out of step.
  e2e::Result r = optrun::run(
      f, {"--replace", "-N2", "-S20", "-B0", "--no-progress"}, "Y\n5\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("already exists"), std::string::npos);
  EXPECT_EQ(r.outfile.find("old report"), std::string::npos);
}

TEST(ExistingOutfile, ResultsAndTraceNeedReplace) {
  for (const char* opt : {"--results=r.json", "--trace=t.tsv"}) {
    e2e::Files f = optrun::scheduleinputs();
    // The file name is what follows the equals sign, r.json for --results=r.json, so the old file
    // is placed exactly where the option points.
    std::string name = std::string(opt).substr(std::string(opt).find('=') + 1);
    f[name] = "old\n";
    e2e::Result refused = optrun::run(f, batchwith({opt}), "", Stdin::devnull);
    EXPECT_EQ(refused.status, 255) << opt;
    EXPECT_NE(refused.out.find("\"" + name + "\" already exists"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(refused.file(name), "old\n");
    e2e::Result replaced =
        optrun::run(f, batchwith({opt, "--replace"}), "", Stdin::devnull);
    EXPECT_EQ(replaced.status, 0) << replaced.out;
    // Shows only that the old text is gone; the content of the new file is not looked at.
    EXPECT_NE(replaced.file(name), "old\n");
  }
}

// Where `name` stands as a word of its own in `text`: not a part of a
// longer option's name (--test in --test-x, -B in --burnin-B).
bool mentions(const std::string& text, const std::string& name) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return true;
  }
  return false;
}

// Every option the command line takes is in --help and in the README's
// reference table of the options.
TEST(Options, HelpAndTheReadmeListEveryOption) {
  e2e::Result r = optrun::run({}, {"--help"}, "", Stdin::devnull);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: ondrel [OPTION]...\n", 0), 0u) << r.out;
  EXPECT_EQ(optrun::run({}, {"-h"}, "", Stdin::devnull).out, r.out);
  const std::string readme = e2e::slurp(std::string(ONDREL_EXAMPLES) + "/../README.md");
  const std::size_t head = readme.find("| option | menu key | value | default |");
  ASSERT_NE(head, std::string::npos);
  const std::string table = readme.substr(head, readme.find("\n\n", head) - head);
  const std::vector<std::string> names = ondrel::optionnames();
  ASSERT_GT(names.size(), 40u);
  for (const std::string& name : names) {
    EXPECT_TRUE(mentions(r.out, name)) << name << " is not in --help";
    EXPECT_TRUE(mentions(table, name))
        << name << " is not in the README's table";
  }
  // The formats of the input files.
  for (const char* part : {"Data file (infile)", "Data table (--data=FILE)", "Sets file (weights)"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

TEST(Options, Version) {
  e2e::Result r = optrun::run({}, {"--version"}, "", Stdin::devnull);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ondrel 3.7a\n");
}

// The file dialogue's mode without a terminal: a file that cannot be read
// ends the run with its message; an existing output file is refused, or
// replaced or appended to as answered in advance.
TEST(OpenfileWithoutDialogue, MissingFileEndsTheRun) {
  FileDialogue none;
  none.none = true;
  FILE* fp = nullptr;
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] {
        // The program is passed with its directory, but the message expected below begins with
        // plain ondrel. The null pointer stands where the other test passes a buffer for the name
        // used.
        openfile(&fp, "/nonexistent/nothere", "input file", "r",
                 "/usr/bin/ondrel", nullptr, none);
      },
      "ondrel: can't find input file \"/nonexistent/nothere\"\n"));
  EXPECT_EQ(fp, nullptr);
}

TEST(OpenfileWithoutDialogue, ExistingOutputFile) {
  // mkstemp writes the final name into this array and creates the file, so the output file already
  // exists when openfile is called.
  char path[] = "/tmp/ondrel-out-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "old\n", 4), 4);
  close(fd);
  FileDialogue none;
  none.none = true;
  FILE* refused = nullptr;
  EXPECT_TRUE(support::stops<vornix::WriteError>(
      [&] {
        openfile(&refused, path, "output file", "w", "ondrel", nullptr, none);
      },
      std::string("\nondrel: the file \"") + path +
          "\" that you wanted to\n"
          "     use as output file already exists; it is left as it is.\n"));
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(e2e::slurp(path), "old\n");

  // The order matters, as both rows work on the same file: A turns old into old and new, then R
  // leaves only new. The other way round, A would append to the replaced file and give new twice.
  struct {
    char answer;
    const char* after;
  } const answers[] = {{'A', "old\nnew\n"}, {'R', "new\n"}};
  char used[FNMLNGTH];
  for (const auto& a : answers) {
    FileDialogue answered;
    answered.overwrite = a.answer;
    FILE* fp = nullptr;
    openfile(&fp, path, "output file", "w", "ondrel", used, answered);
    std::fputs("new\n", fp);
    // Closing flushes the text to disk, so it has to come before the file is read back.
    std::fclose(fp);
    EXPECT_STREQ(used, path);
    EXPECT_EQ(e2e::slurp(path), a.after) << a.answer;
  }
  unlink(path);
}

}  // namespace
