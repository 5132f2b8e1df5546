// A copy of what the terminal shows, in a file: everything the program
// writes on standard output and standard error, in the order the terminal
// gets it, while the terminal gets exactly what it got without the copy
// (the same bytes, in the same pieces, with the same buffering).  The copy
// holds text only: no control sequences, and a line rewritten in place
// (the progress line) as one line a time it was written.
//
// While a TerminalLog lives, `stdout` and `stderr` are streams of its own
// that pass every piece they write to file descriptors 1 and 2 and append
// it to the log; its end flushes them and puts the program's own streams
// back.  Only one may live at a time.
//
// The copy may begin before its file is open: it is held in memory until
// attach() gives it the file, so that a run can keep its old log as it was
// until the run has started for sure.  Every write to the file is checked;
// one that fails (a full disk, the file-size limit) is told by check().
#pragma once

#include <cstdio>
#include <string>

namespace vornix {

class TerminalLog {
 public:
  // Opens the log `path` and attaches it: created empty, or with `append`
  // continued after what it holds.  Throws vornix::WriteError when it
  // cannot be opened.
  explicit TerminalLog(const std::string& path, bool append = false);
  // Begins the copy, held in memory until attach(); `name` is the log's
  // file, for messages.
  struct Held {};
  TerminalLog(Held, std::string name);
  ~TerminalLog();
  TerminalLog(const TerminalLog&) = delete;
  TerminalLog& operator=(const TerminalLog&) = delete;

  // The file of the log, open on `fd` (taken over, at the place to go on
  // writing): what was held so far is written to it, and every piece from
  // now on.
  void attach(int fd);
  bool attached() const { return sink_.fd >= 0; }

  // Text that will reach the terminal after the log has ended (the message
  // of the error that ends the run), put into the log only, after what the
  // streams hold so far.
  void record(const std::string& text);
  // The length of the log with everything written so far.
  long long bytes();
  // Throws vornix::WriteError when a write to the log has failed, since the
  // log would otherwise be cut without a word.
  void check();
  const std::string& name() const { return name_; }

  // Where the copy goes: the file once attached, memory before; and the
  // first failure of a write to the file (an errno; 0: none).
  struct Sink {
    int fd = -1;
    std::string held;
    int error = 0;
    int escape = 0;     // inside a control sequence: 1 after ESC, 2 after ESC [
    char last = '\n';   // the last character put
    void put(const char* data, std::size_t size);
    std::string plain(const char* data, std::size_t size);
  };
  // One of the two copying streams; public for the stream functions.
  struct Tee {
    int fd;       // the terminal's descriptor
    Sink* log;
    bool broken;  // a write to the terminal has failed
  };

 private:
  void begin();

  std::string name_;
  Sink sink_;
  Tee out_tee_{1, nullptr, false}, err_tee_{2, nullptr, false};
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  std::FILE* saved_out_ = nullptr;
  std::FILE* saved_err_ = nullptr;
};

}  // namespace vornix
