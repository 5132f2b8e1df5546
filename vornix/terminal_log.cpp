#include "vornix/terminal_log.h"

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
  if (size > 0) std::fwrite(data, 1, size, t->log);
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

TerminalLog::TerminalLog(const std::string& path, bool append)
    : name_(path) {
  log_ = std::fopen(path.c_str(), append ? "a" : "w");
  if (log_ == nullptr) throw WriteError(write_error_text(path, errno));
  // Unbuffered: a run that is killed leaves everything the terminal got.
  std::setvbuf(log_, nullptr, _IONBF, 0);
  out_tee_.log = log_;
  err_tee_.log = log_;
  out_ = teestream(&out_tee_);
  err_ = teestream(&err_tee_);
  if (out_ == nullptr || err_ == nullptr) {
    if (out_ != nullptr) std::fclose(out_);
    if (err_ != nullptr) std::fclose(err_);
    std::fclose(log_);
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
  std::fclose(log_);
}

void TerminalLog::record(const std::string& text) {
  std::fflush(out_);
  std::fflush(err_);
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), log_);
}

long long TerminalLog::bytes() {
  std::fflush(out_);
  std::fflush(err_);
  std::fflush(log_);
  return static_cast<long long>(lseek(fileno(log_), 0, SEEK_END));
}

}  // namespace vornix
