#include "vornix/utf8.h"

#include <cstdio>

namespace vornix {

namespace {

// The length of the UTF-8 character at text[i] (1 to 4) and its code in
// `code`; 0 when the bytes there are no character (a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate, or a code
// beyond U+10FFFF).
std::size_t character(const std::string& text, std::size_t i, unsigned long& code) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  if (b < 0x80) {
    code = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    code = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    code = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; k++) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

bool control(unsigned long code) {
  return (code < 0x20 && code != '\t') || code == 0x7F || (code >= 0x80 && code <= 0x9F) ||
         code == 0xFFFE || code == 0xFFFF;
}

}  // namespace

std::string unfit_text(const std::string& text) {
  bool controls = false;
  for (std::size_t i = 0; i < text.size();) {
    unsigned long code = 0;
    const std::size_t n = character(text, i, code);
    if (n == 0) return "is not UTF-8 text";
    controls = controls || control(code);
    i += n;
  }
  return controls ? "holds a control character" : "";
}

std::string shown_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned long code = 0;
    const std::size_t n = character(text, i, code);
    if (n > 0 && !control(code)) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i]));
    out += hex;
    i++;
  }
  return out;
}

}  // namespace vornix
