/*
 * Writes chain rows as tab-separated text, holding the header back until the first row, whose n
 * fixes the covariance columns. The flag header_ carries this from the constructors through row to
 * finish, so a continued file gets no second header. Later rows need the same n to match the
 * columns.
 */
#include "ondrel/out/trace.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "vornix/error.h"

namespace ondrel {

chaintrace::chaintrace(const std::string& path)
    : out_(path, vornix::OutputFile::Mode::write) {}

chaintrace::chaintrace(const std::string& path, long long keep) {
  if (keep < 0) {
    out_ = vornix::OutputFile(path, vornix::OutputFile::Mode::write);
    return;
  }
  out_ = vornix::OutputFile(path, vornix::OutputFile::Mode::append);
  // Drops what was written past keep, so the next row follows the kept ones; a keep beyond the
  // file's end would pad it with zero bytes.
  if (ftruncate(fileno(out_.get()), static_cast<off_t>(keep)) != 0)
    throw vornix::WriteError(vornix::write_error_text(path, errno));
  header_ = keep > 0;  // the header comes first, with the first row
}

std::string trace_header(long n) {
  std::string h = "state\tcase\tpass\tchain";
  // For n = 2 this gives cov_1_1, cov_2_1, cov_2_2, the order in which row writes the values.
  for (long i = 1; i <= n; i++)
    for (long j = 1; j <= i; j++) h += vornix::format("\tcov_%ld_%ld", i, j);
  return h + "\trate\tnorm\n";
}

chaintrace::chaintrace(vornix::OutputFile out, bool continued)
    : out_(std::move(out)), header_(continued) {}

long long chaintrace::bytes() {
  // Without the flush, lseek would miss text still buffered.
  out_.flush();
  return static_cast<long long>(lseek(fileno(out_.get()), 0, SEEK_END));
}

void chaintrace::number(double v) {
  if (std::isnan(v))
    out_.write("NaN");
  else if (std::isinf(v))
    out_.write(v > 0 ? "Inf" : "-Inf");
  else
    out_.printf("%.17g", v);
}

void chaintrace::row(const tracerow& r) {
  if (!header_) {
    out_.write(trace_header(r.n));
    header_ = true;
  }
  out_.printf("%lld\t%ld\t%d\t%ld", r.state, r.kase, r.pass, r.chain);
  for (long i = 0; i < r.n; i++)
    for (long j = 0; j <= i; j++) {
      out_.write("\t");
      number(r.covariance[static_cast<std::size_t>(i * r.n + j)]);
    }
  out_.write("\t");
  number(r.rate);
  out_.write("\t");
  number(r.norm);
  out_.write("\n");
  out_.flush();
}

void chaintrace::finish() {
  // A repeated call does nothing.
  if (!out_.is_open()) return;
  if (!header_) {
    out_.write(trace_header(0));
    header_ = true;
  }
  out_.close();
}

}  // namespace ondrel
