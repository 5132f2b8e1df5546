// The README's worked example: its command, run on the bundled data with
// the names and sets it writes, prints on standard error exactly the block
// the README shows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/options_run.h"

namespace {

const std::string kExamples = ONDREL_EXAMPLES;

// The text between the first quotes after `from` in `text`, with its "\n"
// read as line ends.
std::string quoted_after(const std::string& text, const std::string& from) {
  const std::size_t at = text.find(from);
  const std::size_t a = text.find('\'', at);
  const std::size_t b = text.find('\'', a + 1);
  std::string q = text.substr(a + 1, b - a - 1), out;
  for (std::size_t k = 0; k < q.size(); k++)
    if (q[k] == '\\' && k + 1 < q.size() && q[k + 1] == 'n') {
      out += '\n';
      k++;
    } else {
      out += q[k];
    }
  return out;
}

TEST(Readme, TheWorkedExampleShowsWhatTheProgramPrints) {
  const std::string readme = e2e::slurp(kExamples + "/../README.md");
  const std::size_t section = readme.find("## A worked question");
  ASSERT_NE(section, std::string::npos);
  const std::string worked = readme.substr(section);
  // The command: the words after the program's name, over its lines.
  const std::size_t cmd = worked.find("../../build/ondrel ");
  ASSERT_NE(cmd, std::string::npos);
  std::string line = worked.substr(cmd, worked.find("\n```", cmd) - cmd);
  std::istringstream words(line);
  optrun::Args args;
  for (std::string w; words >> w;)
    if (w != "\\" && w != "../../build/ondrel") args.push_back(w);
  // The sets: "echo 001 > weights".
  const std::size_t echo = worked.find("echo ");
  ASSERT_NE(echo, std::string::npos);
  const std::string sets = worked.substr(echo + 5, worked.find(' ', echo + 5) - echo - 5);
  // The block under "Standard error shows the summary".
  const std::size_t shows = worked.find("Standard error shows the summary");
  const std::size_t b0 = worked.find("```\n", shows) + 4;
  const std::string block = worked.substr(b0, worked.find("```\n", b0) - b0);

  const e2e::Result r = optrun::run(
      {{"infile", e2e::slurp(kExamples + "/sunfish/infile")},
       {"intree", e2e::slurp(kExamples + "/sunfish/intree")},
       {"names.txt", quoted_after(worked, "printf ")},
       {"weights", sets + "\n"}},
      args);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.file(".stderr"), block);
}

}  // namespace
