// The chain trace byte for byte: its header from the first row, numbers that
// read back exactly (NaN, Inf, -Inf spelt out), the header alone for a run of
// no chains, and an error naming the file when it cannot be written.
#include "ondrel/out/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "vornix/error.h"

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    char tmpl[] = "/tmp/ondrel-trace-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Trace, RowsByteForByte) {
  Scratch s;
  const std::string file = s.path + "/t.tsv";
  const double inf = std::numeric_limits<double>::infinity();
  ondrel::chaintrace t(file);
  EXPECT_EQ(slurp(file), "");  // created at once
  // Only the lower triangle is written: the upper one is ignored.
  t.row({50, 1, 1, 1, 2, {0.1, 99.0, -0.0, 1.0}, 0.31428571428571428, 1e-300});
  EXPECT_EQ(slurp(file),
            "state\tcase\tpass\tchain\tcov_1_1\tcov_2_1\tcov_2_2\trate\tnorm\n"
            "50\t1\t1\t1\t0.10000000000000001\t-0\t1\t0.31428571428571428\t1e-300\n");
  t.row({9000000000LL, 12, 2, 3, 2,
         {std::numeric_limits<double>::quiet_NaN(), 0.0, inf, -inf}, 1.0, 2.5});
  t.finish();
  EXPECT_EQ(slurp(file),
            "state\tcase\tpass\tchain\tcov_1_1\tcov_2_1\tcov_2_2\trate\tnorm\n"
            "50\t1\t1\t1\t0.10000000000000001\t-0\t1\t0.31428571428571428\t1e-300\n"
            "9000000000\t12\t2\t3\tNaN\tInf\t-Inf\t1\t2.5\n");
}

TEST(Trace, NoRowsStillAHeader) {
  Scratch s;
  const std::string file = s.path + "/t.tsv";
  ondrel::chaintrace t(file);
  t.finish();
  EXPECT_EQ(slurp(file), "state\tcase\tpass\tchain\trate\tnorm\n");
}

TEST(Trace, ErrorsNameTheFile) {
  Scratch s;
  const std::string missing = s.path + "/missing/t.tsv";
  try {
    ondrel::chaintrace t(missing);
    ADD_FAILURE() << "no error";
  } catch (const vornix::WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "\nERROR: cannot open the output file " + missing +
                                         ": " + std::strerror(ENOENT) + "\n");
  }
  // A full device: the row is flushed at once, so its failure shows at once.
  ondrel::chaintrace full("/dev/full");
  try {
    full.row({10, 1, 1, 1, 1, {1.0}, 1.0, 0.5});
    ADD_FAILURE() << "no error";
  } catch (const vornix::WriteError& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("\nERROR: cannot write the output file /dev/full: ") +
                  std::strerror(ENOSPC) + "\n");
  }
}

}  // namespace
