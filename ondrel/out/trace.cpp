#include "ondrel/out/trace.h"

#include <cerrno>
#include <cmath>

#include "ondrel/out/write_error.h"

namespace ondrel {

namespace {

void number(std::FILE* f, double v) {
  if (std::isnan(v))
    std::fputs("NaN", f);
  else if (std::isinf(v))
    std::fputs(v > 0 ? "Inf" : "-Inf", f);
  else
    std::fprintf(f, "%.17g", v);
}

}  // namespace

chaintrace::chaintrace(const std::string& path)
    : path_(path), file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw writeerror("trace file", path_, errno);
}

void chaintrace::flush() {
  errno = 0;
  if (std::fflush(file_.get()) != 0 || std::ferror(file_.get()))
    throw writeerror("trace file", path_, errno);
}

void chaintrace::row(const tracerow& r) {
  std::FILE* f = file_.get();
  if (!header_) {
    std::fputs("state\tcase\tpass\tchain", f);
    for (long i = 1; i <= r.n; i++)
      for (long j = 1; j <= i; j++) std::fprintf(f, "\tcov_%ld_%ld", i, j);
    std::fputs("\trate\tnorm\n", f);
    header_ = true;
  }
  std::fprintf(f, "%lld\t%ld\t%d\t%ld", r.state, r.kase, r.pass, r.chain);
  for (long i = 0; i < r.n; i++)
    for (long j = 0; j <= i; j++) {
      std::fputc('\t', f);
      number(f, r.covariance[static_cast<std::size_t>(i * r.n + j)]);
    }
  std::fputc('\t', f);
  number(f, r.rate);
  std::fputc('\t', f);
  number(f, r.norm);
  std::fputc('\n', f);
  flush();
}

void chaintrace::finish() {
  if (!file_) return;
  if (!header_) {
    std::fputs("state\tcase\tpass\tchain\trate\tnorm\n", file_.get());
    header_ = true;
    flush();
  }
  std::FILE* f = file_.release();
  if (std::fclose(f) != 0) throw writeerror("trace file", path_, errno);
}

}  // namespace ondrel
