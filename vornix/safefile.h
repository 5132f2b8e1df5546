// Output files that cannot destroy the input, writes that are checked, and
// locks that keep two runs from writing the same file (POSIX).
//
// The pieces are independent; a run uses them in this order:
//   ignore_write_signals();                       // once, at start
//   refuse_collisions(inputs, outputs, folders);  // before anything opens
//   check_output_file(report); ...                // each can be written
//   RunLock lock(report);                         // before the report opens
//   StagedFile staged(report); staged.write(title); staged.ready();
//   ... the other outputs staged and ready ...
//   lock.hold(staged.fd()); staged.commit();      // all in place at once
//   OutputFile out(staged.release(), report);
//   ... out.printf(...) / fprintf(out.get(), ...); out.check(); ...
//   out.close();                                  // throws if anything failed
// and atomic_replace() for a file written whole each time (results).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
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

// A folder a run writes files into, and which names in it are the run's
// files (e.g. its pictures); the rest of the folder is left alone.
struct OutputFolder {
  std::string role;  // "plots folder"
  std::string path;  // "" when there is none
  std::function<bool(const std::string& name)> holds;
};

// The checks above with output folders too: a folder is an output like the
// files (it may be no input and no other output), and no input or other
// output may be one of the files the run writes in it, under any name:
//   "\nERROR: the input tree file p.plots/case1_test.svg is one of the files
//    the run writes in the plots folder p.plots; choose another name for
//    the plots folder\n" (on one line).
// The folder's existing files count by what they are (a symbolic link there
// is the file it points to), the files still to be made by their names.
void refuse_collisions(const std::vector<RoleFile>& inputs,
                       const std::vector<RoleFile>& outputs,
                       const std::vector<OutputFolder>& folders);

// Throws WriteError (as OutputFile's open does) when the run could not
// write the output file `path`: it names a folder, it exists and may not be
// written, or it does not exist and its folder is missing or takes no new
// files.  Made before anything is written, so that such a file does not end
// a run that has already replaced other outputs.
void check_output_file(const std::string& path);

// Throws WriteError
//   "\nERROR: cannot make the WHAT PATH: <reason>\n"
// when the output folder `path` could not be made or written in: a file
// that is not a folder is in the way, or the nearest existing folder on the
// way to it may not be written.
void check_output_folder(const std::string& path, const std::string& what);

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
  // Writes on the open descriptor `fd` (taken over) of the file `name`,
  // from where it stands (e.g. a StagedFile's, once it is in place).
  OutputFile(int fd, const std::string& name);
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

// An advisory lock that a run holds on an output from before it is opened
// until the run ends.  A second run asking for the same output, under any
// spelling, is refused with WriteError
//   "\nERROR: another run is writing the file NAME; wait for it to end or
//    choose another name\n" (on one line).
//
// The lock is an flock() on a companion file NAME.lock, made in the folder
// of the file the name resolves to (symbolic links followed), and, while the
// output exists as a regular file or a folder, an flock() on the output
// itself.  The companion is what makes the lock work for a file that does
// not exist yet and for a file that atomic_replace() swaps for a new one (a
// lock on the old inode would no longer guard the name); the lock on the
// output itself catches a second run that reaches the same file by a hard
// link, or the same folder by another path, so it follows the output to
// every new file put in its place (hold()) and to a file or folder made
// after the lock was taken (hold_current()).  The companion stays empty; it
// is removed when the lock is released, and one left behind by a killed run
// is taken over and removed by the next.  A non-empty file that happens to
// carry the companion's name is used but never removed.  Outputs that are
// neither regular files nor folders (devices, pipes) are not locked.
// flock() rather than fcntl() locks: an fcntl lock would be dropped when
// any other descriptor of the same file closes in this process.
class RunLock {
 public:
  RunLock() = default;  // holds nothing
  explicit RunLock(const std::string& path);
  ~RunLock();
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // The output is now the file open on `fd` (one about to be renamed into
  // its place): that file is locked instead of the one before.  Throws the
  // refusal when another run holds it already.
  void hold(int fd);
  // The output has been made (or replaced) under its name since the lock
  // was taken: the file or folder now there is locked.
  void hold_current();

  // Releases the lock (removing the companion) before the end of the run.
  void release() noexcept;
  bool held() const { return companion_fd_ >= 0 || file_fd_ >= 0; }
  // The companion's path ("" when none is held).
  const std::string& companion() const { return companion_; }

 private:
  void lockfile(int fd);

  int companion_fd_ = -1;
  int file_fd_ = -1;
  std::string companion_;
  std::string path_, refusal_;
};

// ---------------------------------------------------------------------------
// Whole-file replacement.

// A file written anew beside the old one and put in its place in one step,
// so that the name holds either the old or the new content, never a part.
// The new content goes to a new file in the same folder (mkstemp) that
// takes the old file's permissions, or those a newly created file would
// get; ready() puts it on disk (fsync) and commit() renames it over the
// old.  A symbolic link is kept and its target replaced.  A device or pipe
// cannot be replaced, only written: it is opened and written by ready().
// So is an existing file in a folder that takes no new files, which is
// then emptied and written in place.  Until commit() the old file is as it
// was (except one written in place); a StagedFile destroyed before commit()
// removes its new file.  Every failure throws WriteError (as for
// OutputFile) naming `path`.
class StagedFile {
 public:
  explicit StagedFile(const std::string& path);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void write(const std::string& text);
  void ready();
  void commit();
  // The open descriptor, at the end of what was written (-1 for a device
  // before ready()); release() hands it over.
  int fd() const { return fd_; }
  int release();
  const std::string& name() const { return path_; }

 private:
  void put(const char* data, std::size_t size);

  std::string path_, target_, temp_;
  bool direct_ = false;   // written where it is (no temporary)
  bool ready_ = false, committed_ = false;
  int fd_ = -1;
  std::string pending_;  // for a direct file, until ready()
};

// The whole content of `path` replaced by `content` in one step (a
// StagedFile written, ready and committed); with `lock`, the lock follows
// the file to its new content.  On any failure `path` is unchanged.
void atomic_replace(const std::string& path, const std::string& content,
                    RunLock* lock = nullptr);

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
