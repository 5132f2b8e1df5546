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
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

namespace {

// Whether `path` is, or will be made as, a file directly in `folder` whose
// name the folder holds: by its identity when both can be examined, else
// by the names, spelled out in full.
bool made_in_folder(const std::string& path, const OutputFolder& folder,
                    const std::vector<FileId>& held) {
  const FileId id = identify(path);
  if (id.state == FileId::State::present) {
    for (const FileId& h : held)
      if (h.dev == id.dev && h.ino == id.ino) return true;
    return false;
  }
  const FileId dir = identify(folder.path);
  if (id.state == FileId::State::missing && dir.state == FileId::State::present)
    return id.dev == dir.dev && id.ino == dir.ino && folder.holds(id.name);
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path whole = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  const fs::path place = fs::weakly_canonical(fs::absolute(folder.path, ec), ec);
  return !ec && whole.parent_path() == place &&
         folder.holds(whole.filename().string());
}

// The files of `folder` the run would write over, as what they are.
std::vector<FileId> held_files(const OutputFolder& folder) {
  std::vector<FileId> held;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(folder.path, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!folder.holds(it->path().filename().string())) continue;
    const FileId id = identify(it->path().string());
    if (id.state == FileId::State::present) held.push_back(id);
  }
  return held;
}

}  // namespace

void refuse_collisions(const std::vector<RoleFile>& inputs,
                       const std::vector<RoleFile>& outputs,
                       const std::vector<OutputFolder>& folders) {
  std::vector<RoleFile> all = outputs;
  for (const OutputFolder& f : folders) all.push_back({f.role, f.path});
  for (const RoleFile& output : all) {
    if (!output.second.empty())
      refuse_overwrite_of_inputs(output.second, inputs, output.first);
  }
  refuse_shared_outputs(all);
  for (const OutputFolder& folder : folders) {
    if (folder.path.empty()) continue;
    const std::vector<FileId> held = held_files(folder);
    std::vector<RoleFile> others = inputs;
    others.insert(others.end(), outputs.begin(), outputs.end());
    for (const RoleFile& other : others) {
      if (other.second.empty() || !made_in_folder(other.second, folder, held))
        continue;
      throw OptionError(format(
          "\nERROR: the %s %s is one of the files the run writes in the %s "
          "%s; choose another name for the %s\n",
          other.first.c_str(), other.second.c_str(), folder.role.c_str(),
          folder.path.c_str(), folder.role.c_str()));
    }
  }
}

void check_output_file(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw write_error(path, EISDIR);
    if (access(path.c_str(), W_OK) != 0) throw write_error(path, errno);
    return;
  }
  if (errno != ENOENT) throw write_error(path, errno);
  const std::string folder = split_path(follow_last_links(path)).first;
  if (stat(folder.c_str(), &st) != 0) throw write_error(path, errno);
  if (!S_ISDIR(st.st_mode)) throw write_error(path, ENOTDIR);
  if (access(folder.c_str(), W_OK | X_OK) != 0) throw write_error(path, errno);
}

void check_output_folder(const std::string& path, const std::string& what) {
  auto fault = [&](const std::string& reason) {
    return WriteError(format("\nERROR: cannot make the %s %s: %s\n", what.c_str(),
                             path.c_str(), reason.c_str()));
  };
  // The folder itself, or the nearest folder on the way that exists.
  std::string at = path;
  for (;;) {
    struct stat st;
    if (stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        if (at == path) throw fault("a file of that name is in the way");
        throw fault(std::strerror(ENOTDIR));
      }
      if (access(at.c_str(), W_OK | X_OK) != 0) throw fault(std::strerror(errno));
      return;
    }
    if (errno != ENOENT) throw fault(std::strerror(errno));
    const std::string up = split_path(at).first;
    if (up == at) throw fault(std::strerror(ENOENT));
    at = up;
  }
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

OutputFile::OutputFile(int fd, const std::string& name) : name_(name) {
  fp_ = fdopen(fd, "w");
  if (fp_ == nullptr) {
    const int error = errno;
    ::close(fd);
    throw write_error(name, error);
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

namespace {

// The name a lock's companion goes with: the file the path resolves to,
// without trailing slashes, and a folder by its full name (so that "." has
// one).
std::string lock_target(const std::string& path, bool* exists, bool* lockable) {
  std::string file = follow_last_links(path);
  while (file.size() > 1 && file.back() == '/') file.pop_back();
  struct stat st;
  *exists = stat(file.c_str(), &st) == 0;
  *lockable = !*exists || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
  if (*exists && S_ISDIR(st.st_mode)) {
    char* real = realpath(file.c_str(), nullptr);
    if (real != nullptr) {
      file = real;
      std::free(real);
    }
  }
  return file;
}

}  // namespace

RunLock::RunLock(const std::string& path) : path_(path) {
  bool exists = false, lockable = false;
  const std::string file = lock_target(path, &exists, &lockable);
  if (!lockable) return;  // a device or pipe
  refusal_ = format(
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
      if (error == EWOULDBLOCK) throw WriteError(refusal_);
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
    try {
      hold_current();
    } catch (...) {
      release();
      throw;
    }
  }
}

// Locks the file open on `fd` (a descriptor of this lock's own) in place of
// the one held so far; closes `fd` and throws the refusal when another run
// holds it.  Files whose locks are not supported are left unlocked.
void RunLock::lockfile(int fd) {
  struct stat now, before;
  if (file_fd_ >= 0 && fstat(fd, &now) == 0 && fstat(file_fd_, &before) == 0 &&
      same_inode(now, before)) {
    ::close(fd);  // held already
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) throw WriteError(refusal_);
    return;
  }
  if (file_fd_ >= 0) ::close(file_fd_);
  file_fd_ = fd;
}

void RunLock::hold(int fd) {
  if (refusal_.empty() || fd < 0) return;
  // A descriptor of the same open file: the lock lasts as long as this one,
  // whatever the writer does with its own.
  const int mine = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (mine >= 0) lockfile(mine);
}

void RunLock::hold_current() {
  if (refusal_.empty()) return;
  const int fd = open(follow_last_links(path_).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !(S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode))) {
    ::close(fd);
    return;
  }
  lockfile(fd);
}

RunLock::~RunLock() { release(); }

RunLock::RunLock(RunLock&& other) noexcept
    : companion_fd_(other.companion_fd_),
      file_fd_(other.file_fd_),
      companion_(std::move(other.companion_)),
      path_(std::move(other.path_)),
      refusal_(std::move(other.refusal_)) {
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
    path_ = std::move(other.path_);
    refusal_ = std::move(other.refusal_);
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

StagedFile::StagedFile(const std::string& path)
    : path_(path), target_(follow_last_links(path)) {
  struct stat old;
  const bool exists = stat(target_.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
    direct_ = true;  // a device or pipe
    return;
  }
  const auto parts = split_path(target_);
  temp_ = parts.first + "/." + parts.second + ".XXXXXX";
  fd_ = mkstemp(&temp_[0]);
  if (fd_ < 0) {
    const int error = errno;
    temp_.clear();
    // A file that may be written where the folder takes no new files.
    if (exists && S_ISREG(old.st_mode) && (error == EACCES || error == EPERM) &&
        access(target_.c_str(), W_OK) == 0) {
      direct_ = true;
      return;
    }
    throw write_error(path_, error);
  }
  fcntl(fd_, F_SETFD, FD_CLOEXEC);
  mode_t mode;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    // umask can only be read by setting it.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd_, mode) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    unlink(temp_.c_str());
    throw write_error(path_, error);
  }
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

void StagedFile::put(const char* data, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw write_error(path_, n < 0 ? errno : EIO);
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void StagedFile::write(const std::string& text) {
  if (direct_ && !ready_) {
    pending_ += text;
    return;
  }
  if (fd_ < 0) throw write_error(path_, EBADF);
  put(text.data(), text.size());
}

void StagedFile::ready() {
  if (ready_) return;
  if (direct_) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw write_error(path_, errno);
    put(pending_.data(), pending_.size());
    pending_.clear();
    ready_ = true;
    return;
  }
  if (fsync(fd_) != 0 && errno != EINVAL) throw write_error(path_, errno);
  ready_ = true;
}

void StagedFile::commit() {
  if (committed_) return;
  ready();
  if (!direct_) {
    if (rename(temp_.c_str(), target_.c_str()) != 0) throw write_error(path_, errno);
    // The rename itself reaches the disk with the folder; a file system
    // that cannot sync a folder has still replaced the file.
    const int folder = open(split_path(target_).first.c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      ::close(folder);
    }
  }
  committed_ = true;
}

int StagedFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void atomic_replace(const std::string& path, const std::string& content, RunLock* lock) {
  StagedFile staged(path);
  staged.write(content);
  staged.ready();
  if (lock != nullptr) lock->hold(staged.fd());
  staged.commit();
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
