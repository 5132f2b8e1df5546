#include "vornix/terminal_log.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "vornix/error.h"
#include "vornix/fatal.h"
#include "vornix/safefile.h"

namespace vornix {

namespace {

// Every piece goes into the log first, then to the terminal.  A terminal
// that fails a write (a closed pipe) fails it for the stream as before, and
// the pieces the stream then tries again are not logged twice.
ssize_t teewrite(void* cookie, const char* data, std::size_t size) {
  auto* t = static_cast<TerminalLog::Tee*>(cookie);
  if (t->broken) {
    errno = EPIPE;
    return -1;
  }
  t->log->put(data, size);
  std::size_t left = size;
  const char* p = data;
  while (left > 0) {
    const ssize_t n = ::write(t->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t->broken = true;
      return -1;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

int teeclose(void*) { return 0; }

std::FILE* teestream(TerminalLog::Tee* tee) {
  cookie_io_functions_t io = {nullptr, teewrite, nullptr, teeclose};
  return fopencookie(tee, "w", io);
}

}  // namespace

// The text as a file shows it: the terminal's control sequences (ESC [
// ... and a letter: clearing a line or the screen) left out, even when a
// piece ends inside one, and a carriage return, which rewrites a line in
// place (the progress line), a line end unless one was just written.
std::string TerminalLog::Sink::plain(const char* data, std::size_t size) {
  std::string text;
  for (std::size_t k = 0; k < size; k++) {
    const char c = data[k];
    if (escape == 1) {
      escape = c == '[' ? 2 : 0;
      continue;
    }
    if (escape == 2) {
      if (c >= 0x40 && c <= 0x7e) escape = 0;
      continue;
    }
    if (c == '\033') {
      escape = 1;
      continue;
    }
    if (c == '\r') {
      if (last != '\n') text += '\n';
      last = '\n';
      continue;
    }
    text += c;
    last = c;
  }
  return text;
}

// Unbuffered: a run that is killed leaves everything the terminal got.
// After the first failure nothing more is written, so that the log is not
// left with a hole in its middle.
void TerminalLog::Sink::put(const char* raw, std::size_t rawsize) {
  const std::string text = plain(raw, rawsize);
  const char* data = text.data();
  std::size_t size = text.size();
  if (fd < 0) {
    held.append(data, size);
    return;
  }
  while (size > 0 && error == 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

TerminalLog::TerminalLog(Held, std::string name) : name_(std::move(name)) { begin(); }

TerminalLog::TerminalLog(const std::string& path, bool append) : name_(path) {
  const int fd = open(path.c_str(),
                      O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  if (fd < 0) throw WriteError(write_error_text(path, errno));
  sink_.fd = fd;
  begin();
}

void TerminalLog::begin() {
  out_tee_.log = &sink_;
  err_tee_.log = &sink_;
  out_ = teestream(&out_tee_);
  err_ = teestream(&err_tee_);
  if (out_ == nullptr || err_ == nullptr) {
    if (out_ != nullptr) std::fclose(out_);
    if (err_ != nullptr) std::fclose(err_);
    if (sink_.fd >= 0) ::close(sink_.fd);
    throw out_of_memory();
  }
  // The buffering the program's own streams have.
  std::setvbuf(out_, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
  std::setvbuf(err_, nullptr, _IONBF, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  saved_out_ = stdout;
  saved_err_ = stderr;
  stdout = out_;
  stderr = err_;
}

TerminalLog::~TerminalLog() {
  std::fflush(out_);
  std::fflush(err_);
  stdout = saved_out_;
  stderr = saved_err_;
  std::fclose(out_);
  std::fclose(err_);
  if (sink_.fd >= 0) ::close(sink_.fd);
}

void TerminalLog::attach(int fd) {
  std::fflush(out_);
  std::fflush(err_);
  if (sink_.fd >= 0) ::close(sink_.fd);
  sink_.fd = fd;
  std::string held;
  held.swap(sink_.held);
  sink_.put(held.data(), held.size());
}

void TerminalLog::record(const std::string& text) {
  std::fflush(out_);
  std::fflush(err_);
  sink_.put(text.data(), text.size());
}

long long TerminalLog::bytes() {
  std::fflush(out_);
  std::fflush(err_);
  if (sink_.fd < 0) return static_cast<long long>(sink_.held.size());
  return static_cast<long long>(lseek(sink_.fd, 0, SEEK_END));
}

void TerminalLog::check() {
  std::fflush(out_);
  std::fflush(err_);
  if (sink_.error != 0) throw WriteError(write_error_text(name_, sink_.error));
}

}  // namespace vornix
