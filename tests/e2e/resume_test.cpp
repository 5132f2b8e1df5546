// --prefix, --log and --resume end to end.  A run killed (SIGKILL) at random
// moments, again and again, and resumed each time ends with the report, the
// results file, the trace and the plots of a run never stopped, serially and
// with threads; --prefix names every output unless its own option does; the
// log holds what the terminal showed; a resume whose inputs changed is
// refused and touches nothing, and one from a results file of the wrong
// shape says which member is wrong.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ondrel/out/results_json.h"
#include "support/e2e.h"
#include "support/options_run.h"

namespace {

using optrun::Args;
namespace fs = std::filesystem;

// Four data sets of five species on four trees, every data set on every
// tree (the inner file read again and again), the data echoed, with the
// table of estimates.
Args common() {
  return {"--yes", "--seed=12345", "--chains=3", "--steps=3000",
          "--final-steps=6000", "--burnin=20", "--test", "--lrt-nodes=4",
          "--lrt-sweeps=3000", "--calibration=0", "--no-progress", "--terminal=none",
          "--schedule=datasets-x-trees", "--trees=4", "--datasets=4",
          "--print-data", "--prefix=run", "--table=run.table.tsv"};
}

// A results file changed by hand, sealed again as the run would have
// sealed it.
std::string resealed(const std::string& text) {
  return ondrel::results::sealed(text.substr(0, text.rfind(",\n  \"integrity\"")) + "\n}\n");
}

Args with(Args a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Starts the program in `dir` with standard input from /dev/null and its
// terminal output appended to .terminal.
pid_t start(const std::string& dir, const Args& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(".terminal", O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    std::string program = ONDREL_BINARY;
    argv.push_back(&program[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `limit` for the program to end: its exit status, or -1 when
// it was killed at the end of the wait.
int waitorkill(pid_t pid, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::vector<std::string> outputs(const std::string& dir) {
  std::vector<std::string> names = {"run.report", "run.results.json",
                                    "run.trace.tsv", "run.table.tsv"};
  std::vector<std::string> pictures;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir + "/run.plots", ec))
    pictures.push_back("run.plots/" + e.path().filename().string());
  std::sort(pictures.begin(), pictures.end());
  names.insert(names.end(), pictures.begin(), pictures.end());
  return names;
}

void expectsameoutputs(const e2e::Result& whole, const std::string& dir) {
  const std::vector<std::string> names = outputs(whole.dir);
  ASSERT_GT(names.size(), 4u);  // the pictures are drawn
  EXPECT_EQ(outputs(dir), names);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(e2e::slurp(dir + "/" + name) == whole.file(name));
  }
}

void killedandresumed(const Args& args) {
  const auto began = std::chrono::steady_clock::now();
  const e2e::Result whole = optrun::run(optrun::scheduleinputs(), args);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.file(".stderr");

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("delays drawn from seed " + std::to_string(seed));
  std::mt19937 draw(seed);
  // Delays over the whole run, so that kills fall before the first case,
  // during cases and between them.
  std::uniform_int_distribution<long long> delay(0, took.count() * 2 / 3);
  for (int trial = 0; trial < 2; trial++) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // A fresh folder with the inputs (and the version on its .stdout).
    const e2e::Result dir = optrun::run(optrun::scheduleinputs(), {"--version"});
    // Every attempt the same command: --resume goes on when there is a
    // checkpoint, --replace starts afresh when there is none yet.
    const Args again = with(args, {"--resume", "--replace"});
    int status = -1;
    for (int kill = 0; kill < 4 && status == -1; kill++)
      status = waitorkill(start(dir.dir, again),
                          std::chrono::microseconds(delay(draw)));
    if (status == -1)
      status = waitorkill(start(dir.dir, again), std::chrono::minutes(5));
    ASSERT_EQ(status, 0) << e2e::slurp(dir.dir + "/.terminal");
    expectsameoutputs(whole, dir.dir);
  }
}

TEST(ResumeRun, AKilledRunResumedEndsAsOneNeverStopped) {
  killedandresumed(common());
}

TEST(ResumeRun, AKilledRunWithThreadsResumedEndsAsOneNeverStopped) {
  killedandresumed(with(common(), {"--threads=3"}));
}

TEST(ResumeRun, ThePrefixNamesEveryOutputThatItsOwnOptionDoesNot) {
  const e2e::Result made = optrun::run(
      optrun::scheduleinputs(),
      {"--yes", "--seed=5", "--chains=2", "--steps=50", "--final-steps=50",
       "--burnin=5", "--no-progress", "--prefix=a b", "--trace=t.tsv"});
  ASSERT_EQ(made.status, 0) << made.out;
  for (const char* name : {"a b.report", "a b.results.json", "t.tsv", "a b.log",
                           "a b.plots/case1_correlations.svg"})
    EXPECT_TRUE(fs::exists(made.dir + "/" + name)) << name;
  EXPECT_FALSE(fs::exists(made.dir + "/a b.trace.tsv"));
  EXPECT_FALSE(fs::exists(made.dir + "/outfile"));
  // The log: standard output with standard error's lines where the
  // terminal got them.
  std::string log = made.file("a b.log");
  EXPECT_EQ(log.size(), made.out.size() + made.file(".stderr").size());
  const std::string err = made.file(".stderr");
  std::size_t at = 0;
  for (std::size_t line = 0; line < err.size();) {
    const std::size_t end = err.find('\n', line) + 1;
    const std::string text = err.substr(line, end - line);
    at = log.find(text, at);
    ASSERT_NE(at, std::string::npos) << text;
    log.erase(at, text.size());
    line = end;
  }
  EXPECT_EQ(log, made.out);
}

TEST(ResumeRun, AResumeWithAChangedInputIsRefusedAndTouchesNothing) {
  const Args args = {"--yes", "--seed=5", "--chains=2", "--steps=50",
                     "--final-steps=50", "--burnin=5", "--no-progress",
                     "--schedule=trees", "--trees=4", "--prefix=run"};
  const e2e::Result r = optrun::run(optrun::scheduleinputs(), args);
  ASSERT_EQ(r.status, 0) << r.out;
  // Stopped after its last case was recorded, before the end of the run.
  std::string results = r.file("run.results.json");
  const std::string done = "\"complete\": true", notdone = "\"complete\": false";
  ASSERT_NE(results.find(done), std::string::npos);
  const std::string stopped =
      resealed(results.replace(results.find(done), done.size(), notdone));
  optrun::spit(r.dir + "/run.results.json", stopped);
  const std::string report = r.file("run.report");
  const std::string tree = r.file("intree");
  optrun::spit(r.dir + "/intree", tree + "\n");
  const Args resume = with(args, {"--resume"});
  EXPECT_EQ(waitorkill(start(r.dir, resume), std::chrono::minutes(5)), 255);
  EXPECT_NE(r.file(".terminal").find(
                "ERROR: cannot resume from the results file run.results.json:\n"
                "       the intree \"intree\" is not the one the stopped run "
                "read (its checksum differs)\n"),
            std::string::npos)
      << r.file(".terminal");
  EXPECT_EQ(r.file("run.results.json"), stopped);
  EXPECT_EQ(r.file("run.report"), report);
  // With the tree file as it was, the run ends as it would have.
  optrun::spit(r.dir + "/intree", tree);
  EXPECT_EQ(waitorkill(start(r.dir, resume), std::chrono::minutes(5)), 0);
  EXPECT_EQ(r.file("run.results.json"), results.replace(
                results.find(notdone), notdone.size(), done));
  EXPECT_EQ(r.file("run.report"), report);
}

// A results file whose members are of the wrong type is refused with the
// member named, on standard output, and status 255.
TEST(ResumeRun, AResultsFileOfTheWrongShapeIsRefusedNamingTheMember) {
  const struct {
    const char* file;
    const char* why;
  } rows[] = {
      {"{\"program\": 5}", "the member \"program\" should be a string, but it is 5"},
      {"{\"program\": \"ondrel\", \"complete\": 1}",
       "the member \"complete\" should be true or false, but it is 1"},
      {"[1, 2]", "it is not a results file of this program (it holds an array, not an object)"},
      {"{\"cases\": \"x\"}", "the member \"cases\" should be an array, but it is a string"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    e2e::Files files = optrun::scheduleinputs();
    files["r.json"] = row.file;
    const e2e::Result r = optrun::run(
        files, {"--yes", "--seed=5", "--no-progress", "--resume", "--results=r.json"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find(std::string("\nERROR: cannot resume from the results file r.json:\n       ") +
                         row.why + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.file("r.json"), row.file);
  }
}

// ---- What a resume checks -------------------------------------------------

// Six cases: two data sets on three trees, with the test, the table and
// the pictures.
Args sixcases() {
  return {"--yes", "--seed=12345", "--chains=3", "--steps=3000", "--final-steps=6000",
          "--burnin=20", "--test", "--lrt-nodes=4", "--lrt-sweeps=3000", "--no-progress",
          "--terminal=none", "--schedule=datasets-x-trees", "--trees=3", "--datasets=2",
          "--prefix=run", "--table=run.table.tsv"};
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : outputs(dir)) files[name] = e2e::slurp(dir + "/" + name);
  return files;
}

void restore(const std::string& dir, const std::map<std::string, std::string>& files) {
  std::error_code ec;
  fs::remove_all(dir + "/run.plots", ec);
  fs::create_directory(dir + "/run.plots", ec);
  for (const auto& f : files) optrun::spit(dir + "/" + f.first, f.second);
}

// The run started in `dir` and killed once its checkpoint records at least
// `cases` cases done (and before the run is complete).
void killafter(const std::string& dir, const Args& args, long cases) {
  const pid_t pid = start(dir, args);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(8);
  const std::string done = "\"cases_done\": " + std::to_string(cases);
  while (e2e::slurp(dir + "/run.results.json").find(done) == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "case " << cases << " never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(e2e::slurp(dir + "/run.results.json").find("\"complete\": true"), std::string::npos);
}

// The characters' names are a member of the results file that a run writes
// once it has read its data; the names file itself is held by its checksum.
// A run with names, stopped or finished, is gone on from as any other.
TEST(ResumeRun, ARunWithNamesIsGoneOnFrom) {
  e2e::Files files = optrun::scheduleinputs();
  files["names"] = "wing\nspot\nbar\n";
  const Args args = {"--yes", "--seed=5", "--chains=2", "--steps=50", "--burnin=5",
                     "--no-progress", "--names=names", "--schedule=datasets", "--datasets=2",
                     "--prefix=run", "--resume", "--replace"};
  const e2e::Result r = optrun::run(files, args);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(r.file("run.results.json").find("\"wing\""), std::string::npos);
  const auto finished = snapshot(r.dir);
  EXPECT_EQ(waitorkill(start(r.dir, args), std::chrono::minutes(8)), 0)
      << e2e::slurp(r.dir + "/.terminal");
  EXPECT_NE(e2e::slurp(r.dir + "/.terminal").find("is complete: nothing to resume"),
            std::string::npos)
      << e2e::slurp(r.dir + "/.terminal");
  EXPECT_TRUE(snapshot(r.dir) == finished);
}

// A finished run asked again with other inputs or options is refused,
// naming the first difference, and touches nothing; asked again as it was,
// it has nothing to do.
TEST(ResumeRun, AFinishedRunIsNotGoneOnFromWithOtherInputsOrOptions) {
  const Args args = {"--yes", "--seed=5", "--chains=2", "--steps=50", "--final-steps=50",
                     "--burnin=5", "--no-progress", "--schedule=trees", "--trees=4",
                     "--prefix=run", "--table=run.table.tsv", "--resume", "--replace"};
  const e2e::Result r = optrun::run(optrun::scheduleinputs(), args);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto finished = snapshot(r.dir);
  const std::string infile = r.file("infile");
  const struct {
    const char* what;
    std::string infile;
    Args more;
    std::string named;
  } rows[] = {
      {"the data", infile + "\n", {},
       "the infile \"infile\" is not the one the finished run read (its checksum differs)"},
      {"the sweeps", infile, {"--steps=60"},
       "settings.steps is 50 in the results file, but 60 in this run"},
      {"the seed", infile, {"--seed=7"}, "seed is 5 in the results file, but 7 in this run"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    optrun::spit(r.dir + "/infile", row.infile);
    EXPECT_EQ(waitorkill(start(r.dir, with(args, row.more)), std::chrono::minutes(8)), 255);
    const std::string said = e2e::slurp(r.dir + "/.terminal");
    EXPECT_NE(said.find("ERROR: cannot resume from the results file run.results.json:\n       " +
                        row.named + "\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(snapshot(r.dir) == finished);
  }
  optrun::spit(r.dir + "/infile", infile);
  EXPECT_EQ(waitorkill(start(r.dir, args), std::chrono::minutes(8)), 0);
  EXPECT_NE(e2e::slurp(r.dir + "/.terminal").find("is complete: nothing to resume"),
            std::string::npos);
  EXPECT_TRUE(snapshot(r.dir) == finished);
}

// Killed after its third case, a run goes on to the outputs of one never
// stopped, the table and the pictures deleted since included; its results
// file changed by hand in any way is refused and nothing is touched.
void stoppedaftercase3(const Args& args) {
  const e2e::Result whole = optrun::run(optrun::scheduleinputs(), args);
  ASSERT_EQ(whole.status, 0) << whole.out;
  const e2e::Result r = optrun::run(optrun::scheduleinputs(), {"--version"});
  killafter(r.dir, args, 3);
  const auto stopped = snapshot(r.dir);
  const std::string results = stopped.at("run.results.json");
  auto edited = [&results](const std::string& from, const std::string& to) {
    std::string text = results;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string point = results.substr(results.find("\"resume\""));
  const std::string bytes = point.substr(point.find("\"report_bytes\": "), 20);
  const std::string damages[] = {
      edited("\"cases_done\": 3", "\"cases_done\": 2"),
      edited("\"complete\": false", "\"complete\": true"),
      edited(bytes, bytes.substr(0, bytes.size() - 1) + (bytes.back() == '0' ? "1" : "0")),
  };
  const Args again = with(args, {"--resume"});
  for (const std::string& damaged : damages) {
    restore(r.dir, stopped);
    optrun::spit(r.dir + "/run.results.json", damaged);
    EXPECT_EQ(waitorkill(start(r.dir, again), std::chrono::minutes(8)), 255);
    EXPECT_NE(e2e::slurp(r.dir + "/.terminal")
                  .rfind("(its integrity checksum\n       does not match)"),
              std::string::npos);
    auto now = stopped;
    now["run.results.json"] = damaged;
    EXPECT_TRUE(snapshot(r.dir) == now);
  }
  restore(r.dir, stopped);
  for (const char* gone : {"run.plots/case1_correlations.svg", "run.plots/case2_heatmap.svg",
                           "run.plots/case3_test.svg"})
    fs::remove(r.dir + "/" + gone);
  ASSERT_EQ(waitorkill(start(r.dir, again), std::chrono::minutes(5)), 0)
      << e2e::slurp(r.dir + "/.terminal");
  EXPECT_NE(e2e::slurp(r.dir + "/.terminal")
                .find("Note: pictures of the cases 1, 2, 3 are missing"),
            std::string::npos);
  expectsameoutputs(whole, r.dir);
}

TEST(ResumeRun, StoppedAfterCase3ItGoesOnAsOneNeverStopped) { stoppedaftercase3(sixcases()); }

TEST(ResumeRun, StoppedAfterCase3WithThreadsItGoesOnAsOneNeverStopped) {
  stoppedaftercase3(with(sixcases(), {"--threads=2"}));
}

// Stopped while it put its outputs in place -- its results file new, its
// report still the old run's -- a run leaves no record that it is
// complete, and goes on to the outputs of one never stopped.
TEST(ResumeRun, StoppedWhileItsOutputsArePutInPlaceItStartsAfresh) {
  const Args args = with(sixcases(), {"--replace"});
  const e2e::Result whole = optrun::run(optrun::scheduleinputs(), args);
  ASSERT_EQ(whole.status, 0) << whole.out;
  // An earlier run's outputs; then this run killed in its first case, its
  // report as the earlier run left it.
  const e2e::Result r = optrun::run(optrun::scheduleinputs(), with(args, {"--seed=777"}));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string earlier = r.file("run.report");
  killafter(r.dir, args, 0);
  optrun::spit(r.dir + "/run.report", earlier);
  // The batch recipe's command goes on from the checkpoint.
  ASSERT_EQ(waitorkill(start(r.dir, with(args, {"--resume"})), std::chrono::minutes(5)), 0)
      << e2e::slurp(r.dir + "/.terminal");
  expectsameoutputs(whole, r.dir);
}

}  // namespace
