// The copy of the terminal: the log holds standard output and standard
// error in the order the terminal got them, the terminal gets what it got
// without the log, a continued log keeps what it held, and the message of
// an error told after the log has ended is in it too.  Each case runs in a
// child process whose descriptors 1 and 2 are files.
#include "vornix/terminal_log.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "support/e2e.h"
#include "vornix/error.h"
#include "vornix/safefile.h"

namespace {

struct Outcome {
  std::string out, err, log;
};

// Runs `body` in a child with standard output and standard error on files
// of a fresh folder, and the log named "log" there (holding `before`).
Outcome inchild(const std::function<void(const std::string& log)>& body,
                const std::string& before = "") {
  char tmpl[] = "/tmp/ondrel-log-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  const std::string dir = tmpl;
  if (!before.empty()) {
    std::FILE* f = std::fopen((dir + "/log").c_str(), "w");
    std::fputs(before.c_str(), f);
    std::fclose(f);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    body(dir + "/log");
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o{e2e::slurp(dir + "/out"), e2e::slurp(dir + "/err"),
            e2e::slurp(dir + "/log")};
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return o;
}

TEST(TerminalLog, HoldsBothStreamsInTheOrderTheTerminalGotThem) {
  const Outcome o = inchild([](const std::string& path) {
    vornix::TerminalLog log(path);
    std::printf("one\n");
    std::fflush(stdout);
    std::fprintf(stderr, "two\n");
    std::printf("three ");
    std::printf("%d\n", 3);
    std::fflush(stdout);
    std::fputs("four\n", stderr);
    std::printf("five\n");  // reaches the terminal with the log's end
  });
  EXPECT_EQ(o.out, "one\nthree 3\nfive\n");
  EXPECT_EQ(o.err, "two\nfour\n");
  EXPECT_EQ(o.log, "one\ntwo\nthree 3\nfour\nfive\n");
}

TEST(TerminalLog, StandardOutputKeepsItsBufferingAfterTheLogEnds) {
  // Unflushed output goes out after stderr's, with the log and without.
  const Outcome o = inchild([](const std::string& path) {
    {
      vornix::TerminalLog log(path);
      std::printf("held\n");
      std::fprintf(stderr, "at once\n");
      EXPECT_EQ(log.bytes(), 13);  // flushes both: "at once\nheld\n"
    }
    std::printf("after\n");
  });
  EXPECT_EQ(o.log, "at once\nheld\n");
  EXPECT_EQ(o.out, "held\nafter\n");
}

TEST(TerminalLog, AContinuedLogKeepsWhatItHeldAndRecordsTheLastWord) {
  const Outcome o = inchild(
      [](const std::string& path) {
        vornix::TerminalLog log(path, true);
        std::printf("resumed\n");
        log.record("ERROR: the end\n");
      },
      "earlier\n");
  EXPECT_EQ(o.log, "earlier\nresumed\nERROR: the end\n");
  EXPECT_EQ(o.out, "resumed\n");
}

// The terminal gets the control sequences and the line rewritten in place;
// the log holds text: each state of the rewritten line on a line of its
// own, and no sequence, even one split between two writes.
TEST(TerminalLog, HoldsTextWithoutTheTerminalsControls) {
  const std::string progress =
      "\r0 of 2 cases done, 0 s so far\033[K\r\033[Kcase 1\n"
      "\r1 of 2 cases done, 1 s so far\033[K\r2 of 2 cases done, 2 s in all\033[K\n";
  const Outcome o = inchild([&](const std::string& path) {
    vornix::TerminalLog log(path);
    std::fputs("\033[2J\033[Hmenu\n", stdout);
    std::fflush(stdout);
    std::fputs(progress.c_str(), stdout);
    std::fflush(stdout);
    std::fputs("split \033[", stdout);
    std::fflush(stdout);
    std::fputs("Kend\n", stdout);
  });
  EXPECT_EQ(o.out, "\033[2J\033[Hmenu\n" + progress + "split \033[Kend\n");
  EXPECT_EQ(o.log,
            "menu\n0 of 2 cases done, 0 s so far\ncase 1\n1 of 2 cases done, 1 s so far\n"
            "2 of 2 cases done, 2 s in all\nsplit end\n");
}

TEST(TerminalLog, ALogThatCannotBeOpenedIsAWriteError) {
  EXPECT_THROW(vornix::TerminalLog("/nonexistent-folder/log"), vornix::Error);
}

}  // namespace

namespace {

TEST(TerminalLog, AHeldCopyReachesTheFileItIsGivenAndNothingElse) {
  const Outcome kept = inchild(
      [](const std::string& path) {
        vornix::TerminalLog log(vornix::TerminalLog::Held{}, path);
        std::printf("menu\n");
        std::fprintf(stderr, "note\n");
        EXPECT_FALSE(log.attached());
        EXPECT_EQ(log.bytes(), 10);
        log.record("ERROR: not started\n");  // a run that ends here
      },
      "old log\n");
  EXPECT_EQ(kept.log, "old log\n");
  EXPECT_EQ(kept.out, "menu\n");
  EXPECT_EQ(kept.err, "note\n");

  const Outcome given = inchild([](const std::string& path) {
    vornix::TerminalLog log(vornix::TerminalLog::Held{}, path);
    std::printf("menu\n");
    std::fflush(stdout);
    log.attach(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    EXPECT_TRUE(log.attached());
    std::printf("case 1\n");
  });
  EXPECT_EQ(given.log, "menu\ncase 1\n");
  EXPECT_EQ(given.out, "menu\ncase 1\n");
}

TEST(TerminalLog, AWriteTheLogCouldNotTakeIsTold) {
  for (const char* file : {"/dev/full", ""}) {
    const Outcome o = inchild([file](const std::string& path) {
      // "": the log's own file over a file-size limit of 1024 bytes.
      const std::string name = *file != '\0' ? std::string(file) : path;
      vornix::TerminalLog log(name);
      vornix::ignore_write_signals();
      if (*file == '\0') {
        const struct rlimit limit = {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      EXPECT_NO_THROW(log.check());
      const std::string line(99, 'x');
      for (int i = 0; i < 20; i++) std::printf("%s\n", line.c_str());
      std::string message;
      try {
        log.check();
      } catch (const vornix::WriteError& e) {
        message = e.what();
      }
      EXPECT_EQ(message, "\nERROR: cannot write the output file " + name + ": " +
                             (*file != '\0' ? "No space left on device" : "File too large") +
                             "\n");
    });
    // (The limit holds for the terminal's file here too.)
    if (*file != '\0') {
      EXPECT_EQ(o.out.size(), 2000u);
    }
    EXPECT_LE(o.log.size(), 1024u) << file;
  }
}

}  // namespace
