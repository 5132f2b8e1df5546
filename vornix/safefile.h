// Output files that cannot destroy the input, writes that are checked, and
// locks that keep two runs from writing the same file (POSIX).
//
// The pieces are independent; a run uses them in this order:
//   ignore_write_signals();                       // once, at start
//   refuse_collisions(inputs, outputs);           // before anything opens
//   RunLock lock(report);                         // before the report opens
//   OutputFile out(report, OutputFile::Mode::write);
//   ... out.printf(...) / fprintf(out.get(), ...); out.check(); ...
//   out.close();                                  // throws if anything failed
// and atomic_replace() for a file written whole at the end (results).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vornix {

// ---------------------------------------------------------------------------
// Which file a name refers to.

// The identity of a path.  An existing file (symbolic links followed) is its
// device and inode.  A file that does not exist yet is the folder it would be
// created in (device and inode) and its last name, so that "x", "./x" and an
// absolute spelling of a missing x are recognised as the one file they will
// become; a dangling symbolic link is the file it would create.
struct FileId {
  enum class State {
    present,  // the file exists: dev and ino are the file's
    missing,  // it does not: dev and ino are its folder's, name its name
    unknown,  // not even its folder can be found or examined
  };
  State state = State::unknown;
  // Fixed widths: the sizes of dev_t and ino_t depend on the large-file
  // setting of each translation unit in a 32-bit build.
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::string name;  // last component, for a missing file
};

FileId identify(const std::string& path);

// True when the two names refer to the same file, existing or to be created.
// A name whose identity is unknown is the same only as itself; an empty
// name is no file.
bool same_file(const std::string& a, const std::string& b);

// A named file with its role in the run, e.g. {"input file", "infile"},
// {"results file", "results.json"}.  Entries with an empty path are absent
// files and are skipped.
using RoleFile = std::pair<std::string, std::string>;  // role, path

// Throws OptionError when `output` is one of the `inputs` under any spelling:
//   "\nERROR: the output file ./infile is the input file infile;
//    choose another name for the output file\n" (on one line).
void refuse_overwrite_of_inputs(const std::string& output,
                                const std::vector<RoleFile>& inputs,
                                const std::string& output_role = "output file");

// Throws OptionError when two of the outputs are the same file:
//   "\nERROR: the report file out and the results file ./out are the same
//    file; choose different names\n" (on one line).
void refuse_shared_outputs(const std::vector<RoleFile>& outputs);

// Both checks: every output against every input, then the outputs against
// each other.
void refuse_collisions(const std::vector<RoleFile>& inputs,
                       const std::vector<RoleFile>& outputs);

// ---------------------------------------------------------------------------
// Signals.

// Sets SIGPIPE and SIGXFSZ to be ignored.  By default a write to a pipe
// whose reader is gone kills the process with SIGPIPE, and a write beyond
// the file-size limit kills it with SIGXFSZ, before the program can say what
// happened.  Ignored, the writes fail with EPIPE and EFBIG instead, which the
// checked writes below turn into a WriteError and output_closed() reports.
// Call once at start, after any crash handler is installed (it would take
// SIGPIPE back).
void ignore_write_signals();

// ---------------------------------------------------------------------------
// Checked output.

// An output file (RAII over FILE*).  Every write is checked; the first
// failure throws WriteError
//   "\nERROR: cannot write the output file NAME: <reason>\n"
// and close() reports what only the final flush or fclose finds (disk full,
// file too large).  The destructor closes without throwing and without
// printing: a run that ends by an error keeps what was written.
class OutputFile {
 public:
  enum class Mode { write, append };

  OutputFile() = default;  // not open
  // Opens `path` (truncated for write); throws WriteError
  //   "\nERROR: cannot open the output file NAME: <reason>\n".
  OutputFile(const std::string& path, Mode mode);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const char* data, std::size_t size);
  void write(const std::string& text) { write(text.data(), text.size()); }
  void printf(const char* fmt, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void flush();  // fflush, checked
  void close();  // flush and fclose, checked; the file is closed either way

  // For code that still writes with fprintf: the stream, and check(), which
  // throws if any write on it has failed so far.
  std::FILE* get() const { return fp_; }
  void check();

  bool is_open() const { return fp_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  [[noreturn]] void fail(int error) const;

  std::FILE* fp_ = nullptr;
  std::string name_;
};

// The WriteError text for the output file `name` and the errno `error`
// (0: the reason is not known).
std::string write_error_text(const std::string& name, int error);

// ---------------------------------------------------------------------------
// One run per output file.

// An advisory lock that a run holds on an output file from before it is
// opened until the run ends.  A second run asking for the same file, under
// any spelling, is refused with WriteError
//   "\nERROR: another run is writing the file NAME; wait for it to end or
//    choose another name\n" (on one line).
//
// The lock is an flock() on a companion file NAME.lock, made in the folder
// of the file the name resolves to (symbolic links followed), and, while the
// output exists as a regular file, an flock() on the output itself.  The
// companion is what makes the lock work for a file that does not exist yet
// and for a file that atomic_replace() swaps for a new one (a lock on the
// old inode would no longer guard the name); the lock on the output itself
// catches a second run that reaches the same file by a hard link.  The
// companion stays empty; it is removed when the lock is released, and one
// left behind by a killed run is taken over and removed by the next.  A
// non-empty file that happens to carry the companion's name is used but
// never removed.  Outputs that are not regular files (devices, pipes) are
// not locked.  flock() rather than fcntl() locks: an fcntl lock would be
// dropped when any other descriptor of the same file closes in this process.
class RunLock {
 public:
  RunLock() = default;  // holds nothing
  explicit RunLock(const std::string& path);
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Releases the lock (removing the companion) before the end of the run.
  void release() noexcept;
  bool held() const { return companion_fd_ >= 0 || file_fd_ >= 0; }
  // The companion's path ("" when none is held).
  const std::string& companion() const { return companion_; }

 private:
  int companion_fd_ = -1;
  int file_fd_ = -1;
  std::string companion_;
};

// ---------------------------------------------------------------------------
// Whole-file replacement.

// Replaces the content of `path` by `content` so that the file holds either
// the old or the new content, never a part: the content goes to a new file
// in the same folder (mkstemp), is flushed to disk (fsync) and renamed over
// `path`.  A symbolic link is kept and its target replaced.  The new file
// takes the old file's permissions, or those a newly created file would
// get.  On any failure the temporary file is removed, `path` is unchanged and
// WriteError (as for OutputFile) is thrown.
void atomic_replace(const std::string& path, const std::string& content);

// ---------------------------------------------------------------------------
// Standard output.

// True when whoever reads `stream` has gone: a pipe or socket whose reading
// end is closed (after ignore_write_signals(), writes to it fail with EPIPE),
// a terminal that hung up, or a descriptor that is no longer open.  Flushes
// the stream first.  A program that finds its standard output closed ends
// as an ordinary end: it flushes and closes its files and exits quietly,
// since nobody is there to read a message.
bool output_closed(std::FILE* stream);
inline bool stdout_closed() { return output_closed(stdout); }

}  // namespace vornix
