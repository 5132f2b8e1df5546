// The character-set partition file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "ondrel/model/partition.h"
#include "support/stops.h"

namespace {

// Owns the stream f. A test calls feed() first, then read(), and can go on reading f itself to see
// where the reader stopped.
class Partition : public ::testing::Test {
 protected:
  void TearDown() override {
    if (f) fclose(f);
    f = nullptr;
  }
  void feed(const std::string& text) {
    // A test may feed several texts in turn; the stream of the one before is closed here and the
    // last one in TearDown.
    if (f) fclose(f);
    f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
  }
  // Reads chars labels.
  std::vector<long> read(long chars) {
    std::vector<long> w = ondrel::read_partition(f, chars);
    EXPECT_EQ(static_cast<long>(w.size()), chars);
    return w;
  }
  FILE* f = nullptr;
};

struct LabelCase {
  std::string text;  // each ends with a line "#" that must not be read
  std::vector<long> labels;
};

TEST_F(Partition, LabelsMayStandTogetherSpreadOrRunOverLines) {
  const std::vector<long> sets = {0, 0, 1, 1};
  const LabelCase cases[] = {
      {"0011\n#", sets},
      {"0\n0\n1\n1\n#", sets},
      {"0 0 1 1\n#", sets},
      {"\n\n   0 0\n\n 1 1 9 9 extra is ignored\n#", sets},
      {"0\r\n0\r\n\r\n1 1\r\n#", sets},
      {"00\r\r11\r#", sets},
      {e2e::fixture("weights/spread.weights"), {0, 1, 0, 1, 2, 3}},
      {"aA zZ 9\n#", {10, 10, 35, 35, 9}},
  };
  for (const LabelCase& c : cases) {
    feed(c.text);
    // The number of labels wanted is the number expected. In "1 1 9 9 extra" the second 1 is the
    // fourth label, so what follows it on that line is skipped.
    EXPECT_EQ(read(static_cast<long>(c.labels.size())), c.labels) << c.text;
    // The next character being '#' shows that the reader took the line of the last label to its
    // end, CR LF included, and nothing beyond it.
    EXPECT_EQ(getc(f), '#') << c.text;
  }
}

TEST_F(Partition, ASymbolThatIsNoLabelStopsTheRun) {
  const struct {
    const char* text;
    char bad;
  } cases[] = {{"0\t1", '\t'}, {"0 %", '%'}, {"01-1", '-'}, {"0\xe9", '\xe9'}};
  for (const auto& c : cases) {
    feed(c.text);
    EXPECT_TRUE(support::stops<vornix::InputError>(
        [&] { read(4); },
        std::string("\n\nERROR: Bad weight character: ") + c.bad + "\n\n"))
        << c.text;
  }
}

TEST_F(Partition, TooFewSymbolsEndTheRunAtTheEndOfTheFile) {
  // Three labels stand here and four are asked for.
  feed("0 1\n\n1\n");
  EXPECT_TRUE(support::stops<vornix::InputError>(
      [&] { read(4); }, "\n\nERROR: Unexpected end-of-file.\n\n"));
}

}  // namespace
