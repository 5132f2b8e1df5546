// Fatal conditions as exceptions.  Whatever finds a fatal condition throws
// one of these with the exact text the user is to see; only the program's
// `main` catches them, prints the text on standard output, flushes the
// report and ends with the error's status.  Readers, the engine and the
// outputs never end the process themselves.
#pragma once

#include <stdexcept>
#include <string>

namespace vornix {

// A fatal condition: `text()` is the text to print as it stands, every byte
// of it (a bad symbol quoted from a file may be a NUL byte, where `what()`
// would stop); it is empty when the text was already printed.  `status()` is
// the exit status.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, int status = 255)
      : std::runtime_error(text), text_(text), status_(status) {}
  const std::string& text() const { return text_; }
  int status() const { return status_; }

 private:
  std::string text_;
  int status_;
};

// Bad content in an input file (data, tree, partition).
class InputError : public Error {
 public:
  using Error::Error;
};

// An invalid command-line option or value.
class OptionError : public Error {
 public:
  using Error::Error;
};

// The dialogue with the user cannot go on (end of input, too many tries).
class DialogueError : public Error {
 public:
  using Error::Error;
};

// An output file could not be written.
class WriteError : public Error {
 public:
  using Error::Error;
};

// Not an error: the run ends early with `status` after printing what was
// asked for (--help, --version).
struct EarlyExit {
  int status = 0;
};

// printf-style formatting into a string, for error texts that must keep
// the program's exact digits.
std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace vornix
