// Large-file interfaces in a 32-bit build too, for the inputs and outputs
// summed.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "vornix/checksum.h"

#include <cstdio>
#include <vector>

namespace vornix {

// The buffer takes 16 digits and the terminating NUL. Zero padding keeps small values at the full
// width, without which from_hex would refuse them.
std::string Fnv1a::hex() const {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value_));
  return text;
}

// Accepts only the form hex() writes: upper-case digits, a prefix or any other length give no
// value.
std::optional<Fnv1a> Fnv1a::from_hex(const std::string& hex) {
  if (hex.size() != 16) return std::nullopt;
  Fnv1a sum;
  sum.value_ = 0;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return std::nullopt;
    // Each digit moves the earlier ones up four bits: 1 then f gives 1, then 1 * 16 + 15 = 31.
    // Sixteen digits fill the 64 bits exactly, so none is shifted out.
    sum.value_ = sum.value_ << 4 | static_cast<std::uint64_t>(digit);
  }
  return sum;
}

std::optional<Fnv1a> file_prefix_sum(const std::string& path, long long bytes,
                                     long long* size) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  Fnv1a sum;
  std::vector<char> buffer(1 << 16);
  long long total = 0;
  bool failed = false;
  // A limit of 70000 is read as 65536 and then 4464 bytes; a negative one reads until a short
  // read.
  while (bytes < 0 || total < bytes) {
    std::size_t want = buffer.size();
    if (bytes >= 0 && static_cast<unsigned long long>(bytes - total) < want)
      want = static_cast<std::size_t>(bytes - total);
    const std::size_t n = std::fread(buffer.data(), 1, want, f);
    sum.add(buffer.data(), n);
    total += static_cast<long long>(n);
    if (n < want) {
      // A short read is the normal end only when no limit was given; with one, the file holds too
      // few bytes.
      failed = std::ferror(f) != 0 || bytes >= 0;
      break;
    }
  }
  std::fclose(f);
  if (failed) return std::nullopt;
  if (size != nullptr) *size = total;
  return sum;
}

}  // namespace vornix
