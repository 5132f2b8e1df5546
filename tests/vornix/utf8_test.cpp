// Whether text can stand in XML, JSON and on a terminal as it is, and how
// messages show the bytes that cannot.
#include "vornix/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, FitTextAndHowUnfitBytesAreShown) {
  struct Row {
    std::string text, unfit, shown;
  };
  // An empty reason means the text can stand as it is; unfit_text must return exactly this for the
  // first three rows.
  const std::string none;
  const std::string notutf8 = "is not UTF-8 text", control = "holds a control character";
  // Some literals are split because a hexadecimal escape takes in every hex digit after it:
  // without the break, the "d" after \xa9 would join the escape. The last row is well-formed UTF-8
  // for U+009B, so it counts as a control character, yet both of its bytes are shown escaped.
  const Row rows[] = {
      {"gape width", none, "gape width"},
      {"tab\there", none, "tab\there"},
      {"f\xc3\xa9" "d \xe2\x88\x9a \xf0\x9f\x90\x9f", none, "f\xc3\xa9" "d \xe2\x88\x9a \xf0\x9f\x90\x9f"},
      {"ga\xffpe", notutf8, "ga\\xFFpe"},
      {"cut \xc3", notutf8, "cut \\xC3"},
      {"stray \x80", notutf8, "stray \\x80"},
      {"overlong \xc0\xaf", notutf8, "overlong \\xC0\\xAF"},
      {"surrogate \xed\xa0\x80", notutf8, "surrogate \\xED\\xA0\\x80"},
      {"beyond \xf4\x90\x80\x80", notutf8, "beyond \\xF4\\x90\\x80\\x80"},
      {"\x1b[31mred", control, "\\x1B[31mred"},
      {"line\nend", control, "line\\x0Aend"},
      {"del\x7f", control, "del\\x7F"},
      {"c1 \xc2\x9b", control, "c1 \\xC2\\x9B"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.shown);
    EXPECT_EQ(vornix::unfit_text(r.text), r.unfit);
    EXPECT_EQ(vornix::shown_text(r.text), r.shown);
  }
}

}  // namespace
