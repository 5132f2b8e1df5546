/*
 * Formats in two passes: the first only measures, the second writes into a buffer with room for
 * the closing NUL.
 */
#include "vornix/error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace vornix {

std::string format(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::va_list again;
  // Measuring uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, again);
    text.assign(buf.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

}  // namespace vornix
