// A strict reader of the small XML the program writes (SVG pictures): an
// optional declaration, comments, elements with quoted attributes, text with
// the five named entities and character references.  Anything else, a tag
// closed out of order, a repeated attribute or a second root is an error
// (std::runtime_error naming the offset).
#pragma once

#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace xml {

// An element owns its whole subtree by value, so copying one copies everything below it. The text
// runs around child elements are joined in order: "a<b/>c" inside an element gives the text "ac",
// and where the child stood is not kept.
struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;  // the text directly inside, entities replaced
  std::vector<Element> children;

  // An absent attribute and an empty one both give "". Look in attrs where the difference matters.
  std::string attr(const std::string& a) const {
    auto it = attrs.find(a);
    return it == attrs.end() ? "" : it->second;
  }
  // Every element below (and including) this one named `n`, in order.
  void collect(const std::string& n, std::vector<const Element*>& out) const {
    if (name == n) out.push_back(this);
    for (const Element& c : children) c.collect(n, out);
  }
  // The pointers lead into this element's own tree, so they hold only while it lives and its
  // children vectors are unchanged. Keep the parsed root in a variable before calling this. The
  // order is that of the opening tags, a parent before its children.
  std::vector<const Element*> all(const std::string& n) const {
    std::vector<const Element*> out;
    collect(n, out);
    return out;
  }
};

// A recursive-descent reader with one cursor, i_, which only moves forward. Each helper starts at
// the cursor and leaves it just past what it took, so the order of the calls is the grammar. A
// reader therefore serves for one call of document().
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}

  Element document() {
    // The declaration counts only at offset 0. After a leading blank, "<?xml" would be taken for
    // an element and fail as a bad name.
    if (s_.compare(0, 5, "<?xml") == 0) {
      const auto end = s_.find("?>");
      if (end == std::string::npos) fail("unclosed declaration");
      i_ = end + 2;
    }
    misc();
    if (i_ >= s_.size() || s_[i_] != '<') fail("no root element");
    Element root = element();
    misc();
    if (i_ != s_.size()) fail("content after the root element");
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("XML: " + why + " at offset " + std::to_string(i_));
  }
  static bool namestart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
  }
  static bool namechar(char c) {
    return namestart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' ||
           c == '.';
  }
  void space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) i_++;
  }
  // Blanks and comments between elements.
  void misc() {
    for (;;) {
      space();
      // The cursor may equal the size here: compare then sees an empty string, which differs, and
      // the loop ends.
      if (s_.compare(i_, 4, "<!--") != 0) return;
      comment();
    }
  }
  void comment() {
    // The search starts behind the opening "<!--", so its own dashes cannot serve as the end:
    // "<!-->" is still unclosed.
    const auto end = s_.find("-->", i_ + 4);
    if (end == std::string::npos) fail("unclosed comment");
    i_ = end + 3;
  }
  std::string name() {
    if (i_ >= s_.size() || !namestart(s_[i_])) fail("bad name");
    const std::size_t b = i_;
    while (i_ < s_.size() && namechar(s_[i_])) i_++;
    return s_.substr(b, i_ - b);
  }
  // Character data up to `stop`, with its entities replaced.
  std::string chars(char stop) {
    // This returns both at `stop`, which is left unread, and at the end of the input. The caller
    // has to check which of the two it was.
    std::string out;
    while (i_ < s_.size() && s_[i_] != stop) {
      const char c = s_[i_];
      // This can only happen inside an attribute value; in element text '<' is the stop character
      // and ends the loop first.
      if (c == '<') fail("'<' in text or value");
      // The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative and so
      // passing for control characters.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r')
        fail("control character");
      if (c != '&') {
        out += c;
        i_++;
        continue;
      }
      const auto semi = s_.find(';', i_);
      if (semi == std::string::npos) fail("unended entity");
      const std::string e = s_.substr(i_ + 1, semi - i_ - 1);
      static const std::map<std::string, std::string> named = {
          {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
      if (named.count(e)) {
        out += named.at(e);
      } else if (e.size() > 1 && e[0] == '#') {
        const bool hex = e[1] == 'x';
        const std::string digits = e.substr(hex ? 2 : 1);
        if (digits.empty() ||
            digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                std::string::npos)
          fail("bad character reference");
        // Only the form of the number is checked. Every character reference becomes a single '?',
        // so "&#65;" and "&#x42;" read alike.
        out += '?';
      } else {
        fail("unknown entity &" + e + ";");
      }
      i_ = semi + 1;
    }
    return out;
  }
  Element element() {
    i_++;  // '<'
    Element el;
    el.name = name();
    for (;;) {
      // The position before the blanks shows whether there were any. In `a="1"b="2"` the cursor
      // does not move before b, which is the error below.
      const std::size_t before = i_;
      space();
      if (i_ >= s_.size()) fail("unended tag");
      if (s_[i_] == '/' || s_[i_] == '>') break;
      if (i_ == before) fail("attributes not separated");
      const std::string a = name();
      space();
      if (i_ >= s_.size() || s_[i_] != '=') fail("attribute without value");
      i_++;
      space();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) fail("unquoted value");
      // The quote that opened the value is the one that ends it, so the other kind may stand
      // inside.
      const char q = s_[i_++];
      std::string v = chars(q);
      if (i_ >= s_.size()) fail("unended value");
      i_++;
      // emplace does not overwrite an existing key; its false result is what reveals the repeat.
      if (!el.attrs.emplace(a, v).second) fail("repeated attribute " + a);
    }
    if (s_[i_] == '/') {
      if (s_.compare(i_, 2, "/>") != 0) fail("bad empty tag");
      i_ += 2;
      return el;
    }
    i_++;  // '>'
    for (;;) {
      el.text += chars('<');
      if (i_ >= s_.size()) fail("unclosed element " + el.name);
      if (s_.compare(i_, 4, "<!--") == 0) {
        comment();
      } else if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        if (name() != el.name) fail("closing tag does not match " + el.name);
        space();
        if (i_ >= s_.size() || s_[i_] != '>') fail("bad closing tag");
        i_++;
        return el;
      } else {
        // Each level of nesting is one level of recursion. Whatever follows '<' must start a name,
        // so a CDATA section or a processing instruction fails there.
        el.children.push_back(element());
      }
    }
  }

  // Only a reference is held: the text must outlive the reader.
  const std::string& s_;
  std::size_t i_ = 0;
};

inline Element parse(const std::string& text) { return Reader(text).document(); }

}  // namespace xml
