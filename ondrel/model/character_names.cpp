// Character names from a names file.
#include "ondrel/model/character_names.h"

#include "vornix/error.h"
#include "vornix/utf8.h"

namespace ondrel {

namespace {

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  // For a string of blanks b runs up to e and this gives "", so read_names treats such a line as
  // an empty one.
  return s.substr(b, e - b);
}

}  // namespace

std::vector<std::string> read_names(std::FILE* f, const std::string& path) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // a line has begun and not ended
  for (int c = std::getc(f);; c = std::getc(f)) {
    if (c == EOF || c == '\n' || c == '\r') {
      // A line end closes a line even when nothing stood on it, which keeps indexes in step with
      // the file's line numbers; the end of the file closes one only if it has begun, so "a\nb"
      // and "a\nb\n" both give two names.
      if (open || c != EOF) lines.push_back(trimmed(line));
      if (c == EOF) break;
      if (c == '\r') {
        // The '\n' of a "\r\n" pair is swallowed here, or it would count as an empty line of its
        // own; another byte belongs to the next line and goes back.
        const int next = std::getc(f);
        if (next != '\n' && next != EOF) std::ungetc(next, f);
      }
      line.clear();
      open = false;
      continue;
    }
    line += static_cast<char>(c);
    open = true;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Empty lines at the end are gone by now, so one found here has a name after it.
  for (std::size_t i = 0; i < lines.size(); i++) {
    if (lines[i].empty())
      throw vornix::InputError(vornix::format(
          "\nERROR: names file \"%s\", line %zu: an empty line where a "
          "character's name should be\n\n",
          path.c_str(), i + 1));
    const std::string fault = name_fault(lines[i]);
    if (!fault.empty())
      throw vornix::InputError(vornix::format("\nERROR: names file \"%s\", line %zu: %s\n\n",
                                              path.c_str(), i + 1, fault.c_str()));
  }
  return lines;
}

std::string name_fault(const std::string& name) {
  // The text from unfit_text completes the sentence begun with the name; read_names adds the file
  // and line around it.
  const std::string unfit = vornix::unfit_text(name);
  if (unfit.empty()) return "";
  return vornix::format(
      "the name \"%s\" %s;\n"
      "       give names of printable UTF-8 characters, which the pictures, the\n"
      "       results file and the terminal can show",
      vornix::shown_text(name).c_str(), unfit.c_str());
}

std::string names_fault(std::size_t count, long chars, const std::string& path) {
  if (static_cast<long>(count) == chars) return "";
  return vornix::format(
      "\nERROR: names file \"%s\" holds %zu name%s, but the data have %ld "
      "character%s;\n"
      "       give one name a line, the continuous characters first\n\n",
      path.c_str(), count, count == 1 ? "" : "s", chars, chars == 1 ? "" : "s");
}

}  // namespace ondrel
