// A copy of what the terminal shows, in a file: everything the program
// writes on standard output and standard error, in the order the terminal
// gets it, while the terminal gets exactly what it got without the copy
// (the same bytes, in the same pieces, with the same buffering).
//
// While a TerminalLog lives, `stdout` and `stderr` are streams of its own
// that pass every piece they write to file descriptors 1 and 2 and append
// it to the log; its end flushes them and puts the program's own streams
// back.  Only one may live at a time.
#pragma once

#include <cstdio>
#include <string>

namespace vornix {

class TerminalLog {
 public:
  // Opens the log `path`: created empty, or with `append` continued after
  // what it holds.  Throws vornix::WriteError when it cannot be opened.
  explicit TerminalLog(const std::string& path, bool append = false);
  ~TerminalLog();
  TerminalLog(const TerminalLog&) = delete;
  TerminalLog& operator=(const TerminalLog&) = delete;

  // Text that will reach the terminal after the log has ended (the message
  // of the error that ends the run), put into the log only, after what the
  // streams hold so far.
  void record(const std::string& text);
  // The length of the log with everything written so far.
  long long bytes();
  const std::string& name() const { return name_; }

  // One of the two copying streams; public for the stream functions.
  struct Tee {
    int fd;          // the terminal's descriptor
    std::FILE* log;  // the log (unbuffered)
    bool broken;     // a write to the terminal has failed
  };

 private:
  std::string name_;
  std::FILE* log_ = nullptr;
  Tee out_tee_{1, nullptr, false}, err_tee_{2, nullptr, false};
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::FILE* saved_out_ = nullptr;
  std::FILE* saved_err_ = nullptr;
};

}  // namespace vornix
