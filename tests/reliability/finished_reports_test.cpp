// Nothing finished is lost: a run that ends early -- on a bad later data set
// or tree, or killed between or during cases -- leaves on disk the complete
// reports of the cases that finished before, and an existing outfile is
// never emptied unless the user answers R.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/e2e.h"

namespace {

const std::string INFILE = e2e::fixture("schedule/infile");
const std::string INTREE = e2e::fixture("schedule/intree");
// Short chains, no progress table.
const std::string SHORT = "B\n0\nN\n2\nS\n30\n2\n";

// The first line of a text.
std::string firstline(const std::string& text) {
  return text.substr(0, text.find('\n') + 1);
}

// outfile of a complete run up to the header of case 2: the title line and
// the whole report of case 1.
std::string uptocase2(const std::string& outfile, const std::string& header) {
  std::size_t at = outfile.find(header);
  EXPECT_NE(at, std::string::npos) << header;
  return outfile.substr(0, at);
}

// ---- A bad later data set or tree -----------------------------------------

struct LaterFailure {
  const char* name;
  std::string settings;  // menu answers choosing the schedule, then counts
  std::string infile, intree;
  std::string badinfile, badintree;  // the same with case 2 made bad
  const char* header;                // header of case 2 in outfile
  const char* message;
};

void PrintTo(const LaterFailure& c, std::ostream* os) { *os << c.name; }

class EndedByALaterCase : public testing::TestWithParam<LaterFailure> {};

TEST_P(EndedByALaterCase, LeavesTheFinishedReportsOnDisk) {
  const LaterFailure& c = GetParam();
  const e2e::Result good =
      e2e::run({{"infile", c.infile}, {"intree", c.intree}}, c.settings);
  ASSERT_EQ(good.status, 0) << good.out;
  const e2e::Result bad =
      e2e::run({{"infile", c.badinfile}, {"intree", c.badintree}}, c.settings);
  EXPECT_EQ(bad.status, 255);
  EXPECT_NE(bad.out.find(c.message), std::string::npos) << bad.out;
  EXPECT_EQ(bad.outfile, uptocase2(good.outfile, c.header));
}

// Second data set of the schedule fixture with a bad symbol in its third row;
// a second tree naming a species the data do not hold.
std::string badsecondset() {
  std::string s = INFILE;
  std::size_t second = s.find("5 3\n", 1);
  std::size_t row = s.find("Gamma", second);
  s[row + 10] = 'x';
  return s;
}
const std::string TREE1 = firstline(INTREE);
const std::string BADTREE2 =
    TREE1 + "((Alpha:1,Beta:1):1,(Gamma:1,(Delta:1,Zeta:1):1):1);\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, EndedByALaterCase,
    testing::Values(
        LaterFailure{"BadSecondDataSet", SHORT + "M\nM\nY\n2\n13\n", INFILE,
                     INTREE, badsecondset(), INTREE, "\nData set # 2:\n",
                     "\n\nERROR: Bad symbol: x at position 1 of species 3\n\n"},
        LaterFailure{"BadSecondTree", SHORT + "M\nY\n2\n13\n", INFILE, INTREE,
                     INFILE, BADTREE2, "\nTree # 2:\n",
                     "\n\nERROR: Cannot find species: Zeta in data file\n\n"},
        LaterFailure{"MissingSecondTree", SHORT + "M\nY\n2\n13\n", INFILE,
                     INTREE, INFILE, TREE1, "\nTree # 2:\n",
                     "\nERROR: the tree file holds fewer trees than the number "
                     "asked for; it has no tree 2\n"},
        LaterFailure{"MissingSecondDataSet", SHORT + "M\nM\nY\n2\n13\n",
                     INFILE, INTREE, INFILE.substr(0, INFILE.find("5 3\n", 1)),
                     INTREE, "\nData set # 2:\n",
                     "ERROR: Unable to read the number of species"}),
    [](const testing::TestParamInfo<LaterFailure>& info) {
      return std::string(info.param.name);
    });

// ---- A run killed while it works ------------------------------------------

// The program started in the background in a directory of its own, with
// standard input and output in files there.
struct Background {
  pid_t pid = -1;
  std::string dir;
  ~Background() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

void spit(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

void start(Background& b, const e2e::Files& files, const std::string& input) {
  char tmpl[] = "/tmp/ondrel-kill-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  b.dir = tmpl;
  for (const auto& f : files) spit(b.dir + "/" + f.first, f.second);
  spit(b.dir + "/.stdin", input);
  b.pid = fork();
  ASSERT_GE(b.pid, 0);
  if (b.pid == 0) {
    if (chdir(b.dir.c_str()) != 0) _exit(127);
    int in = open(".stdin", O_RDONLY);
    int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execl(ONDREL_BINARY, ONDREL_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
}

class KilledRun : public testing::TestWithParam<int> {};

// Three trees with chains long enough that case 2 is still running when the
// kill comes; the signal is sent as soon as the terminal shows the header of
// case 2.
TEST_P(KilledRun, LeavesTheReportsOfTheFinishedCases) {
  const int sig = GetParam();
  const e2e::Files files = {{"infile", INFILE}, {"intree", INTREE}};
  const std::string input = "B\n0\nN\n3\nS\n150000\nM\nY\n3\n13\n";
  const e2e::Result whole = e2e::run(files, input);
  ASSERT_EQ(whole.status, 0) << whole.out;
  const std::string finished = uptocase2(whole.outfile, "\nTree # 2:\n");

  Background b;
  start(b, files, input);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (e2e::slurp(b.dir + "/.stdout").find("Tree # 2:") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "case 2 never began";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(kill(b.pid, sig), 0);
  int st = 0;
  ASSERT_EQ(waitpid(b.pid, &st, 0), b.pid);
  b.pid = -1;
  // A run that finished case 2 before the signal came leaves more, never
  // less; every byte on disk is that of the complete run.
  EXPECT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 0));
  const std::string left = e2e::slurp(b.dir + "/outfile");
  EXPECT_GE(left.size(), finished.size());
  EXPECT_EQ(left.substr(0, finished.size()), finished);
  EXPECT_EQ(whole.outfile.substr(0, left.size()), left);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledRun, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGKILL ? "Kill"
                                                                    : "Term");
                         });

// ---- An existing outfile --------------------------------------------------

const std::string OLD = "an earlier report\n";
const std::string RUN = SHORT + "Y\n13\n";

struct Answer {
  const char* name;
  std::string input;  // answers to the overwrite question, and the rest
  int status;
};

void PrintTo(const Answer& c, std::ostream* os) { *os << c.name; }

class OutfileKept : public testing::TestWithParam<Answer> {};

// Every answer but R leaves the old content as it was.
TEST_P(OutfileKept, UnlessTheAnswerIsR) {
  const Answer& c = GetParam();
  e2e::Result r = e2e::run(
      {{"infile", INFILE}, {"intree", INTREE}, {"outfile", OLD}}, c.input);
  EXPECT_EQ(r.status, c.status) << r.out;
  EXPECT_EQ(r.outfile, OLD);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OutfileKept,
    testing::Values(Answer{"NoAnswerAtAll", "", 255},
                    Answer{"Quit", "Q\n", 255},
                    Answer{"TenUnusableAnswers", std::string(10, '\n'), 255},
                    Answer{"NulAnswers", std::string("\0R\n\0R\n", 6) + "q\n", 255},
                    Answer{"NewFileThenQuit", "F\noutfile\nQ\n", 255},
                    Answer{"NewFile", "F\nreport\n" + RUN, 0}),
    [](const testing::TestParamInfo<Answer>& info) {
      return std::string(info.param.name);
    });

TEST(OutfileKept, AppendKeepsTheOldContentFirst) {
  e2e::Result fresh = e2e::run({{"infile", INFILE}, {"intree", INTREE}}, RUN);
  e2e::Result r = e2e::run(
      {{"infile", INFILE}, {"intree", INTREE}, {"outfile", OLD}}, "A\n" + RUN);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.outfile, OLD + fresh.outfile);
}

TEST(OutfileKept, ReplaceEmptiesIt) {
  e2e::Result fresh = e2e::run({{"infile", INFILE}, {"intree", INTREE}}, RUN);
  e2e::Result r = e2e::run(
      {{"infile", INFILE}, {"intree", INTREE}, {"outfile", OLD}}, "r\n" + RUN);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.outfile, fresh.outfile);
}

// A run that ends on bad data after the answer A leaves the old content and
// nothing is lost of it.
TEST(OutfileKept, AppendThenFailureKeepsTheOldContent) {
  e2e::Result r = e2e::run(
      {{"infile", "garbage"}, {"intree", INTREE}, {"outfile", OLD}},
      "A\n" + RUN);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.outfile.substr(0, OLD.size()), OLD);
}

}  // namespace
