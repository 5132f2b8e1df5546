// Output files that cannot destroy the input, checked writes, run locks,
// whole-file replacement and the closed standard output.  Each test works in
// a fresh temporary folder; whatever changes process-wide state (signals,
// the file-size limit) or needs a second process runs in a forked child.
#include "vornix/safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "vornix/error.h"

namespace {

using vornix::OutputFile;
using vornix::RunLock;

// An ASSERT returns only from this void helper, so the calling test runs on after a failed put.
// Mode "w" empties an existing file in place, so its hard links stay with it.
void put(const std::string& path, const std::string& content) {
  std::FILE* fp = std::fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr) << path;
  std::fputs(content.c_str(), fp);
  ASSERT_EQ(std::fclose(fp), 0);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Only "." and ".." are dropped, so a hidden temporary or lock file left behind shows up in a
// comparison. The names are sorted because readdir promises no order; a folder that cannot be
// opened gives an empty list.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a forked child and returns its exit status, or 128 + the
// signal that ended it.  The child ends by _exit, so nothing of the parent
// (locks, files, gtest state) is cleaned up twice.
int in_child(const std::function<int()>& body) {
  // Text still buffered here would be copied into the child and written a second time if the body
  // flushes or fills the stream.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 98;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    _exit(status);
  }
  int status = 0;
  // The order matters: after a failed fork pid is -1, and waitpid(-1) would wait for an arbitrary
  // child. No test expects -1, so either failure shows up as a wrong status.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by SIGPIPE, signal 13, comes back as 141, which no body returns.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// A fresh temporary folder as the working directory, for relative names.
class SafeFile : public testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    char tmpl[] = "/tmp/ondrel-safefile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    const std::string rm = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(rm.c_str()), 0);
  }
  std::string abs(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;

 private:
  std::string old_cwd_;
};

// ---------------------------------------------------------------------------

TEST_F(SafeFile, SameFileSeesThroughSpellingsAndLinks) {
  put("x", "data\n");
  put("y", "data\n");  // same content, other file
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(symlink("x", "lx"), 0);
  // A symbolic link target is resolved from the folder that holds the link, so "../x" seen from
  // sub is the same x.
  ASSERT_EQ(symlink("../x", "sub/up"), 0);
  ASSERT_EQ(link("x", "hx"), 0);
  // The target does not exist yet, but opening the link for writing would create it; hence
  // dangling and created-later must count as one file.
  ASSERT_EQ(symlink("created-later", "dangling"), 0);
  struct Case {
    std::string a, b;
    bool same;
  };
  // Missing files are the same when they would be created at the same place: "sub/missing" equals
  // "./sub/../sub/missing" but not "missing". Two names in a folder that is itself missing still
  // differ, and an empty name does not even equal itself.
  const std::vector<Case> cases = {
      {"x", "x", true},
      {"x", "./x", true},
      {"x", abs("x"), true},
      {"x", "sub/../x", true},
      {"x", "lx", true},
      {"x", "sub/up", true},
      {"x", "hx", true},
      {"x", "y", false},
      {"x", "sub", false},
      {"x", "missing", false},
      {"missing", "./missing", true},
      {"missing", abs("missing"), true},
      {"sub/missing", "./sub/../sub/missing", true},
      {"missing", "sub/missing", false},
      {"missing", "other", false},
      {"dangling", "created-later", true},
      {"dangling", "missing", false},
      {"nofolder/a", "nofolder/b", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vornix::same_file(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(vornix::same_file(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST_F(SafeFile, AnOutputThatIsAnInputIsRefusedNamingBoth) {
  put("infile", "5 3\n");
  put("intree", "(A,B);\n");
  const std::vector<vornix::RoleFile> inputs = {{"input file", "infile"},
                                                {"tree file", "intree"}};
  try {
    vornix::refuse_overwrite_of_inputs("./infile", inputs);
    FAIL() << "not refused";
  } catch (const vornix::OptionError& e) {
    EXPECT_STREQ(e.what(),
                 "\nERROR: the output file ./infile is the input file "
                 "infile; choose another name for the output file\n");
  }
  try {
    vornix::refuse_overwrite_of_inputs(abs("intree"), inputs, "report file");
    FAIL() << "not refused";
  } catch (const vornix::OptionError& e) {
    EXPECT_EQ(e.what(), "\nERROR: the report file " + abs("intree") +
                            " is the tree file intree; choose another name "
                            "for the report file\n");
  }
  EXPECT_NO_THROW(vornix::refuse_overwrite_of_inputs("outfile", inputs));
  // Nothing was opened: the inputs are intact.
  EXPECT_EQ(e2e::slurp("infile"), "5 3\n");
}

TEST_F(SafeFile, OutputsThatAreOneFileAreRefused) {
  put("infile", "5 3\n");
  // An empty path stands for a file not in use. The first case has one among the inputs and one
  // among the outputs, and must still be accepted.
  const std::vector<vornix::RoleFile> inputs = {{"input file", "infile"},
                                                {"tree file", ""}};
  struct Case {
    std::vector<vornix::RoleFile> outputs;
    std::string message;  // "" when accepted
  };
  // The second case pairs two outputs spelled differently, outfile and ./outfile; the third puts
  // an output on an input, which gives the same wording as refuse_overwrite_of_inputs.
  const std::vector<Case> cases = {
      {{{"report file", "outfile"}, {"results file", "res.json"},
        {"trace file", ""}},
       ""},
      {{{"report file", "outfile"}, {"results file", "res.json"},
        {"trace file", "./outfile"}},
       "\nERROR: the report file outfile and the trace file ./outfile are "
       "the same file; choose different names\n"},
      {{{"report file", "outfile"}, {"results file", "./infile"}},
       "\nERROR: the results file ./infile is the input file infile; "
       "choose another name for the results file\n"},
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      vornix::refuse_collisions(inputs, c.outputs);
    } catch (const vornix::OptionError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

TEST_F(SafeFile, NoInputOrOutputIsAFileTheRunWritesInAnOutputFolder) {
  ASSERT_EQ(mkdir("pics", 0755), 0);
  put("tree", "(a,b);\n");
  put("pics/kept.txt", "mine\n");
  ASSERT_EQ(symlink("../tree", "pics/x2.svg"), 0);
  const vornix::OutputFolder pics{"plots folder", "pics", [](const std::string& n) {
                                    return n.size() > 4 && n.compare(n.size() - 4, 4, ".svg") == 0;
                                  }};
  struct Case {
    std::vector<vornix::RoleFile> inputs, outputs;
    std::string refused;  // the file named in the refusal ("" when none)
  };
  const std::vector<Case> cases = {
      // A file of its own kind, by its name, existing or not.
      {{{"input tree file", "pics/../pics/a.svg"}}, {}, "pics/../pics/a.svg"},
      {{}, {{"trace file", "./pics/new.svg"}}, "./pics/new.svg"},
      {{}, {{"trace file", abs("pics/new.svg")}}, abs("pics/new.svg")},
      // A link in the folder leads to an input.
      {{{"input tree file", "tree"}}, {}, "tree"},
      // Files of other names are left alone, as is a folder not yet made.
      {{{"input file", "pics/kept.txt"}}, {{"results file", "pics/r.json"}}, ""},
  };
  put("pics/a.svg", "old\n");
  for (const Case& c : cases) {
    std::string message;
    try {
      vornix::refuse_collisions(c.inputs, c.outputs, {pics});
    } catch (const vornix::OptionError& e) {
      message = e.what();
    }
    const std::string named = c.inputs.empty() ? "" : c.inputs[0].second;
    if (c.refused.empty()) {
      EXPECT_EQ(message, "") << named;
    } else {
      EXPECT_NE(message.find(" " + c.refused + " is one of the files the run writes in the "
                             "plots folder pics; choose another name for the plots folder\n"),
                std::string::npos)
          << message;
    }
  }
  // The case of a.svg: an input that is one of the folder's files.
  std::string message;
  try {
    vornix::refuse_collisions({{"input tree file", "pics/a.svg"}}, {}, {pics});
  } catch (const vornix::OptionError& e) {
    message = e.what();
  }
  EXPECT_EQ(message,
            "\nERROR: the input tree file pics/a.svg is one of the files the run writes "
            "in the plots folder pics; choose another name for the plots folder\n");
  // The folder itself is an output like the others.
  EXPECT_THROW(vornix::refuse_collisions({{"input file", "tree"}}, {}, {{"plots folder", "./tree", pics.holds}}),
               vornix::OptionError);
}

TEST_F(SafeFile, AnOutputThatCannotBeWrittenIsFoundBeforeItIsOpened) {
  ASSERT_EQ(mkdir("folder", 0755), 0);
  put("file", "x\n");
  struct Case {
    std::string path;
    std::string message;  // "" when it can be written
  };
  const std::vector<Case> files = {
      {"new", ""},
      {"file", ""},
      {"folder", "\nERROR: cannot write the output file folder: Is a directory\n"},
      {"missing/new",
       "\nERROR: cannot write the output file missing/new: No such file or directory\n"},
      {"file/new", "\nERROR: cannot write the output file file/new: Not a directory\n"},
  };
  for (const Case& c : files) {
    std::string message;
    try {
      vornix::check_output_file(c.path);
    } catch (const vornix::WriteError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.path;
  }
  const std::vector<Case> folders = {
      {"folder", ""},
      {"a/b/c", ""},
      {"file", "\nERROR: cannot make the folder for the plots file: a file of that name is in "
               "the way\n"},
      {"file/x/y", "\nERROR: cannot make the folder for the plots file/x/y: Not a directory\n"},
  };
  for (const Case& c : folders) {
    std::string message;
    try {
      vornix::check_output_folder(c.path, "folder for the plots");
    } catch (const vornix::WriteError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.path;
  }
  EXPECT_FALSE(exists("a"));  // nothing is made
}

// ---------------------------------------------------------------------------

// Ways of writing to an OutputFile, each followed by close().  More than a
// buffer's worth fails in the writing itself (fprintf: in check()); a short
// line fails only in close(), as does fprintf that is never checked.  Where
// the failure is found by ferror() alone, its errno is lost to later calls;
// the reason shown is then the one a second try or the state of the file
// tells.
struct Writer {
  const char* how;
  std::function<void(OutputFile&)> write;
  // True when the error must come out of `write` itself, false when close() is the first call to
  // throw.
  bool fails_before_close;
};
// 200 lines of 101 bytes make 20200 bytes, and with the "%5d " prefix 107 bytes a line make 21400:
// past a stdio buffer of ordinary size and past the 1024-byte limit set further down.
const std::string CHUNK(100, 'z');
const std::vector<Writer> WRITERS = {
    {"write",
     [](OutputFile& f) {
       for (int i = 0; i < 200; i++) f.write(CHUNK + "\n");
     },
     true},
    {"printf",
     [](OutputFile& f) {
       for (int i = 0; i < 200; i++) f.printf("%5d %s\n", i, CHUNK.c_str());
     },
     true},
    {"fprintf and check",
     [](OutputFile& f) {
       for (int i = 0; i < 200; i++)
         std::fprintf(f.get(), "%5d %s\n", i, CHUNK.c_str());
       f.check();
     },
     true},
    {"fprintf without check",
     [](OutputFile& f) {
       for (int i = 0; i < 200; i++)
         std::fprintf(f.get(), "%5d %s\n", i, CHUNK.c_str());
     },
     false},
    {"a short line", [](OutputFile& f) { f.write("Done.\n"); }, false},
};

TEST(OutputFileTest, EveryWayOfWritingToAFullDiskThrows) {
  for (const Writer& w : WRITERS) {
    std::string message;
    // Set between the writing and close(), so after a throw it tells which of the two threw.
    bool closing = false;
    try {
      OutputFile f("/dev/full", OutputFile::Mode::write);
      w.write(f);
      closing = true;
      f.close();
    } catch (const vornix::WriteError& e) {
      message = e.what();
    }
    EXPECT_EQ(closing, !w.fails_before_close) << w.how;
    EXPECT_EQ(message,
              "\nERROR: cannot write the output file /dev/full: No space left "
              "on device\n")
        << w.how;
  }
}

TEST(OutputFileTest, TheDestructorNeitherThrowsNorPrints) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The short line stays in the buffer until f goes out of scope inside the macro, so the failing
  // write happens in the destructor, where an escaping exception would end the process.
  EXPECT_NO_THROW({
    OutputFile f("/dev/full", OutputFile::Mode::write);
    f.write("lost\n");
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SafeFile, OpeningAndAppendingAreReported) {
  try {
    OutputFile f("nofolder/out", OutputFile::Mode::write);
    FAIL() << "opened";
  } catch (const vornix::WriteError& e) {
    EXPECT_STREQ(e.what(),
                 "\nERROR: cannot open the output file nofolder/out: No such "
                 "file or directory\n");
  }
  put("out", "old\n");
  OutputFile f("out", OutputFile::Mode::append);
  f.printf("%s %d\n", "new", 2);
  f.close();
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(e2e::slurp("out"), "old\nnew 2\n");
}

TEST_F(SafeFile, AFileSizeLimitMakesWritesThrowInsteadOfCutting) {
  for (const Writer& w : WRITERS) {
    if (std::string(w.how) == "a short line") continue;  // under the limit
    // Removes the file of the round before, so the size checked below belongs to this writer; in
    // the first round there is nothing to remove and the failure is ignored.
    unlink("big");
    const int status = in_child([&] {
      // By default SIGXFSZ ends a process that writes past its limit; the child must outlive that
      // to get EFBIG and turn it into a WriteError.
      vornix::ignore_write_signals();
      // The hard limit is lowered too, and an unprivileged process cannot raise it again, so this
      // is confined to the child.
      const struct rlimit limit = {1024, 1024};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      try {
        OutputFile f("big", OutputFile::Mode::write);
        w.write(f);
        f.close();
      } catch (const vornix::WriteError& e) {
        // Statuses: 0 the expected message, 2 another message, 1 no exception at all, 3 the limit
        // could not be set.
        return std::string(e.what()) ==
                       "\nERROR: cannot write the output file big: File too "
                       "large\n"
                   ? 0
                   : 2;
      }
      return 1;  // the run would have said "Done."
    });
    EXPECT_EQ(status, 0) << w.how;
    EXPECT_LE(e2e::slurp("big").size(), 1024u) << w.how;
  }
}

// ---------------------------------------------------------------------------

// What a second process gets when it asks for the lock on `name`:
// 0 granted, 1 refused with the message naming the file.
int second_run(const std::string& name) {
  // A grant lasts until the lambda returns: the lock's destructor runs before in_child calls
  // _exit, so the next second_run finds it released. The message is compared with the name as this
  // caller spelled it; 2 means some other message.
  return in_child([&] {
    try {
      RunLock lock(name);
      return 0;
    } catch (const vornix::WriteError& e) {
      return std::string(e.what()) ==
                     "\nERROR: another run is writing the file " + name +
                         "; wait for it to end or choose another name\n"
                 ? 1
                 : 2;
    }
  });
}

TEST_F(SafeFile, ASecondRunIsRefusedUnderEverySpellingUntilTheLockGoes) {
  put("out", "report\n");
  ASSERT_EQ(symlink("out", "link"), 0);
  ASSERT_EQ(link("out", "hard"), 0);
  put("other", "");
  const std::vector<std::string> same = {"out", "./out", abs("out"), "link",
                                         "hard"};
  for (const std::string& first : {std::string("out"), std::string("link")}) {
    {
      RunLock lock(first);
      ASSERT_TRUE(lock.held());
      for (const std::string& name : same)
        EXPECT_EQ(second_run(name), 1) << first << " then " << name;
      EXPECT_EQ(second_run("other"), 0);
    }
    for (const std::string& name : same)
      EXPECT_EQ(second_run(name), 0) << "after " << first << ": " << name;
    // The lock works through a companion file such as out.lock; none may be left once this lock
    // and those of the children are gone.
    EXPECT_EQ(entries("."),
              (std::vector<std::string>{"hard", "link", "other", "out"}));
  }
}

TEST_F(SafeFile, AFileNotYetWrittenIsLockedAndNothingIsLeftBehind) {
  {
    // The file does not exist yet, so the lock cannot rest on the file itself; it must still hold
    // after put creates it.
    RunLock lock("fresh");
    EXPECT_EQ(second_run("./fresh"), 1);
    // The run creates and writes it while holding the lock.
    put("fresh", "report\n");
    EXPECT_EQ(second_run(abs("fresh")), 1);
  }
  EXPECT_EQ(second_run("fresh"), 0);
  EXPECT_EQ(entries("."), std::vector<std::string>{"fresh"});
}

TEST_F(SafeFile, TheLockHoldsWhenTheFileIsReplacedWhole) {
  put("res.json", "{}\n");
  RunLock lock("res.json");
  // The replacement puts a new file under the name, so a lock tied to the old file would no longer
  // stop a second run. It is done twice because the lock must survive more than the first swap.
  vornix::atomic_replace("res.json", "{\"a\": 1}\n");
  EXPECT_EQ(second_run("res.json"), 1);
  vornix::atomic_replace("res.json", "{\"a\": 2}\n");
  EXPECT_EQ(second_run("./res.json"), 1);
  // Ends the lock before the object goes out of scope; the destructor then runs on a lock already
  // released.
  lock.release();
  EXPECT_EQ(second_run("res.json"), 0);

  // Taken through a symbolic link, the lock guards the file it points to.
  ASSERT_EQ(symlink("res.json", "link"), 0);
  RunLock through_link("link");
  vornix::atomic_replace("link", "{\"a\": 3}\n");
  EXPECT_EQ(second_run("res.json"), 1);
}

TEST_F(SafeFile, TheLockFollowsAReplacedFileToItsHardLinks) {
  RunLock lock("res.json");
  // Made after the lock was taken, then replaced whole: a hard link made to
  // the file of the moment is refused under its own name.
  vornix::atomic_replace("res.json", "{}\n", &lock);
  ASSERT_EQ(link("res.json", "first"), 0);
  EXPECT_EQ(second_run("first"), 1);
  vornix::atomic_replace("res.json", "{\"a\": 1}\n", &lock);
  ASSERT_EQ(link("res.json", "second"), 0);
  EXPECT_EQ(second_run("second"), 1);
  EXPECT_EQ(second_run("first"), 0);  // the old file is no output any more
  // A file made by other means is held once the lock is told.
  RunLock report("report");
  put("report", "title\n");
  report.hold_current();
  ASSERT_EQ(link("report", "third"), 0);
  EXPECT_EQ(second_run("third"), 1);
}

TEST_F(SafeFile, AFolderIsLockedUnderEverySpelling) {
  ASSERT_EQ(mkdir("pics", 0755), 0);
  ASSERT_EQ(symlink("pics", "link"), 0);
  {
    RunLock lock("pics");
    for (const std::string& name : std::vector<std::string>{"pics", "pics/", "./pics", abs("pics"), "link"})
      EXPECT_EQ(second_run(name), 1) << name;
  }
  EXPECT_EQ(second_run("pics"), 0);
  // The current folder has a name for its companion too.
  ASSERT_EQ(chdir("pics"), 0);
  {
    RunLock lock(".");
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(second_run(abs("pics")), 1);
  }
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // A folder not made yet is locked by its name, and by what it is once made.
  RunLock later("new");
  EXPECT_EQ(second_run("./new"), 1);
  ASSERT_EQ(mkdir("new", 0755), 0);
  later.hold_current();
  ASSERT_EQ(symlink("new", "other"), 0);
  EXPECT_EQ(second_run("other"), 1);
  EXPECT_EQ(entries("."), (std::vector<std::string>{"link", "new", "new.lock", "other", "pics"}));
}

TEST_F(SafeFile, ACompanionLeftByAKilledRunIsTakenOverButAUserFileKept) {
  struct Case {
    std::string content;
    bool removed;
  };
  for (const Case& c : {Case{"", true}, Case{"my notes\n", false}}) {
    // Plants a companion before the lock is taken: empty, as a killed run leaves it, or with
    // content that belongs to a user.
    put("out.lock", c.content);
    {
      RunLock lock("out");
      EXPECT_EQ(second_run("out"), 1) << c.content;
    }
    EXPECT_EQ(exists("out.lock"), !c.removed) << c.content;
    if (!c.removed) {
      EXPECT_EQ(e2e::slurp("out.lock"), c.content);
    }
  }
}

TEST(RunLockTest, DevicesAreNotLocked) {
  // The constructor returns normally without taking a lock, so a caller learns this from held(),
  // not from an exception.
  RunLock lock("/dev/null");
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(exists("/dev/null.lock"));
}

// ---------------------------------------------------------------------------

TEST_F(SafeFile, ReplacingKeepsTheOldContentUnderAHardLinkedOldName) {
  put("res.json", "old\n");
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so the check below
  // shows that the mode was carried over.
  ASSERT_EQ(chmod("res.json", 0640), 0);
  ASSERT_EQ(link("res.json", "res.old"), 0);
  vornix::atomic_replace("res.json", "new\n");
  EXPECT_EQ(e2e::slurp("res.json"), "new\n");
  // A rewrite in place would show "new" here too, as both names share one file.
  EXPECT_EQ(e2e::slurp("res.old"), "old\n");
  struct stat st;
  ASSERT_EQ(stat("res.json", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries("."), (std::vector<std::string>{"res.json", "res.old"}));
}

TEST_F(SafeFile, ReplacingThroughASymbolicLinkKeepsTheLink) {
  ASSERT_EQ(mkdir("real", 0755), 0);
  put("real/res.json", "old\n");
  ASSERT_EQ(symlink("real/res.json", "res.json"), 0);
  vornix::atomic_replace("res.json", "new\n");
  struct stat st;
  ASSERT_EQ(lstat("res.json", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(e2e::slurp("real/res.json"), "new\n");
  EXPECT_EQ(entries("real"), std::vector<std::string>{"res.json"});
}

TEST_F(SafeFile, AFailedReplacementLeavesTheFileAndNoTemporary) {
  // A folder in the way: the rename fails.
  ASSERT_EQ(mkdir("res.json", 0755), 0);
  put("res.json/inside", "kept\n");
  try {
    vornix::atomic_replace("res.json", "new\n");
    FAIL() << "replaced";
  } catch (const vornix::WriteError& e) {
    EXPECT_STREQ(e.what(),
                 "\nERROR: cannot write the output file res.json: Is a "
                 "directory\n");
  }
  EXPECT_EQ(entries("."), std::vector<std::string>{"res.json"});
  EXPECT_EQ(e2e::slurp("res.json/inside"), "kept\n");

  // A file-size limit: the write fails.
  put("small", "old\n");
  const int status = in_child([] {
    vornix::ignore_write_signals();
    const struct rlimit limit = {1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    try {
      // 4096 bytes pass the limit of 1024, so the write stops partway, before the old file is
      // touched.
      vornix::atomic_replace("small", std::string(4096, 'n'));
    } catch (const vornix::WriteError& e) {
      return std::string(e.what()) ==
                     "\nERROR: cannot write the output file small: File too "
                     "large\n"
                 ? 0
                 : 2;
    }
    return 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(e2e::slurp("small"), "old\n");
  EXPECT_EQ(entries("."), (std::vector<std::string>{"res.json", "small"}));
}

TEST_F(SafeFile, StagedFilesKeepTheOldContentUntilTheyAreCommitted) {
  put("report", "old report\n");
  put("results", "old results\n");
  {
    vornix::StagedFile report("report"), results("results");
    report.write("new report\n");
    results.write("new results\n");
    report.ready();
    results.ready();
    EXPECT_EQ(e2e::slurp("report"), "old report\n");
    report.commit();
    EXPECT_EQ(e2e::slurp("report"), "new report\n");
    // Written on after it is in place.
    vornix::OutputFile out(report.release(), "report");
    out.write("case 1\n");
    out.close();
    // results is dropped before its commit.
  }
  EXPECT_EQ(e2e::slurp("report"), "new report\ncase 1\n");
  EXPECT_EQ(e2e::slurp("results"), "old results\n");
  EXPECT_EQ(entries("."), (std::vector<std::string>{"report", "results"}));

  // A device is written by ready(), so that a full disk is found before
  // anything is committed.
  vornix::StagedFile full("/dev/full");
  full.write("title\n");
  EXPECT_THROW(full.ready(), vornix::WriteError);

  // A file in a folder that takes no new files is written where it is
  // (as another user than root, who may write anywhere).
  ASSERT_EQ(mkdir("ro", 0755), 0);
  put("ro/file", "old\n");
  ASSERT_EQ(chmod("ro/file", 0666), 0);
  ASSERT_EQ(chmod("ro", 0555), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const int status = in_child([] {
    if (getuid() == 0 && setuid(65534) != 0) return 3;
    vornix::StagedFile kept("ro/file");
    kept.write("new\n");
    kept.ready();
    kept.commit();
    return 0;
  });
  ASSERT_EQ(chmod("ro", 0755), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(e2e::slurp("ro/file"), "new\n");
  EXPECT_EQ(entries("ro"), std::vector<std::string>{"file"});
}

// ---------------------------------------------------------------------------

TEST_F(SafeFile, AClosedStandardOutputIsSeenWithoutASignal) {
  enum class Target { open_pipe, closed_pipe, file };
  struct Case {
    Target target;
    int status;  // 10: seen as closed, 11: seen as open
  };
  for (const Case& c : {Case{Target::open_pipe, 11},
                        Case{Target::closed_pipe, 10}, Case{Target::file, 11}}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Nobody, neither this process nor the child, keeps the reading end.
    if (c.target == Target::closed_pipe) close(ends[0]);
    const int status = in_child([&] {
      // Writing to a pipe without a reader raises SIGPIPE, which by default would end the child
      // before stdout_closed() is asked.
      vornix::ignore_write_signals();
      int fd = ends[1];
      if (c.target == Target::file) fd = open("stdout.txt", O_WRONLY | O_CREAT, 0644);
      if (dup2(fd, STDOUT_FILENO) < 0) return 3;
      // Less than a pipe holds, so that an open pipe never blocks.
      for (int i = 0; i < 100; i++) std::printf("%5d %s\n", i, CHUNK.c_str());
      // The printf results are ignored, so this call alone has to report the loss; 10 and 11 stay
      // clear of 3, 98 and 99.
      return vornix::stdout_closed() ? 10 : 11;
    });
    // In the closed case this end was closed before the fork; closing it again could hit a
    // descriptor reused in between.
    if (c.target != Target::closed_pipe) close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(status, c.status) << static_cast<int>(c.target);
  }
}

}  // namespace
