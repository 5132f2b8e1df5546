// Opening the fixed-name files: the overwrite dialogue, the can't-find
// dialogue and the new-name prompt, run through the program.  Each dialogue
// ends before the cases start, so the whole terminal output is known.
#include "vornix/files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"
#include "ondrel/app/screens.h"
#include "support/stops.h"

namespace {

using namespace screens;

TEST(CommandName, DirectoriesAreDropped) {
  EXPECT_STREQ(get_command_name("/usr/local/bin/ondrel"), "ondrel");
  EXPECT_STREQ(get_command_name("./ondrel"), "ondrel");
  EXPECT_STREQ(get_command_name("ondrel"), "ondrel");
}

// Little content is enough: the runs below end at a file dialogue or at the menu.
const std::string DATA = "5 3\n";
const std::string TREE = "(A,B);\n";

// Kept apart from RAFQ because the question is printed once for a file, while the RAFQ line comes
// again after each unusable answer.
std::string overwrite_question(const std::string& name) {
  return "\nondrel: the file \"" + name +
         "\" that you wanted to\n"
         "     use as output file already exists.\n"
         "     Do you want to Replace it, Append to it,\n"
         "     write to a new File, or Quit?\n";
}
const std::string RAFQ = "     (please type R, A, F, or Q) \n";
const std::string NEW_NAME = "Please enter a new file name> ";

// What follows a successful opening of the three files: a line end from
// the menu, then its first round; here the input ends there.
const std::string MENU_THEN_EOF = "\n" + round(Menu()) + EOF_MESSAGE;

TEST(OverwriteDialogue, ReplaceEmptiesTheFile) {
  // Case, leading blanks and the rest of the word make no difference; the first letter decides.
  for (const char* answer : {"r\n", "R\n", "  replace\n"}) {
    e2e::Result r = e2e::run(
        {{"infile", DATA}, {"intree", TREE}, {"outfile", "old report\n"}},
        answer);
    EXPECT_EQ(r.out, CLEAR + overwrite_question("outfile") + RAFQ +
                         MENU_THEN_EOF)
        << answer;
    EXPECT_EQ(r.outfile, TITLE) << answer;
    // The status comes from the input ending at the menu, not from the replacing, which succeeded.
    EXPECT_EQ(r.status, 255);
  }
}

TEST(OverwriteDialogue, AppendKeepsTheOldContent) {
  e2e::Result r = e2e::run(
      {{"infile", DATA}, {"intree", TREE}, {"outfile", "old report\n"}},
      "a\n");
  EXPECT_EQ(r.out,
            CLEAR + overwrite_question("outfile") + RAFQ + MENU_THEN_EOF);
  EXPECT_EQ(r.outfile, "old report\n" + TITLE);
}

// The name "other" exists too, so the question is asked again for it. The second "f" leads to an
// empty reply, which repeats only the name prompt, and "fresh" is new and opens without a
// question. Both existing files must keep their content.
TEST(OverwriteDialogue, NewFileIsCheckedInTurn) {
  e2e::Result r = e2e::run({{"infile", DATA},
                            {"intree", TREE},
                            {"outfile", "old report\n"},
                            {"other", "other report\n"}},
                           "F\nother\nf\n\nfresh\n");
  EXPECT_EQ(r.out, CLEAR + overwrite_question("outfile") + RAFQ + NEW_NAME +
                       overwrite_question("other") + RAFQ + NEW_NAME +
                       NEW_NAME + MENU_THEN_EOF);
  EXPECT_EQ(r.outfile, "old report\n");
  EXPECT_EQ(r.file("other"), "other report\n");
  EXPECT_EQ(r.file("fresh"), TITLE);
}

TEST(OverwriteDialogue, QuitEndsTheRunBeforeTheMenu) {
  e2e::Result r = e2e::run(
      {{"infile", DATA}, {"intree", TREE}, {"outfile", "old report\n"}},
      "q\n");
  // Neither a menu nor an end-of-input message may follow, which tells quitting from running out
  // of answers; the status is 255 in both cases.
  EXPECT_EQ(r.out, CLEAR + overwrite_question("outfile") + RAFQ);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.outfile, "old report\n");
}

// The ten unusable answers are an empty line, a blank one, "x", "yes", five empty lines and "no".
// The R after them would be valid but is never used, so the old report stays.
TEST(OverwriteDialogue, TenthUnusableAnswerEndsTheRun) {
  e2e::Result r = e2e::run(
      {{"infile", DATA}, {"intree", TREE}, {"outfile", "old report\n"}},
      "\n \nx\nyes\n\n\n\n\n\nno\nR\n");
  EXPECT_EQ(r.out, CLEAR + overwrite_question("outfile") + repeat(RAFQ, 10) +
                       attempts(10));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.outfile, "old report\n");
}

TEST(OverwriteDialogue, EndOfInput) {
  e2e::Result r = e2e::run(
      {{"infile", DATA}, {"intree", TREE}, {"outfile", "old report\n"}}, "");
  EXPECT_EQ(r.out,
            CLEAR + overwrite_question("outfile") + RAFQ + EOF_MESSAGE);
  EXPECT_EQ(r.status, 255);
}

std::string cant_find(const std::string& desc, const std::string& name) {
  return "ondrel: can't find " + desc + " \"" + name + "\"\n";
}

// Each file has its own dialogue. "nothere" is reported under the name typed, "mydata" then opens,
// and the search for the tree file starts with its default name. No outfile exists, so no
// overwrite question comes before the menu.
TEST(CantFindDialogue, AsksForAnotherName) {
  // An empty reply asks again; a name typed with CR LF loses both.
  e2e::Result r = e2e::run({{"mydata", DATA}, {"mytree", TREE}},
                           "\nnothere\nmydata\r\nmytree\n");
  EXPECT_EQ(r.out, CLEAR + cant_find("input file", "infile") + NEW_NAME +
                       NEW_NAME + cant_find("input file", "nothere") +
                       NEW_NAME + cant_find("input tree file", "intree") +
                       NEW_NAME + MENU_THEN_EOF);
  EXPECT_EQ(r.status, 255);
}

// Every prompt gets a usable name at once, so the limit of ten replies to one prompt is not what
// ends this run; the limit of twenty opens is.
TEST(CantFindDialogue, TwentyFailedOpensEndTheRun) {
  std::string input, expected = CLEAR + cant_find("input file", "infile");
  for (int i = 1; i <= 20; i++) {
    std::string name = "missing" + std::to_string(i);
    input += name + "\n";
    expected += NEW_NAME;
    // The twentieth name gets no can't-find line: the message about the attempts comes in its
    // place. The "intree" sent after it does exist, and would open if the dialogue went on.
    if (i < 20) expected += cant_find("input file", name);
  }
  e2e::Result r = e2e::run({{"intree", TREE}}, input + "intree\n");
  EXPECT_EQ(r.out, expected + attempts(20));
  EXPECT_EQ(r.status, 255);
}

// Nine empty replies and then a name: the tenth reply ends the run even though it is not empty. No
// second can't-find line appears, so the name was not tried.
TEST(CantFindDialogue, TenthNameReplyEndsTheRun) {
  e2e::Result r = e2e::run({{"intree", TREE}}, repeat("\n", 9) + "infile\n");
  EXPECT_EQ(r.out, CLEAR + cant_find("input file", "infile") +
                       repeat(NEW_NAME, 10) + attempts(10));
  EXPECT_EQ(r.status, 255);
}

TEST(CantFindDialogue, EndOfInputAtTheNamePrompt) {
  e2e::Result r = e2e::run({{"intree", TREE}}, "");
  EXPECT_EQ(r.out, CLEAR + cant_find("input file", "infile") + NEW_NAME +
                       EOF_MESSAGE);
  EXPECT_EQ(r.status, 255);
}

// With the test on, the partition file is opened right after the seed.
TEST(CantFindDialogue, WeightsFileAfterTheSeed) {
  // The menu as it is expected after T has switched the test on. Y then accepts it and 13 answers
  // the seed prompt, so the input ends at the prompt for the weights file.
  Menu test;
  test.testing = "Yes";
  test.fsteps = 1000000;
  e2e::Result r = e2e::run({{"infile", DATA}, {"intree", TREE}},
                           "T\nY\n13\n");
  EXPECT_EQ(r.out, start() + round(test) + SEED_PROMPT +
                       cant_find("weights file", "weights") + NEW_NAME +
                       EOF_MESSAGE);
  EXPECT_EQ(r.status, 255);
}

// In process: a mode openfile does not know is a fault of its caller, and
// ends the run before anything is opened.
TEST(Openfile, UnknownModeEndsTheRun) {
  // Starting from null, the check at the end shows that the call left the pointer alone. The path
  // does not exist either, so a can't-find dialogue would show that the mode was checked too late.
  FILE* fp = nullptr;
  EXPECT_TRUE(support::stops<vornix::Error>(
      [&] {
        openfile(&fp, "/nonexistent/nothere", "input file", "x", "ondrel",
                 nullptr);
      },
      "Internal error in openfile(). Unknown mode \"x\"\n"));
  EXPECT_EQ(fp, nullptr);
}

}  // namespace
