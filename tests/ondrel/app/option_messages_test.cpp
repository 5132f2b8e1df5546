// What the program prints for --help, --version and every refused command
// line, byte for byte, with its exit status; and the value forms the options
// accept, seen in the menu they start from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/options_run.h"
#include "ondrel/app/screens.h"

namespace {

using optrun::Args;
using optrun::Stdin;

// Begins with a newline because it is appended straight to a message; the seven blanks line it up
// with the text after "ERROR: ".
const std::string HINT = "\n       (ondrel --help lists the options)\n";

// A refusal in the common form: the message, then where the options are
// listed.
std::string refused(const std::string& message) {
  // For example, "unknown option \"-x\"" gives "ERROR: unknown option \"-x\"", then the indented
  // hint on a line of its own. Messages that end without the hint are written out in full in the
  // table instead.
  return "ERROR: " + message + HINT;
}

// One command line with everything it must print. `extra` has a default, so only rows that need a
// file to exist beforehand name one.
struct Golden {
  const char* name;
  Args args;
  std::string out;  // the whole of standard output
  int status;
  e2e::Files extra = {};  // files beside the schedule inputs
};

// The seven names accepted by --schedule, shared by the rows for an unknown name and for a wrong
// capital. The line breaks and indents are part of the message.
const std::string SCHEDULES =
    "use one of one, trees,\n"
    "       datasets, datasets-x-trees, trees-x-datasets,\n"
    "       trees-per-dataset or datasets-per-tree";

std::vector<Golden> goldens() {
  const std::string help = e2e::fixture("options/help.stdout");
  const std::string version = "ondrel 3.7a\n";
  const std::string longname(200, 'x');
  return {
      // Help and version act where they stand: what comes before them is
      // taken (or refused) first, nothing after them is looked at.
      {"Help", {"--help"}, help, 0},
      {"HelpShort", {"-h"}, help, 0},
      {"HelpInAGroup", {"-yh"}, help, 0},
      {"HelpShortened", {"--he"}, help, 0},
      {"HelpAfterAValue", {"--chains=3", "--help"}, help, 0},
      {"HelpBeforeABadValue", {"--help", "--chains=0"}, help, 0},
      {"HelpAfterABadValue", {"--chains=0", "--help"},
       refused("--chains: the number of sampling chains must be positive, "
               "not \"0\""),
       255},
      {"Version", {"--version"}, version, 0},
      {"VersionShort", {"-V"}, version, 0},
      {"VersionShortened", {"--vers"}, version, 0},
      {"VersionBeforeHelp", {"-Vh"}, version, 0},

      // Whole numbers; the message names the option in full however it was
      // written.
      {"BurninNegative", {"--burnin", "-1"},
       refused("--burnin: the number of burn-in steps must be nonnegative, "
               "not \"-1\""),
       255},
      {"BurninEmpty", {"-B", ""},
       refused("--burnin: the number of burn-in steps must be nonnegative, "
               "not \"\""),
       255},
      // A short option's value is the rest of its argument.
      {"ValueIsTheRestOfTheGroup", {"-B0N2"},
       refused("--burnin: the number of burn-in steps must be nonnegative, "
               "not \"0N2\""),
       255},
      {"StepsTrailingText", {"-S30x"},
       refused("--steps: the number of steps in each chain must be positive, "
               "not \"30x\""),
       255},
      {"StepsOutOfRange", {"--steps=99999999999999999999999"},
       refused("--steps: the number of steps in each chain must be positive, "
               "not \"99999999999999999999999\""),
       255},
      {"FinalStepsShortened", {"--fin=0"},
       refused("--final-steps: the number of steps in the final testing chain "
               "must be positive, not \"0\""),
       255},
      {"TreesZero", {"--trees=0"},
       refused("--trees: the number of trees must be at least 1, not \"0\""),
       255},
      {"DataSetsNotANumber", {"--datasets", "two"},
       refused("--datasets: the number of data sets must be at least 1, not "
               "\"two\""),
       255},

      // Yes or no.
      {"YesNoUnknown", {"--test=maybe"},
       refused("--test: the value must be yes or no, not \"maybe\""), 255},
      {"YesNoEmpty", {"--discrete="},
       refused("--discrete: the value must be yes or no, not \"\""), 255},
      {"YesNoShortened", {"--prog=2"},
       refused("--progress: the value must be yes or no, not \"2\""), 255},

      // The proposal, the seed, the schedule and the terminal.
      {"ProposalZero", {"--proposal=0"},
       refused("--proposal: the size of steps in the Metropolis proposal must "
               "be a positive number, not \"0\""),
       255},
      {"ProposalNegative", {"-P", "-1"},
       refused("--proposal: the size of steps in the Metropolis proposal must "
               "be a positive number, not \"-1\""),
       255},
      {"ProposalNotFinite", {"-Pinf"},
       refused("--proposal: the size of steps in the Metropolis proposal must "
               "be a positive number, not \"inf\""),
       255},
      {"ProposalBeyondTheRange", {"--proposal=1e-320"},
       refused("--proposal: the size of steps in the Metropolis proposal must "
               "be a positive number, not \"1e-320\""),
       255},
      {"LrtNodesTooMany", {"--lrt-nodes=100000"},
       refused("--lrt-nodes: the number of points on the test's path must be "
               "from 1 to 100, not \"100000\""),
       255},
      {"ProposalTrailingText", {"-P", "0.1x"},
       refused("--proposal: the size of steps in the Metropolis proposal must "
               "be a positive number, not \"0.1x\""),
       255},
      {"SeedEven", {"--seed=4"},
       refused("--seed: the random number seed must be an odd positive whole "
               "number, not \"4\""),
       255},
      {"SeedNotANumber", {"--seed", "abc"},
       refused("--seed: the random number seed must be an odd positive whole "
               "number, not \"abc\""),
       255},
      {"ScheduleUnknown", {"--schedule=both"},
       refused("--schedule: \"both\" is not a schedule; " + SCHEDULES), 255},
      {"ScheduleCaseMatters", {"-M", "One"},
       refused("--schedule: \"One\" is not a schedule; " + SCHEDULES), 255},
      {"ThreadsZero", {"--threads=0"},
       refused("--threads: the number of threads must be a whole number of "
               "at least 1, or auto, not \"0\""),
       255},
      {"ThreadsCaseMatters", {"--thr", "Auto"},
       refused("--threads: the number of threads must be a whole number of "
               "at least 1, or auto, not \"Auto\""),
       255},
      {"BootstrapZero", {"--bootstrap=0"},
       refused("--bootstrap: the number of bootstrap replicates must be a whole "
               "number from 1 to 1000000, not \"0\""),
       255},
      {"BootstrapTooMany", {"--boot", "1000001"},
       refused("--bootstrap: the number of bootstrap replicates must be a whole "
               "number from 1 to 1000000, not \"1000001\""),
       255},
      {"BootstrapJunk", {"--bootstrap=20x"},
       refused("--bootstrap: the number of bootstrap replicates must be a whole "
               "number from 1 to 1000000, not \"20x\""),
       255},
      {"BootstrapEmpty", {"--bootstrap="},
       refused("--bootstrap: the number of bootstrap replicates must be a whole "
               "number from 1 to 1000000, not \"\""),
       255},
      {"TerminalUnknown", {"--terminal=vt100"},
       refused("--terminal: the type must be ibmpc, ansi or none, not "
               "\"vt100\""),
       255},

      // File names.
      {"FileNameEmpty", {"--infile="},
       refused("--infile: the file name is empty"), 255},
      {"FileNameTooLong", {"--trace", longname},
       refused("--trace: the file name is longer than 199 characters"), 255},
      // The checkpoint records the names: one that is not UTF-8 would
      // never match a resumed run.
      {"PrefixNotUtf8", {"--prefix=run\xe9"},
       refused("--prefix: the name \"run\\xE9\" is not UTF-8 text; a run named by it "
               "could never be resumed"),
       255},

      // The command line itself.
      {"UnknownLong", {"--frobnicate"},
       refused("unknown option \"--frobnicate\""), 255},
      {"UnknownLongWithValue", {"--frob=3"},
       refused("unknown option \"--frob\""), 255},
      {"UnknownLongThreeDashes", {"---yes"},
       refused("unknown option \"---yes\""), 255},
      {"UnknownShortInAGroup", {"-yx"}, refused("unknown option \"-x\""), 255},
      {"DashInAGroup", {"-y-"}, refused("unknown option \"--\""), 255},
      {"Ambiguous", {"--te"}, refused("option \"--te\" is ambiguous"), 255},
      {"AmbiguousWithValue", {"--no=1"},
       refused("option \"--no\" is ambiguous"), 255},
      {"NoName", {"--=5"}, refused("option \"--\" is ambiguous"), 255},
      {"MissingValueShortened", {"--ch"},
       refused("option \"--chains\" needs a value"), 255},
      {"MissingValueShort", {"-yN"}, refused("option \"-N\" needs a value"),
       255},
      {"ValueNotTaken", {"--yes=1"}, refused("option \"--yes\" takes no value"),
       255},
      {"EmptyValueNotTaken", {"--rep="},
       refused("option \"--replace\" takes no value"), 255},
      {"Stray", {"-y", "stray"},
       refused("unexpected argument \"stray\" (the program takes only "
               "options)"),
       255},
      {"LoneDash", {"-"},
       refused("unexpected argument \"-\" (the program takes only options)"),
       255},
      {"AfterDoubleDash", {"--", "--yes"},
       refused("unexpected argument \"--yes\" (the program takes only "
               "options)"),
       255},
      {"FirstFaultCounts", {"stray", "--frobnicate"},
       refused("unexpected argument \"stray\" (the program takes only "
               "options)"),
       255},
      // A value in the next argument is taken whatever it looks like.
      {"ValueLooksLikeAnOption", {"-N", "--yes"},
       refused("--chains: the number of sampling chains must be positive, "
               "not \"--yes\""),
       255},
      {"ValueIsDoubleDash", {"--seed", "--"},
       refused("--seed: the random number seed must be an odd positive whole "
               "number, not \"--\""),
       255},

      // What the options say together.
      {"ReplaceAndAppend", {"--append", "--replace"},
       refused("--replace and --append cannot both be given"), 255},
      {"YesWithoutSeed", {"--yes"},
       refused("--yes needs the random number seed (--seed=N, odd)"), 255},
      {"YesWithoutTrees", {"--yes", "--seed=5", "--schedule=trees"},
       refused("--yes with the schedule trees needs the number of trees "
               "(--trees=N)"),
       255},
      {"YesWithoutDataSets", {"--yes", "--seed=5", "--schedule=datasets"},
       refused("--yes with the schedule datasets needs the number of data "
               "sets (--datasets=N)"),
       255},
      {"TreesNotUsed", {"--yes", "--seed=5", "--trees=2"},
       refused("--trees is given, but the schedule reads only one tree\n"
               "       (choose a schedule with multiple trees, or leave "
               "--trees out)"),
       255},
      {"DataSetsNotUsed",
       {"--yes", "--seed=5", "--schedule=trees", "--trees=2", "--datasets=2"},
       refused("--datasets is given, but the schedule reads only one data "
               "set\n"
               "       (choose a schedule with multiple data sets, or leave "
               "--datasets out)"),
       255},
      {"PathWithoutTheTest", {"--yes", "--seed=5", "--lrt-sweeps=400"},
       refused("--lrt-sweeps is given, but the run makes no test of "
               "independence\n"
               "       (give --test, or leave --lrt-sweeps out)"),
       255},
      {"CalibrationWithoutTheTest", {"--yes", "--seed=5", "--calibration=0"},
       refused("--calibration is given, but the run makes no test of "
               "independence\n"
               "       (give --test, or leave --calibration out)"),
       255},
      {"TooFewCalibrationReplicates", {"--yes", "--seed=5", "--test", "--calibration=9"},
       refused("--calibration: the number of calibration replicates must be 0 or a whole "
               "number from 10 to 1000000, not \"9\""),
       255},
      {"TestWithOneChain", {"--yes", "--seed=5", "--test", "-N1"},
       "\nERROR: the test of independence needs at least two chains in each "
       "pass,\n       but 1 chain was asked for\n\n",
       255},
      {"DataSetsNotAMultiple",
       {"--yes", "--seed=5", "--schedule=datasets-per-tree", "--trees=2",
        "--datasets=3"},
       "ERROR: In this case, the number of data sets\n"
       "       must be a multiple of the number of trees\n"
       "       but there are 3 data sets and 2 trees\n",
       255},
      {"TreesNotAMultiple",
       {"--yes", "--seed=5", "--schedule=trees-per-dataset", "--trees=5",
        "--datasets=2"},
       "ERROR: In this case, the number of trees\n"
       "       must be a multiple of the number of data sets\n"
       "       but there are 2 data sets and 5 trees\n",
       255},
      {"MissingInfile", {"--yes", "--seed=5", "--infile=nothere"},
       "ondrel: can't find input file \"nothere\"\n", 255},
      {"MissingIntree", {"--yes", "--seed=5", "--intree=nothere"},
       "ondrel: can't find input tree file \"nothere\"\n", 255},
      {"MissingWeights", {"--yes", "--seed=5", "--test", "--weights=nothere"},
       "ondrel: can't find weights file \"nothere\"\n", 255},
      {"ExistingOutfile", {"--yes", "--seed=5"},
       "ERROR: the output file \"outfile\" already exists;\n"
       "       it is left as it is: give --replace or --append to say what "
       "to do with it\n",
       255, {{"outfile", "old\n"}}},
      {"ExistingResults", {"--results=r.json", "--append"},
       "ERROR: the results file \"r.json\" already exists;\n"
       "       it is left as it is: give --replace to say what to do with "
       "it\n",
       255, {{"r.json", "old\n"}}},
      {"ExistingTrace", {"--trace=t.tsv"},
       "ERROR: the trace file \"t.tsv\" already exists;\n"
       "       it is left as it is: give --replace to say what to do with "
       "it\n",
       255, {{"t.tsv", "old\n"}}},
      {"ResultsIsAnInput", {"--results=infile"},
       refused("--results: \"infile\" is already one of the run's files"),
       255},
      {"TraceIsTheReport", {"--trace=outfile"},
       refused("--trace: \"outfile\" is already one of the run's files"), 255},
      {"ReportIsAnInput", {"--outfile=weights"},
       refused("--outfile: \"weights\" is one of the run's input files"), 255},
      {"ResultsIsTrace", {"--results=x", "--trace=x"},
       refused("--results and --trace name the same file \"x\""), 255},
  };
}

// GoogleTest finds this overload through the namespace of Golden, so it must stay beside the type.
// Failure reports and test listings then show the row's name rather than a dump of its bytes.
void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }

class Printed : public ::testing::TestWithParam<Golden> {};

TEST_P(Printed, ExactlyWithItsStatus) {
  const Golden& g = GetParam();
  e2e::Files files = optrun::scheduleinputs();
  // Assigning by name adds a file, or replaces a schedule input that has the same name.
  for (const auto& f : g.extra) files[f.first] = f.second;
  // Standard input is at its end from the start, so no reply can influence the result: the output
  // has to come from the command line alone.
  e2e::Result r = optrun::run(files, g.args, "", Stdin::devnull);
  EXPECT_EQ(r.out, g.out);
  EXPECT_EQ(r.status, g.status);
  // A file that was there before must survive a refused run. The rows with an existing outfile,
  // results or trace file expect it to still hold "old"; rows without extra files check nothing
  // here.
  for (const auto& f : g.extra) EXPECT_EQ(r.file(f.first), f.second);
}

// Names each test after its row, as in Options/Printed.ExactlyWithItsStatus/Help. A repeated name,
// or one with a dash or blank in it, is rejected by GoogleTest when the tests are registered.
INSTANTIATE_TEST_SUITE_P(Options, Printed, ::testing::ValuesIn(goldens()),
                         [](const auto& info) { return info.param.name; });

// A count given for a schedule chosen on the menu that does not use it ends
// the run once the menu's counts are known, with the same message as a
// refusal before the run.
TEST(OptionMessages, CountNotUsedByTheMenuSchedule) {
  // M moves from the default schedule to one data set with multiple trees, Y accepts it, and 2
  // answers the number of trees. The seed is given as an option, so no prompt for it can stand
  // between that answer and the error.
  e2e::Result r = optrun::run(optrun::scheduleinputs(),
                              {"--datasets=2", "--seed=5"}, "M\nY\n2\n");
  EXPECT_EQ(r.status, 255);
  const std::string menuend = "Number of trees?\n";
  // The menus before the question are not of interest here, so the comparison starts after the
  // last place where the question was printed.
  std::size_t at = r.out.rfind(menuend);
  // Stops the test if the question never came. Otherwise npos plus the 17 characters of the
  // question would wrap round to 16, and the next check would compare an unrelated part of the
  // output.
  ASSERT_NE(at, std::string::npos) << r.out;
  // Everything after the question is compared, so the error must follow directly and be the last
  // thing printed.
  EXPECT_EQ(r.out.substr(at + menuend.size()),
            refused("--datasets is given, but the schedule reads only one "
                    "data set\n"
                    "       (choose a schedule with multiple data sets, or "
                    "leave --datasets out)"));
}

// The value forms the options accept, each seen in the menu it starts.
struct Accepted {
  // `menu` is the first menu the program should draw when started with `args`. As in the table
  // above, `name` must be unique and fit for a test name.
  const char* name;
  Args args;
  screens::Menu menu;
};

std::vector<Accepted> accepted() {
  // Does the work of a default menu plus edits in a single expression, so that each row can state
  // just the settings its options alter.
  auto m = [](auto change) {
    screens::Menu menu;
    change(menu);
    return menu;
  };
  // No row gives --yes, since the menu has to appear for the values to be seen. Where options
  // contradict each other the later one holds: "--no-cont" undoes the --continuous before it, so
  // only the discrete setting differs from the defaults, and "-B5" followed by "--burnin=7" leaves
  // 7.
  return {
      {"YesNoWords",
       {"--discrete=OFF", "--continuous=True", "--print-data=y",
        "--progress=0"},
       m([](screens::Menu& x) {
         // OFF and 0 mean no, True and y mean yes; capitals make no difference in these words.
         x.discrete = "No";
         x.continuous = "Yes";
         x.printdata = "Yes";
         x.progress = "No";
       })},
      {"NoForms", {"--no-discrete", "--continuous", "--no-cont"},
       m([](screens::Menu& x) { x.discrete = "No"; })},
      {"LastOneCounts", {"--test", "--no-test", "-B5", "--burnin=7"},
       m([](screens::Menu& x) { x.burnin = 7; })},
      {"ValuesApartAndTogether",
       {"-B", "3", "-N4", "--steps", "50", "--final-s=60", "--test=1",
        "-P0.25"},
       m([](screens::Menu& x) {
         // A value may follow as the next argument ("-B 3"), be joined to a short option ("-N4")
         // or come after an equals sign, also when the name is shortened ("--final-s=60").
         x.burnin = 3;
         x.cycles = 4;
         x.steps = 50;
         x.fsteps = 60;
         // Testing has to be on here, because the menu hides the final chain line otherwise and
         // the 60 could not be seen.
         x.testing = "Yes";
         // The menu prints six decimals, so 0.25 appears as 0.250000.
         x.stepsize = "0.250000";
       })},
      {"ScheduleAndTerminal",
       {"-M", "trees-per-dataset", "--term", "IBMPC"},
       m([](screens::Menu& x) {
         // The menu shows a description in place of the option's word, and its two leading blanks
         // belong to the text compared.
         x.schedule = "  Multiple trees per data set";
         // Terminal names are taken in any case, so IBMPC works like ibmpc; schedule names are
         // not, and "One" is refused in the table of refusals.
         x.terminal = "IBM PC";
       })},
      {"NoTerminal", {"--terminal=None", "--schedule", "datasets"},
       m([](screens::Menu& x) {
         x.schedule = "  Multiple data sets, same tree";
         // "None" is accepted with its capital and is shown in brackets on the menu.
         x.terminal = "(none)";
       })},
  };
}

// Serves the same purpose as the overload for Golden: GoogleTest prints the row's name in place of
// raw bytes.
void PrintTo(const Accepted& a, std::ostream* os) { *os << a.name; }

class Accepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(Accepts, StartsTheMenuFromThem) {
  const Accepted& a = GetParam();
  // With nothing to read, the program draws its first menu and stops there, so no key can have
  // changed what the options set.
  e2e::Result r =
      optrun::run(optrun::scheduleinputs(), a.args, "", Stdin::devnull);
  EXPECT_EQ(r.status, 255);  // the menu reads the end of standard input
  // The whole menu has to appear as one unbroken piece, so a setting that should have kept its
  // default is checked as well as those that were given. What is printed around the menu is left
  // open.
  EXPECT_NE(r.out.find(screens::menu(a.menu)), std::string::npos) << r.out;
  // A refused command line also ends with 255; this message shows that the options were accepted
  // and the run got as far as reading a reply.
  EXPECT_NE(r.out.find(screens::EOF_MESSAGE), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Options, Accepts, ::testing::ValuesIn(accepted()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
