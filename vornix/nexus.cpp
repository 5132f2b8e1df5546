// NEXUS tree files: a tokenizer over the whole text that counts lines and
// drops comments, and a reader of the blocks and commands that turns each
// TREE command into a Newick line.
#include "vornix/nexus.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vornix/error.h"

namespace vornix {

namespace {

bool blank(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

// Characters that end an unquoted word; each but the blanks is a token of
// its own.
bool delimiter(char c) {
  return blank(static_cast<unsigned char>(c)) ||
         std::strchr("()[],;:=", c) != nullptr;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool iequals(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; i++)
    if (upper(a[i]) != b[i]) return false;
  return true;
}

// Whether the characters that next() hands out, one at a time (EOF at the
// end), start with #NEXUS as the file's first word.
template <class Next>
bool nexus_start(Next next) {
  int c = next();
  if (c == 0xEF) {
    if (next() != 0xBB || next() != 0xBF) return false;
    c = next();
  }
  while (c != EOF && blank(c)) c = next();
  for (const char* w = "#NEXUS"; *w != '\0'; w++) {
    if (c == EOF || upper(static_cast<char>(c)) != *w) return false;
    c = next();
  }
  return c == EOF || blank(c) || c == ';' || c == '[';
}

[[noreturn]] void fail(long line, const std::string& what) {
  throw InputError(
      format("\nERROR: NEXUS tree file, line %ld: %s\n", line, what.c_str()));
}

// A piece of the file's text as a message shows it: on one line, and cut
// short when long.
std::string plain(const std::string& text) {
  constexpr std::size_t most = 40;
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < most; i++)
    out += blank(static_cast<unsigned char>(text[i])) ? ' ' : text[i];
  if (text.size() > most) out += "...";
  return out;
}

// The same in quotes.
std::string shown(const std::string& text) { return "'" + plain(text) + "'"; }

enum class Kind { word, quoted, punct, end };

struct Token {
  Kind kind = Kind::end;
  std::string text;  // a quoted name without its quotes; one character for
                     // punctuation
  long line = 0;

  bool is(char c) const { return kind == Kind::punct && text[0] == c; }
  bool name() const { return kind == Kind::word || kind == Kind::quoted; }
  bool keyword(const char* k) const {
    return kind == Kind::word && iequals(text, k);
  }
};

// Tokens of the text: unquoted words, quoted names ('' inside is one
// quote), the punctuation ( ) [ ] , ; : = and the end.  Comments [...],
// which may nest, are skipped.  A line ends with a line feed, a carriage
// return and line feed, or a lone carriage return.
class Lexer {
 public:
  explicit Lexer(const std::string& text) : s_(text) {
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
  }

  // The next token; the texts of the comments skipped before it are added
  // to *comments when that is given.
  Token next(std::vector<std::string>* comments = nullptr) {
    if (held_) {
      held_ = false;
      return back_;
    }
    for (;;) {
      while (pos_ < s_.size() && blank(static_cast<unsigned char>(s_[pos_])))
        advance();
      if (pos_ >= s_.size() || s_[pos_] != '[') break;
      std::string text = comment();
      if (comments != nullptr) comments->push_back(std::move(text));
    }
    Token t;
    t.line = line_;
    if (pos_ >= s_.size()) return t;
    last_ = line_;
    char c = s_[pos_];
    if (c == '\'') {
      t.kind = Kind::quoted;
      advance();
      for (;;) {
        if (pos_ >= s_.size()) fail(t.line, "a quoted name is not closed");
        if (s_[pos_] == '\'') {
          advance();
          if (pos_ >= s_.size() || s_[pos_] != '\'') break;
        }
        t.text += s_[pos_];
        advance();
      }
    } else if (delimiter(c)) {
      t.kind = Kind::punct;
      t.text = std::string(1, c);
      advance();
    } else {
      t.kind = Kind::word;
      while (pos_ < s_.size() && !delimiter(s_[pos_])) {
        t.text += s_[pos_];
        advance();
      }
    }
    return t;
  }

  // Hands t out again at the next call of next().
  void put_back(const Token& t) {
    back_ = t;
    held_ = true;
  }

  // Line of the last token handed out before the end.
  long last_line() const { return last_; }

 private:
  void advance() {
    char c = s_[pos_++];
    if (c == '\n' || (c == '\r' && (pos_ >= s_.size() || s_[pos_] != '\n')))
      line_++;
  }

  // Skips the comment starting at pos_ and returns what is inside its
  // outer brackets.
  std::string comment() {
    long start = line_;
    std::size_t from = pos_ + 1;
    int depth = 0;
    do {
      if (pos_ >= s_.size()) fail(start, "a comment '[' is not closed");
      if (s_[pos_] == '[') depth++;
      if (s_[pos_] == ']') depth--;
      advance();
    } while (depth > 0);
    return s_.substr(from, pos_ - 1 - from);
  }

  const std::string& s_;
  std::size_t pos_ = 0;
  long line_ = 1;
  long last_ = 1;
  Token back_;
  bool held_ = false;
};

// A branch length as the Newick reader takes it: an optional sign, digits
// with at most one point, and an optional exponent.
bool is_number(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  bool digits = false, point = false;
  for (; i < s.size(); i++) {
    if (s[i] >= '0' && s[i] <= '9') {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    if (i >= s.size()) return false;
    for (; i < s.size(); i++)
      if (s[i] < '0' || s[i] > '9') return false;
  }
  return i == s.size();
}

// Words that start a command; met where a tree should go on, they show
// that its ';' is missing.
bool command_word(const Token& t) {
  for (const char* k :
       {"TREE", "UTREE", "END", "ENDBLOCK", "BEGIN", "TRANSLATE"})
    if (t.keyword(k)) return true;
  return false;
}

struct Translation {
  std::string name;  // in the Newick form
  long line;
};

class Reader {
 public:
  explicit Reader(const std::string& text) : lex_(text) {}

  std::vector<NexusTree> run() {
    Token first = lex_.next();
    if (!first.keyword("#NEXUS"))
      fail(first.line, "the file does not start with #NEXUS");
    long trees_line = 0;
    for (;;) {
      Token t = lex_.next();
      if (t.kind == Kind::end) break;
      if (!t.keyword("BEGIN")) continue;  // stray text between blocks
      Token name = lex_.next();
      if (!name.name())
        fail(name.line, "BEGIN is not followed by a block name");
      block_ = name.text;
      block_line_ = t.line;
      Token semi = lex_.next();
      if (!semi.is(';'))
        fail(semi.line,
             format("BEGIN %s is not followed by ';'", plain(block_).c_str()));
      if (iequals(block_, "TREES")) {
        if (trees_line == 0) trees_line = t.line;
        trees_block();
      } else {
        other_block();
      }
    }
    if (trees_line == 0)
      fail(lex_.last_line(),
           "the file ends without a TREES block (BEGIN TREES;)");
    if (trees_.empty()) fail(trees_line, "the TREES block holds no tree");
    return std::move(trees_);
  }

 private:
  [[noreturn]] void no_end() {
    fail(block_line_, format("BEGIN %s has no END;", plain(block_).c_str()));
  }

  // The first word of a command of a block, or the end of the block.
  // Returns false at the block's END (and its ';').
  bool command(Token& t) {
    t = lex_.next();
    if (t.kind == Kind::end) no_end();
    if (t.keyword("END") || t.keyword("ENDBLOCK")) {
      Token semi = lex_.next();
      if (!semi.is(';')) lex_.put_back(semi);
      return false;
    }
    if (t.keyword("BEGIN"))
      fail(t.line, format("BEGIN inside the %s block of line %ld, which has "
                          "no END;",
                          plain(block_).c_str(), block_line_));
    return true;
  }

  void skip_command(const Token& first) {
    Token t = first;
    while (!t.is(';')) {
      t = lex_.next();
      if (t.kind == Kind::end) no_end();
    }
  }

  void other_block() {
    Token t;
    while (command(t)) skip_command(t);
  }

  void trees_block() {
    translate_.clear();
    translated_.clear();
    Token t;
    while (command(t)) {
      if (t.keyword("TRANSLATE"))
        translate_command(t.line);
      else if (t.keyword("TREE") || t.keyword("UTREE"))
        tree_command(t.line);
      else
        skip_command(t);
    }
  }

  // A name token in the Newick form (see nexus.h).
  std::string label(const Token& t) {
    std::string out;
    out.reserve(t.text.size());
    const std::string& s = t.text;
    for (std::size_t i = 0; i < s.size(); i++) {
      char c = s[i];
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
      if (c == '\0' || std::strchr("()[],:;", c) != nullptr)
        fail(t.line, format("the name %s holds '%c', which a tree file "
                            "cannot take",
                            shown(t.text).c_str(), c == '\0' ? ' ' : c));
      out += blank(static_cast<unsigned char>(c)) ? '_' : c;
    }
    if (out.empty()) fail(t.line, "an empty quoted name ''");
    return out;
  }

  void translate_command(long line) {
    auto unended = [&] { fail(line, "TRANSLATE does not end with ';'"); };
    for (;;) {
      Token key = lex_.next();
      if (key.is(';')) return;  // no entries, or a ',' after the last
      if (key.kind == Kind::end) unended();
      if (!key.name())
        fail(key.line, format("TRANSLATE: a key was expected, not %s",
                              shown(key.text).c_str()));
      Token nm = lex_.next();
      if (nm.kind == Kind::end) unended();
      if (nm.is(',') || nm.is(';'))
        fail(key.line,
             format("TRANSLATE entry %s has no name", plain(key.text).c_str()));
      if (!nm.name())
        fail(nm.line, format("TRANSLATE entry %s: %s cannot be a name",
                             plain(key.text).c_str(), shown(nm.text).c_str()));
      std::string name = label(nm);
      // A name of unquoted words with blanks between them, all on one line
      // (as R writes names that hold blanks), is one name.
      Token after = lex_.next();
      while (nm.kind == Kind::word && after.kind == Kind::word &&
             after.line == nm.line) {
        name += '_' + label(after);
        after = lex_.next();
      }
      auto seen = translate_.find(key.text);
      if (seen != translate_.end())
        fail(key.line, format("TRANSLATE key %s is given twice (first on "
                              "line %ld)",
                              plain(key.text).c_str(), seen->second.line));
      translate_.emplace(key.text, Translation{name, key.line});
      translated_.insert(name);
      if (after.is(';')) return;
      if (after.kind == Kind::end) unended();
      if (!after.is(','))
        fail(after.line,
             format("TRANSLATE entry %s: ',' or ';' was expected "
                    "after the name, not %s",
                    plain(key.text).c_str(), shown(after.text).c_str()));
    }
  }

  // The leaf name t stands for, in the Newick form.
  std::string leaf(const Token& t, const std::string& tree) {
    if (translate_.empty()) return label(t);
    auto it = translate_.find(t.text);
    if (it != translate_.end()) return it->second.name;
    std::string name = label(t);
    if (translated_.count(name) != 0) return name;
    fail(t.line, format("%s: the leaf %s is not a TRANSLATE key", tree.c_str(),
                        shown(t.text).c_str()));
  }

  void tree_command(long line) {
    NexusTree tree;
    tree.line = line;
    Token t = lex_.next();
    if (t.kind == Kind::word && t.text[0] == '*') {  // the default tree
      t.text.erase(0, 1);
      if (t.text.empty()) t = lex_.next();
    }
    if (t.name()) {
      tree.name = t.text;
      t = lex_.next();
    }
    const std::string what =
        tree.name.empty() ? std::string("tree") : "tree " + shown(tree.name);
    auto unended = [&] {
      fail(line, format("%s does not end with ';'", what.c_str()));
    };
    if (t.kind == Kind::end) unended();
    if (!t.is('='))
      fail(t.line, format("%s: '=' was expected after the name, not %s",
                          what.c_str(), shown(t.text).c_str()));

    std::vector<std::string> comments;
    t = lex_.next(&comments);
    for (const std::string& c : comments) {
      if (iequals(c, "&R")) tree.rooting = Rooting::rooted;
      if (iequals(c, "&U")) tree.rooting = Rooting::unrooted;
    }
    if (t.kind == Kind::end) unended();
    if (t.is(';')) fail(t.line, format("%s is empty", what.c_str()));
    if (!t.is('('))
      fail(t.line, format("%s does not start with '('", what.c_str()));

    // What has just been read: the start of an element is due, a leaf name
    // (or the label after a ')'), a ')', or a branch length.
    enum class State { element, named, closed, measured };
    State state = State::element;
    long depth = 1;
    std::string& out = tree.newick;
    out = "(";
    for (;;) {
      t = lex_.next();
      if (t.kind == Kind::end) unended();
      if (state == State::element) {
        if (t.is('(')) {
          depth++;
          out += '(';
        } else if (t.name()) {
          out += leaf(t, what);
          state = State::named;
        } else {
          fail(t.line, format("%s: a leaf name or '(' was expected, not %s",
                              what.c_str(), shown(t.text).c_str()));
        }
        continue;
      }
      if (t.name()) {
        if (depth == 0 && (state != State::closed || command_word(t)))
          unended();
        if (state != State::closed)
          fail(t.line, format("%s: ',' or ')' was expected before %s",
                              what.c_str(), shown(t.text).c_str()));
        state = State::named;  // the label of an inner node is dropped
      } else if (t.is(':') && state != State::measured) {
        Token len = lex_.next();
        if (len.kind == Kind::end) unended();
        if (len.kind != Kind::word || !is_number(len.text))
          fail(len.line, format("%s: the branch length %s is not a number",
                                what.c_str(), shown(len.text).c_str()));
        out += ':';
        out += len.text;
        state = State::measured;
      } else if (t.is(',') && depth > 0) {
        out += ',';
        state = State::element;
      } else if (t.is(')') && depth > 0) {
        depth--;
        out += ')';
        state = State::closed;
      } else if (t.is(';')) {
        if (depth > 0)
          fail(t.line,
               format("%s ends with %ld '(' not closed", what.c_str(), depth));
        out += ';';
        break;
      } else if (t.is(',') || t.is(')')) {
        fail(t.line, format("%s: %s after the last ')'", what.c_str(),
                            shown(t.text).c_str()));
      } else {
        fail(t.line, format("%s: %s was not expected here", what.c_str(),
                            shown(t.text).c_str()));
      }
    }
    trees_.push_back(std::move(tree));
  }

  Lexer lex_;
  std::string block_;  // name and line of the block being read
  long block_line_ = 0;
  std::unordered_map<std::string, Translation> translate_;
  std::unordered_set<std::string> translated_;  // the names translated to
  std::vector<NexusTree> trees_;
};

std::string read_stream(std::FILE* f) {
  std::string text;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  if (std::ferror(f))
    throw InputError("\nERROR: the NEXUS tree file could not be read\n");
  return text;
}

}  // namespace

bool looks_like_nexus(const std::string& text) {
  std::size_t i = 0;
  return nexus_start([&]() -> int {
    return i < text.size() ? static_cast<unsigned char>(text[i++]) : EOF;
  });
}

bool looks_like_nexus(std::FILE* f) {
  long pos = std::ftell(f);
  if (pos < 0) return false;
  bool yes = nexus_start([&] { return std::getc(f); });
  std::clearerr(f);
  std::fseek(f, pos, SEEK_SET);
  return yes;
}

std::vector<NexusTree> read_nexus_trees(const std::string& text) {
  return Reader(text).run();
}

std::vector<NexusTree> read_nexus_trees(std::FILE* f) {
  return read_nexus_trees(read_stream(f));
}

std::string newick_lines(const std::vector<NexusTree>& trees,
                         std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < trees.size(); i++) {
    out += trees[i].newick;
    out += '\n';
  }
  return out;
}

}  // namespace vornix
