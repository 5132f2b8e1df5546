// Large-file interfaces in a 32-bit build too: without them stat() fails
// with EOVERFLOW on a file system with 64-bit inode numbers or on a file
// over 2 GiB, and a file would look unidentifiable.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "vornix/safefile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>

#include "vornix/error.h"

namespace vornix {

namespace {

// Symbolic links chained deeper than this are treated as a loop.
constexpr int MAX_LINKS = 40;

// The folder part and the last name of a path: "a/b/c" -> "a/b", "c";
// "c" -> ".", "c"; "/c" -> "/", "c".  Trailing slashes are dropped.
std::pair<std::string, std::string> split_path(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  std::string folder = path.substr(0, slash);
  if (folder.empty()) folder = "/";
  return {folder, path.substr(slash + 1)};
}

// Follows symbolic links in the last component of `path` (the folders on the
// way are left as they are: they name the same folder either way), so that
// the result is the name under which the file is, or will be, created.  A
// dangling link leads to the name its target would be created under.
std::string follow_last_links(std::string path) {
  for (int depth = 0; depth < MAX_LINKS; depth++) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), &target[0], target.size());
    if (n < 0) return path;
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return path;
    if (target[0] == '/') {
      path = target;
    } else {
      const std::string folder = split_path(path).first;
      path = folder == "/" ? "/" + target : folder + "/" + target;
    }
  }
  return path;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a failed write most likely ran into, for a stream whose error flag
// is set but whose errno was lost to later calls: a pipe without a reader,
// a file at the file-size limit, a full file system.  0 when none fits.
int likely_write_error(int fd) {
  if (fd < 0) return EBADF;
  struct pollfd p = {fd, POLLOUT, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLNVAL)) != 0)
    return (p.revents & POLLNVAL) != 0 ? EBADF : EPIPE;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(st.st_size) >= limit.rlim_cur)
      return EFBIG;
    struct statvfs fs;
    if (fstatvfs(fd, &fs) == 0 && fs.f_bavail == 0) return ENOSPC;
  }
  return 0;
}

WriteError write_error(const std::string& name, int error) {
  return WriteError(write_error_text(name, error));
}

}  // namespace

// ---------------------------------------------------------------------------

FileId identify(const std::string& path) {
  FileId id;
  if (path.empty()) return id;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.state = FileId::State::present;
    id.dev = static_cast<std::uint64_t>(st.st_dev);
    id.ino = static_cast<std::uint64_t>(st.st_ino);
    return id;
  }
  if (errno != ENOENT) return id;
  // Missing, or a dangling link: the file that opening it for writing
  // would create.
  const auto parts = split_path(follow_last_links(path));
  struct stat folder;
  if (parts.second.empty() || stat(parts.first.c_str(), &folder) != 0 ||
      !S_ISDIR(folder.st_mode))
    return id;
  id.state = FileId::State::missing;
  id.dev = static_cast<std::uint64_t>(folder.st_dev);
  id.ino = static_cast<std::uint64_t>(folder.st_ino);
  id.name = parts.second;
  return id;
}

bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const FileId x = identify(a);
  const FileId y = identify(b);
  if (x.state == FileId::State::unknown || x.state != y.state) return false;
  return x.dev == y.dev && x.ino == y.ino && x.name == y.name;
}

void refuse_overwrite_of_inputs(const std::string& output,
                                const std::vector<RoleFile>& inputs,
                                const std::string& output_role) {
  for (const RoleFile& input : inputs) {
    if (!same_file(output, input.second)) continue;
    throw OptionError(format(
        "\nERROR: the %s %s is the %s %s; choose another name for the %s\n",
        output_role.c_str(), output.c_str(), input.first.c_str(),
        input.second.c_str(), output_role.c_str()));
  }
}

void refuse_shared_outputs(const std::vector<RoleFile>& outputs) {
  for (std::size_t i = 0; i < outputs.size(); i++) {
    for (std::size_t j = i + 1; j < outputs.size(); j++) {
      if (!same_file(outputs[i].second, outputs[j].second)) continue;
      throw OptionError(format(
          "\nERROR: the %s %s and the %s %s are the same file; choose "
          "different names\n",
          outputs[i].first.c_str(), outputs[i].second.c_str(),
          outputs[j].first.c_str(), outputs[j].second.c_str()));
    }
  }
}

void refuse_collisions(const std::vector<RoleFile>& inputs,
                       const std::vector<RoleFile>& outputs) {
  for (const RoleFile& output : outputs) {
    if (!output.second.empty())
      refuse_overwrite_of_inputs(output.second, inputs, output.first);
  }
  refuse_shared_outputs(outputs);
}

// ---------------------------------------------------------------------------

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

// ---------------------------------------------------------------------------

std::string write_error_text(const std::string& name, int error) {
  if (error == 0)
    return format("\nERROR: cannot write the output file %s\n", name.c_str());
  return format("\nERROR: cannot write the output file %s: %s\n",
                name.c_str(), std::strerror(error));
}

OutputFile::OutputFile(const std::string& path, Mode mode) : name_(path) {
  fp_ = std::fopen(path.c_str(), mode == Mode::append ? "a" : "w");
  if (fp_ == nullptr) {
    throw WriteError(format("\nERROR: cannot open the output file %s: %s\n",
                            path.c_str(), std::strerror(errno)));
  }
}

OutputFile::~OutputFile() {
  if (fp_ != nullptr) std::fclose(fp_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fp_(other.fp_), name_(std::move(other.name_)) {
  other.fp_ = nullptr;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fp_ != nullptr) std::fclose(fp_);
    fp_ = other.fp_;
    name_ = std::move(other.name_);
    other.fp_ = nullptr;
  }
  return *this;
}

void OutputFile::fail(int error) const {
  if (error == 0 && fp_ != nullptr) error = likely_write_error(fileno(fp_));
  throw write_error(name_, error);
}

void OutputFile::write(const char* data, std::size_t size) {
  if (fp_ == nullptr) throw write_error(name_, EBADF);
  if (size == 0) return;
  errno = 0;
  if (std::fwrite(data, 1, size, fp_) != size) fail(errno);
}

void OutputFile::printf(const char* fmt, ...) {
  if (fp_ == nullptr) throw write_error(name_, EBADF);
  std::va_list args;
  va_start(args, fmt);
  errno = 0;
  const int n = std::vfprintf(fp_, fmt, args);
  const int error = errno;
  va_end(args);
  if (n < 0) fail(error);
}

void OutputFile::flush() {
  if (fp_ == nullptr) throw write_error(name_, EBADF);
  errno = 0;
  const bool failed = std::fflush(fp_) != 0;
  const int error = errno;
  if (failed || std::ferror(fp_)) fail(failed ? error : 0);
}

void OutputFile::check() {
  if (fp_ == nullptr) throw write_error(name_, EBADF);
  if (!std::ferror(fp_)) return;
  // The errno of the write that failed is gone by now.  What it could not
  // write may still be buffered: a second try tells the reason; failing
  // that, fail() works it out from the state of the file.
  errno = 0;
  const bool failed = std::fflush(fp_) != 0;
  fail(failed ? errno : 0);
}

void OutputFile::close() {
  if (fp_ == nullptr) return;
  errno = 0;
  const bool flush_failed = std::fflush(fp_) != 0;
  int error = flush_failed ? errno : 0;
  const bool failed = flush_failed || std::ferror(fp_);
  if (failed && error == 0) error = likely_write_error(fileno(fp_));
  errno = 0;
  const bool close_failed = std::fclose(fp_) != 0;
  if (close_failed && !failed) error = errno;
  fp_ = nullptr;
  if (failed || close_failed) throw write_error(name_, error);
}

// ---------------------------------------------------------------------------

RunLock::RunLock(const std::string& path) {
  const std::string file = follow_last_links(path);
  struct stat st;
  const bool exists = stat(file.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return;  // a device or pipe
  const std::string refusal = format(
      "\nERROR: another run is writing the file %s; wait for it to end or "
      "choose another name\n",
      path.c_str());

  // The companion.  Between opening it and locking it, the run that held it
  // may have removed it (it does so while still holding the lock); a lock
  // on a removed companion guards nothing, so open the name afresh.
  const std::string companion = file + ".lock";
  for (int attempt = 0; attempt < 100; attempt++) {
    const int fd = open(companion.c_str(),
                        O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A folder that does not allow the companion: the output itself is
    // still locked below when it exists, and opening it will say whether
    // it can be written at all.
    if (fd < 0) break;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) throw WriteError(refusal);
      break;  // locks not supported here: go on unlocked
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(companion.c_str(), &named) == 0 &&
        same_inode(held, named)) {
      companion_fd_ = fd;
      companion_ = companion;
      break;
    }
    ::close(fd);
  }

  // The output itself, against a run that reaches it by another name.
  if (exists) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat opened;
      if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
      } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
          release();
          throw WriteError(refusal);
        }
      } else {
        file_fd_ = fd;
      }
    }
  }
}

RunLock::~RunLock() { release(); }

RunLock::RunLock(RunLock&& other) noexcept
    : companion_fd_(other.companion_fd_),
      file_fd_(other.file_fd_),
      companion_(std::move(other.companion_)) {
  other.companion_fd_ = -1;
  other.file_fd_ = -1;
  other.companion_.clear();
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    release();
    companion_fd_ = other.companion_fd_;
    file_fd_ = other.file_fd_;
    companion_ = std::move(other.companion_);
    other.companion_fd_ = -1;
    other.file_fd_ = -1;
    other.companion_.clear();
  }
  return *this;
}

void RunLock::release() noexcept {
  if (companion_fd_ >= 0) {
    // Removed while still locked, and only if it is still our empty
    // companion: a run waiting on the old one then sees it gone.
    struct stat held, named;
    if (fstat(companion_fd_, &held) == 0 && held.st_size == 0 &&
        stat(companion_.c_str(), &named) == 0 && same_inode(held, named))
      unlink(companion_.c_str());
    ::close(companion_fd_);
    companion_fd_ = -1;
  }
  if (file_fd_ >= 0) {
    ::close(file_fd_);
    file_fd_ = -1;
  }
  companion_.clear();
}

// ---------------------------------------------------------------------------

void atomic_replace(const std::string& path, const std::string& content) {
  const std::string target = follow_last_links(path);
  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
    // A device or pipe cannot be replaced, only written to.
    OutputFile out(path, OutputFile::Mode::write);
    out.write(content);
    out.close();
    return;
  }
  const auto parts = split_path(target);
  std::string temp = parts.first + "/." + parts.second + ".XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) throw write_error(path, errno);

  mode_t mode;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    // umask can only be read by setting it; the program is single-threaded.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  int error = 0;
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0 && error == 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else if (n == 0) {
      error = EIO;
    } else {
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    throw write_error(path, error);
  }
  // The rename itself reaches the disk with the folder; a file system that
  // cannot sync a folder has still replaced the file.
  const int folder = open(parts.first.c_str(), O_RDONLY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    ::close(folder);
  }
}

// ---------------------------------------------------------------------------

bool output_closed(std::FILE* stream) {
  if (stream == nullptr) return true;
  errno = 0;
  if (std::fflush(stream) != 0 && errno == EPIPE) return true;
  const int fd = fileno(stream);
  if (fd < 0) return true;
  struct pollfd p = {fd, POLLOUT, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

}  // namespace vornix
