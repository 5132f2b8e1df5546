// Names of any length and header lines of character names.
#include "ondrel/model/relaxed_names.h"

#include <cstdlib>
#include <cstring>

#include "vornix/error.h"
#include "vornix/types.h"

namespace ondrel {

namespace {

// strchr also finds the terminating null of its list, so a null character is ruled out first;
// without that it would count as forbidden.
bool forbidden(char c) { return c != '\0' && std::strchr("():;,[]", c) != nullptr; }

// Takes an int so that a getc result can be passed straight in; EOF is simply not a blank.
bool blank(int c) { return c == ' ' || c == '\t'; }

// strtod has to use up the whole field: "1.5" passes and "1.5x" does not. Whatever strtod reads
// counts, so "inf" and "nan" are numbers here too.
bool number(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return *end == '\0';
}

bool symbols(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(c >= '0' && c <= '9') && c != '?') return false;
  return true;
}

}  // namespace

std::string name_key(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c == '_') c = ' ';
  return key;
}

std::vector<std::string> line_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) i++;
    if (i >= line.size()) break;
    std::string f;
    const char q = line[i];
    if (q == '"' || q == '\'') {
      i++;
      while (i < line.size() && line[i] != q) f += line[i++];
      // A quote left open takes the rest of the line as its field, with no error;
      // read_relaxed_name throws in that case.
      if (i < line.size()) i++;  // the closing quote
    } else {
      while (i < line.size() && !blank(line[i])) f += line[i++];
    }
    fields.push_back(f);
  }
  return fields;
}

std::optional<std::vector<std::string>> header_names(const std::string& line,
                                                     long chars,
                                                     bool continuous) {
  std::vector<std::string> f = line_fields(line);
  const long n = static_cast<long>(f.size());
  // Once the empty corner field is gone, f[1] below is the second character name in both forms.
  if (n == chars + 1 && f[0].empty()) {
    f.erase(f.begin());
  } else if (n != chars) {
    return std::nullopt;
  }
  // The count alone would accept a species row that continues on later lines: with chars = 3, "Aus
  // 1.2 0.4" has three fields, but its second one is a number, so it is no header.
  if (f.size() > 1 && (continuous ? number(f[1]) : symbols(f[1])))
    return std::nullopt;
  return f;
}

std::string read_relaxed_name(std::FILE* f, long species) {
  auto fail = [species](const char* what) -> vornix::InputError {
    return vornix::InputError(vornix::format(
        "\n\nERROR: %s in the name of species %ld\n\n", what, species));
  };
  int c = std::getc(f);
  while (blank(c)) c = std::getc(f);
  if (c == EOF || c == '\n' || c == '\r') {
    // The line end goes back to the stream, so the read position stays on the faulty line.
    if (c != EOF) std::ungetc(c, f);
    throw fail("end-of-line or end-of-file");
  }
  std::string name;
  if (c == '"' || c == '\'') {
    const int q = c;
    for (c = std::getc(f); c != q; c = std::getc(f)) {
      if (c == EOF || c == '\n' || c == '\r') throw fail("an unclosed quote");
      name += static_cast<char>(c);
    }
  } else {
    while (c != EOF && !blank(c) && c != '\n' && c != '\r') {
      name += static_cast<char>(c);
      c = std::getc(f);
    }
    // The blank or line end after the word is left for the next read; a closing quote, by
    // contrast, is consumed.
    if (c != EOF) std::ungetc(c, f);
  }
  if (name.empty()) throw fail("an empty name");
  for (char ch : name)
    if (forbidden(ch))
      throw vornix::InputError(vornix::format(
          "\nERROR: Species name may not contain characters ( ) : ; , [ ] \n"
          "       In name of species %ld there is character %c\n\n",
          species, ch));
  return name;
}

std::optional<std::vector<std::string>> take_header(std::FILE* f, long chars,
                                                    bool continuous) {
  // The position is asked for before anything is read, so a stream that cannot seek loses no
  // characters.
  const long pos = std::ftell(f);
  if (pos < 0) return std::nullopt;
  std::string line;
  int c = std::getc(f);
  while (c != EOF && c != '\n' && c != '\r') {
    line += static_cast<char>(c);
    c = std::getc(f);
  }
  if (c == '\r') {
    // CR LF counts as one line end; after a lone CR the character read belongs to the next line
    // and is put back.
    const int next = std::getc(f);
    if (next != '\n' && next != EOF) std::ungetc(next, f);
  }
  auto names = header_names(line, chars, continuous);
  if (!names) {
    std::clearerr(f);
    std::fseek(f, pos, SEEK_SET);
  }
  return names;
}

std::string echo_name(const std::string& name) {
  std::string s = name;
  // Only pads: a longer name is kept whole, since resize would cut it.
  if (s.size() < static_cast<std::size_t>(NMLNGTH)) s.resize(NMLNGTH, ' ');
  return s;
}

}  // namespace ondrel
