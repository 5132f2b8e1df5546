// The pieces of reading files as users have them: header lines of
// character names, counting and skipping Newick trees, names files.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/model/character_names.h"
#include "ondrel/model/relaxed_names.h"
#include "ondrel/model/tree_source.h"
#include "vornix/error.h"

namespace {

using Names = std::optional<std::vector<std::string>>;

// A line is a header only when it cannot be read as a species row. "gape\tbuccal" gives two names
// because "buccal" is no measurement, while "Lepomis 01" gives none, since it may be a species
// followed by its two discrete states.
TEST(HeaderLine, RecognisedOnlyWhereNoSpeciesRowCouldStand) {
  struct Row {
    const char* line;
    // The number of names a header must hold: "a b c" against 2 is refused. An empty quoted field
    // in front is left out of the count, so "" "a" "b" still gives two names.
    long chars;
    bool continuous;
    Names names;
  };
  const Row rows[] = {
      {"\"gape width\" \"buccal length\"", 2, true,
       std::vector<std::string>{"gape width", "buccal length"}},
      {"\"\" \"a\" \"b\"", 2, true, std::vector<std::string>{"a", "b"}},
      {"gape\tbuccal", 2, true, std::vector<std::string>{"gape", "buccal"}},
      {"\"piscivory\"", 1, false, std::vector<std::string>{"piscivory"}},
      {"Lepomis_gulosus 0.5", 2, true, std::nullopt},  // a row going on
      {"Lepomis_gulosus 0.5 1e-3", 2, true, std::nullopt},
      {"Lepomis 01", 2, false, std::nullopt},
      {"Lepomis 0 1", 2, false, std::nullopt},
      {"a b c", 2, true, std::nullopt},
      {"", 1, true, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(ondrel::header_names(r.line, r.chars, r.continuous), r.names);
  }
}

TEST(NewickTrees, CountedAndSkippedOutsideCommentsAndQuotes) {
  struct Row {
    std::string text;
    long count;
    // What is left starts right after the semicolon that ended the tree, so the line feed behind
    // it stays. With no finished tree, as in "(A,B)", the count is 0 and skipping one leaves an
    // empty text.
    std::string after_one;  // the text once the first tree is skipped
  };
  const Row rows[] = {
      {"(A,B);\n(B,A);\n", 2, "\n(B,A);\n"},
      {"[a; comment [nested;]](A,B);(C,D);", 2, "(C,D);"},
      {"('a;b',C);", 1, ""},
      {"(A,B)", 0, ""},
      {"", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Semicolons inside brackets or quotes end no tree: "('a;b',C);" counts as 1.
    EXPECT_EQ(ondrel::count_newick_trees(r.text), r.count);
    EXPECT_EQ(ondrel::drop_newick_trees(r.text, 1), r.after_one);
    EXPECT_EQ(ondrel::drop_newick_trees(r.text, 0), r.text);
  }
}

// The caller owns the stream and must close it.
std::FILE* holding(const std::string& text) { return ondrel::text_file(text); }

TEST(NamesFile, OneNameALineAndEmptyLinesRefused) {
  // The three kinds of line end are mixed here. The blanks around "gape" are stripped, the one
  // inside "buccal length" stays, and empty lines after the last name are let through.
  std::FILE* f = holding(" gape \r\nbuccal length\rpiscivory\n\n\n");
  EXPECT_EQ(ondrel::read_names(f, "names"),
            (std::vector<std::string>{"gape", "buccal length", "piscivory"}));
  std::fclose(f);
  // The same empty line with a name after it is an error, told with its line number.
  f = holding("gape\n\npiscivory\n");
  try {
    ondrel::read_names(f, "names");
    ADD_FAILURE() << "an empty line went in";
  } catch (const vornix::InputError& e) {
    EXPECT_NE(e.text().find("names file \"names\", line 2"), std::string::npos);
  }
  std::fclose(f);
  // The first argument is the number of names found, the second the number needed; an empty result
  // means they agree.
  EXPECT_EQ(ondrel::names_fault(3, 3, "names"), "");
  EXPECT_NE(ondrel::names_fault(4, 3, "names").find("holds 4 names"),
            std::string::npos);
}

// Names the pictures (XML), the results file and the terminal cannot show
// as they stand are refused, each shown with its unfit bytes escaped.
TEST(NamesFile, NamesThatAreNotPrintableUtf8Refused) {
  // The literal is split after \xe9 because a hex escape takes in every hex digit that follows,
  // and "d" is one.
  const std::pair<const char*, const char*> rows[] = {
      {"gape\nfe\xe9" "d\npiscivory\n", "line 2: the name \"fe\\xE9d\" is not UTF-8 text;"},
      {"gape\n\x1b[31mred\n", "line 2: the name \"\\x1B[31mred\" holds a control character;"},
      {"a\x7f b\n", "line 1: the name \"a\\x7F b\" holds a control character;"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.first);
    std::FILE* f = holding(r.first);
    try {
      ondrel::read_names(f, "names");
      ADD_FAILURE() << "an unfit name went in";
    } catch (const vornix::InputError& e) {
      EXPECT_NE(e.text().find(std::string("names file \"names\", ") + r.second),
                std::string::npos)
          << e.text();
    }
    // Closing after the catch block releases the stream whether or not the read threw.
    std::fclose(f);
  }
  // Multi-byte characters are accepted, and so is a tab inside a name, although it is a control
  // character.
  std::FILE* f = holding("f\xc3\xa9" "d\tfine\n\xe2\x88\x9a\xce\xb1\n");
  EXPECT_EQ(ondrel::read_names(f, "names").size(), 2u);
  std::fclose(f);
}

TEST(RelaxedName, QuotedOrOneWordWithTheFieldRefusals) {
  struct Row {
    const char* text;
    const char* name;  // nullptr: refused
  };
  const Row rows[] = {
      {"  \"Lepomis gibbosus\" 1.0", "Lepomis gibbosus"},
      {"Acantharchus_pomotis\t0.1", "Acantharchus_pomotis"},
      {"A(b) 1", nullptr},
      {"\"unclosed 1\n", nullptr},
      {"\n", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::FILE* f = holding(r.text);
    // A null name must not reach EXPECT_EQ, which would compare a string with a null pointer.
    if (r.name != nullptr) {
      EXPECT_EQ(ondrel::read_relaxed_name(f, 1), r.name);
    } else {
      EXPECT_THROW(ondrel::read_relaxed_name(f, 1), vornix::InputError);
    }
    std::fclose(f);
  }
}

}  // namespace
