// Helpers for tests of routines that talk on the terminal: standard input
// taken from a string, standard output captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testio {

// Makes `text` the whole of standard input.
inline void set_stdin(const std::string& text) {
  char path[] = "/tmp/ondrel-stdin-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  close(fd);
  ASSERT_NE(std::freopen(path, "r", stdin), nullptr);
  unlink(path);
}

inline void start_capture() {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
}

inline std::string end_capture() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Inside a death test: the program's messages go to standard output, which
// the death test does not look at, so send them to the error stream.
inline void stdout_to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

}  // namespace testio
