// The pictures: well-formed SVG holding what they show (every pair, every
// cell, the names, the p-value), text that neither overlaps nor leaves the
// picture for 2 to 12 characters, colours that run the right way, the
// mathematics they draw against closed forms, and the observer's files,
// the same when the case is replayed from a recording.
#include "ondrel/out/plots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "ondrel/engine/recorder.h"
#include "ondrel/math/chisquare.h"
#include "support/xml.h"
#include "vornix/bytes.h"
#include "vornix/error.h"

namespace {

using namespace ondrel;
using namespace ondrel::plots;

const double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Fixtures: pictures of n characters with awkward names.

std::vector<std::string> awkward_names(long n) {
  // The names cover markup characters that need escaping, a very short name, and two that begin
  // alike and so can be cut to the same text.
  const char* base[] = {"Gape width", "Piscivory", "Gulosus & <Lep>",
                        "Mouth protrusion index", "W", "Body depth (mm)",
                        "Buccal length", "Buccal length at 2 yr"};
  std::vector<std::string> v;
  // From the ninth character on the names repeat, so a picture of 12 also has to cope with equal
  // names.
  for (long i = 0; i < n; i++) v.push_back(base[i % 8]);
  if (n > 8) v[8] = "Gape width, adults";
  return v;
}

// Each unordered pair counts once: 12 characters give 66. The pairs run (0,1), (0,2), ... with the
// second index fastest.
long pairs(long n) { return n * (n - 1) / 2; }

PathPlot paths(long n, bool bands) {
  PathPlot p;
  p.title = "Case 1: the correlations after each chain";
  p.lines = {"Data set 1, tree 1: 28 species", "The unconstrained pass"};
  p.names = awkward_names(n);
  p.sweeps = 1000;
  p.last_sweeps = 5000;
  for (long c = 1; c <= 20; c++) p.chains.push_back(c);
  for (long k = 0; k < pairs(n); k++) {
    const double limit = 0.95 * std::sin(1.3 * static_cast<double>(k) + 0.4);
    std::vector<double> v;
    for (long c = 1; c <= 20; c++)
      v.push_back(limit * (1 - std::exp(-static_cast<double>(c) / 4)));
    p.values.push_back(v);
    p.bands.push_back(bands && k % 2 == 0 ? std::optional<Band>(Band{limit, 0.04})
                                          : std::nullopt);
    // Every third pair with the 95% interval of its final value.
    p.intervals.push_back(bands && k % 3 == 0
                              ? std::optional<Interval>(Interval{std::max(-1.0, limit - 0.3),
                                                                 std::min(1.0, limit + 0.2)})
                              : std::nullopt);
  }
  return p;
}

HeatPlot heat(long n, bool intervals) {
  HeatPlot h;
  h.title = "Case 1: the correlations of the estimate";
  h.lines = {"Data set 1, tree 1: 28 species"};
  h.names = awkward_names(n);
  // Off the diagonal the values step through -0.99, -0.66, -0.33, 0, 0.33, 0.66 and 0.99. They
  // depend on i + j alone, which keeps the matrix symmetric.
  h.correlation = Matrix(n);
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++)
      h.correlation[i][j] =
          i == j ? 1.0 : -0.99 + 1.98 * static_cast<double>((i + j) % 7) / 6;
  // One interval for each of the n * n cells, the diagonal included, though the picture writes
  // none there.
  if (intervals)
    for (long k = 0; k < n * n; k++)
      h.intervals.push_back(Interval{-0.999, -0.001});
  return h;
}

TestPlot test(double statistic, long df) {
  TestPlot t;
  t.title = "Case 1: the test of independence of the two sets of characters";
  t.lines = {"Sets: {1, 2} and {3}"};
  t.statistic = statistic;
  t.df = df;
  return t;
}

// A forest of the pairs of n characters: with `intervals` every pair has
// one from its standard errors, and every other pair a bootstrap interval.
ForestPlot forest(long n, bool intervals) {
  ForestPlot f;
  f.title = "Case 1: every correlation of the estimate";
  f.lines = {"Data set 1, tree 1: 28 species"};
  const std::vector<std::string> names = awkward_names(n);
  long k = 0;
  for (long i = 0; i < n; i++)
    for (long j = i + 1; j < n; j++, k++) {
      ForestRow r;
      r.label = names[i] + " \xe2\x80\x93 " + names[j];
      r.estimate = k == 1 ? NaN : 0.95 * std::sin(1.3 * static_cast<double>(k) + 0.4);
      if (intervals) {
        r.interval = Interval{std::max(-1.0, r.estimate - 0.3), std::min(1.0, r.estimate + 0.2)};
        if (k % 2 == 0) r.boot = Interval{-0.999, 0.999};
      }
      f.rows.push_back(r);
    }
  return f;
}

struct Picture {
  std::string what;
  std::string svg;
};

std::vector<Picture> pictures() {
  std::vector<Picture> v;
  for (long n : {2L, 3L, 5L, 12L})
    for (bool extra : {false, true}) {
      const std::string tag = std::to_string(n) + (extra ? " with hooks" : "");
      v.push_back({"paths " + tag, correlation_paths_svg(paths(n, extra))});
      v.push_back({"heat map " + tag, heatmap_svg(heat(n, extra))});
      v.push_back({"forest " + tag, forest_svg(forest(n, extra))});
    }
  for (double s : {-1.0, 0.0, 2.5, 39.0, 1e9, NaN})
    for (long df : {1L, 2L, 7L, 66L}) {
      v.push_back({"test " + std::to_string(s) + " df " + std::to_string(df),
                   test_svg(test(s, df))});
      TestPlot boot = test(s, df);
      for (int k = 0; k < 200; k++) boot.replicates.push_back(k % 17 == 0 ? NaN : 0.05 * k);
      boot.boot_p = 0.0123;
      v.push_back({"test with the bootstrap " + std::to_string(s) + " df " + std::to_string(df),
                   test_svg(boot)});
    }
  return v;
}

// ---------------------------------------------------------------------------
// Where a text element lies, by the same conservative measure of text the
// layout uses.

struct Box {
  double x0, y0, x1, y1;
  bool turned45 = false;  // labels at 45 degrees: only kept inside
};

// strtod stops at the first character that is no part of a number, and gives 0 when there is none
// at all.
double num(const xml::Element& e, const char* a) {
  return std::strtod(e.attr(a).c_str(), nullptr);
}

// Builds the box the text would fill unturned, then turns its corners if the element is rotated
// and returns the upright rectangle around them.
Box box_of(const xml::Element& t) {
  const double size = num(t, "font-size");
  const double w = text_width(t.text, size);
  const double x = num(t, "x"), y = num(t, "y");
  const std::string anchor = t.attr("text-anchor");
  // x is the middle, the end or the start of the text, as text-anchor says; any other value counts
  // as the start.
  const double left = anchor == "middle" ? x - w / 2 : anchor == "end" ? x - w : x;
  // y is the baseline and grows downwards, so the box reaches 0.8 of the size above it and 0.25
  // below. Size 12 at y = 100 gives 90.4 to 103.
  Box b{left, y - 0.8 * size, left + w, y + 0.25 * size};
  double angle = 0, cx = 0, cy = 0;
  // All three numbers must be read: an element with no transform, or a rotate without its centre,
  // falls through to the unturned box.
  if (std::sscanf(t.attr("transform").c_str(), "rotate(%lf %lf %lf)", &angle, &cx,
                  &cy) == 3) {
    const double a = angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
    double xs[4] = {b.x0, b.x1, b.x0, b.x1}, ys[4] = {b.y0, b.y0, b.y1, b.y1};
    // Starts inside out, so that the first corner sets all four sides.
    Box r{1e300, 1e300, -1e300, -1e300};
    for (int k = 0; k < 4; k++) {
      const double u = cx + (xs[k] - cx) * c - (ys[k] - cy) * s;
      const double v = cy + (xs[k] - cx) * s + (ys[k] - cy) * c;
      r.x0 = std::min(r.x0, u);
      r.x1 = std::max(r.x1, u);
      r.y0 = std::min(r.y0, v);
      r.y1 = std::max(r.y1, v);
    }
    // A quarter turn leaves the rectangle upright and its bounds exact: |-90| - 90 is 0, so the
    // flag stays false. For -45 the difference is 45, and the rectangle is larger than the text it
    // surrounds.
    r.turned45 = std::fabs(std::fabs(angle) - 90) > 1e-9;
    return r;
  }
  return b;
}

// ---------------------------------------------------------------------------

TEST(XmlCheck, RefusesWhatIsNotWellFormed) {
  const char* bad[] = {
      "<svg><g></svg></g>",         // closed out of order
      "<svg><text>a & b</text></svg>",  // bare ampersand
      "<svg x=1/>",                 // unquoted value
      "<svg x=\"1\" x=\"2\"/>",     // repeated attribute
      "<svg/><svg/>",               // two roots
      "<svg><text>a < b</text></svg>",
      "<svg>",                      // unclosed
      "<svg a=\"&nbsp;\"/>",        // unknown entity
  };
  // The picture tests lean on this parser to notice broken markup, so its refusals are checked
  // before its results are used.
  for (const char* s : bad) EXPECT_THROW(xml::parse(s), std::runtime_error) << s;
  // One good document takes in the declaration, a comment, both kinds of quotes and the entities,
  // which must come back decoded.
  const xml::Element e = xml::parse(
      "<?xml version=\"1.0\"?>\n<svg w='1'><!-- c --><text x=\"2\">a &amp; "
      "&lt;b&gt;</text></svg>\n");
  EXPECT_EQ(e.name, "svg");
  ASSERT_EQ(e.all("text").size(), 1u);
  EXPECT_EQ(e.all("text")[0]->text, "a & <b>");
}

TEST(Plots, PicturesAreWellFormedSvgOfTheirSize) {
  for (const Picture& p : pictures()) {
    SCOPED_TRACE(p.what);
    // Declared outside the macro, whose statement runs in a block of its own; the checks below
    // need the parsed root.
    xml::Element root;
    ASSERT_NO_THROW(root = xml::parse(p.svg));
    EXPECT_EQ(root.name, "svg");
    EXPECT_EQ(root.attr("xmlns"), "http://www.w3.org/2000/svg");
    const double w = num(root, "width"), h = num(root, "height");
    EXPECT_GT(w, 300);
    EXPECT_GT(h, 200);
    // With the viewBox equal to the size, one unit of the coordinates is one unit of width and
    // height, so text positions can be compared with them directly.
    EXPECT_EQ(root.attr("viewBox"), "0 0 " + root.attr("width") + " " + root.attr("height"));
  }
}

// Every text of the picture lies inside it, apart from every other text.
void expect_text_apart(const std::string& svg) {
  {
    const xml::Element root = xml::parse(svg);
    const double w = num(root, "width"), h = num(root, "height");
    std::vector<Box> boxes;
    std::vector<std::string> texts;
    for (const xml::Element* t : root.all("text")) {
      boxes.push_back(box_of(*t));
      texts.push_back(t->text);
    }
    for (std::size_t a = 0; a < boxes.size(); a++) {
      const Box& u = boxes[a];
      EXPECT_TRUE(u.x0 >= 0 && u.y0 >= 0 && u.x1 <= w && u.y1 <= h)
          << "\"" << texts[a] << "\" leaves the picture: " << u.x0 << " " << u.y0
          << " " << u.x1 << " " << u.y1 << " in " << w << " x " << h;
      for (std::size_t b = a + 1; b < boxes.size(); b++) {
        const Box& v = boxes[b];
        if (u.turned45 || v.turned45) continue;
        const bool apart = u.x1 <= v.x0 + 0.5 || v.x1 <= u.x0 + 0.5 ||
                           u.y1 <= v.y0 + 0.5 || v.y1 <= u.y0 + 0.5;
        EXPECT_TRUE(apart) << "\"" << texts[a] << "\" overlaps \"" << texts[b] << "\"";
      }
    }
  }
}

TEST(Plots, TextNeitherOverlapsNorLeavesThePicture) {
  for (const Picture& p : pictures()) {
    SCOPED_TRACE(p.what);
    expect_text_apart(p.svg);
  }
}

// The heat map's 45-degree column names: neighbours stay apart along the
// direction across the text.
TEST(Plots, TurnedColumnNamesKeepApart) {
  const xml::Element root = xml::parse(heatmap_svg(heat(12, false)));
  std::vector<std::pair<double, double>> at;
  for (const xml::Element* t : root.all("text")) {
    double a = 0, cx = 0, cy = 0;
    if (std::sscanf(t->attr("transform").c_str(), "rotate(%lf %lf %lf)", &a, &cx, &cy) ==
            3 &&
        a == -45)
      at.emplace_back(cx, num(*t, "font-size"));
  }
  // Without this count the loop below would pass on an empty list if the names were no longer
  // turned.
  ASSERT_EQ(at.size(), 12u);  // the names are turned
  // Lines at 45 degrees lie apart by the horizontal gap times sqrt(0.5). At font size 10 at least
  // 12 is asked for, so the gap must be about 17. The difference is signed, so the names must also
  // run from left to right.
  for (std::size_t k = 1; k < at.size(); k++)
    EXPECT_GE((at[k].first - at[k - 1].first) * std::sqrt(0.5), 1.2 * at[k].second);
}

TEST(Plots, PathsShowEveryPairWithItsNamesAndLastValue) {
  for (long n : {2L, 5L, 12L}) {
    SCOPED_TRACE(n);
    PathPlot p = paths(n, true);
    // A value that is not a number breaks its line in two.
    p.values[0][7] = NaN;
    const xml::Element root = xml::parse(correlation_paths_svg(p));
    EXPECT_EQ(root.all("polyline").size(), static_cast<std::size_t>(pairs(n) + 1));
    std::vector<std::string> texts;
    for (const xml::Element* t : root.all("text")) texts.push_back(t->text);
    const std::vector<std::string> cut = short_names(p.names, kNameChars);
    long k = 0;
    for (long i = 0; i < n; i++)
      for (long j = i + 1; j < n; j++, k++) {
        const std::string label = cut[i] + " \xe2\x80\x93 " + cut[j];
        EXPECT_NE(std::find(texts.begin(), texts.end(), label), texts.end()) << label;
      }
    // Bands of ±tolerance for the pairs that have one.
    long banded = 0;
    for (const xml::Element* r : root.all("rect"))
      if (r->attr("fill-opacity") == "0.12") banded++;
    EXPECT_EQ(banded, (pairs(n) + 1) / 2);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Chain (1000 sweeps each, the last 5000)"),
              texts.end());
  }
}

// The 95% interval of a final value: a vertical bar with caps in the
// pair's colour, within the frame's range of values.
TEST(Plots, PathsShowTheIntervalsOfTheFinalValues) {
  const PathPlot p = paths(5, true);
  const xml::Element root = xml::parse(correlation_paths_svg(p));
  long bars = 0, with = 0;
  for (const auto& v : p.intervals) with += v.has_value();
  for (const xml::Element* l : root.all("line"))
    if (l->attr("x1") == l->attr("x2") && l->attr("stroke-width") == "1.6") {
      bars++;
      // Inside the picture's frame: the range of values takes it in.
      EXPECT_GT(num(*l, "y1"), num(*l, "y2"));
    }
  EXPECT_EQ(bars, with);
  EXPECT_GT(with, 0);
  // Without intervals no bar.
  PathPlot plain = paths(5, false);
  long none = 0;
  const xml::Element bare = xml::parse(correlation_paths_svg(plain));
  for (const xml::Element* l : bare.all("line"))
    none += l->attr("x1") == l->attr("x2") && l->attr("stroke-width") == "1.6";
  EXPECT_EQ(none, 0);
}

TEST(Plots, ConstrainedPairsAreLeftOut) {
  PathPlot p = paths(3, false);
  // One flag per pair in the usual order, so here the pair of the first two characters stays. Left
  // empty, as in the other tests, shown hides nothing.
  p.shown = {true, false, false};
  const xml::Element root = xml::parse(correlation_paths_svg(p));
  EXPECT_EQ(root.all("polyline").size(), 1u);
  // With nothing left to draw, the picture must still be valid and say so in words.
  p.shown = {false, false, false};
  std::string texts;
  const xml::Element none = xml::parse(correlation_paths_svg(p));
  for (const xml::Element* t : none.all("text")) texts += t->text + "\n";
  EXPECT_NE(texts.find("no pair of characters to draw"), std::string::npos);
}

// The colour of a cell: blue at -1, near white at 0, red at 1, and the
// scale beside it runs the same way (1 at the top).
TEST(Plots, HeatMapColoursRunFromBlueThroughWhiteToRed) {
  HeatPlot h;
  h.names = {"a", "b", "c", "d"};
  h.correlation = Matrix(4);
  // The first row holds both ends of the scale, the middle and a missing value, so cells 0 to 3
  // cover the main colours.
  const double r[4][4] = {{1, -1, 0, NaN}, {-1, 1, 0.25, 0}, {0, 0.25, 1, 0},
                          {NaN, 0, 0, 1}};
  for (long i = 0; i < 4; i++)
    for (long j = 0; j < 4; j++) h.correlation[i][j] = r[i][j];
  const xml::Element root = xml::parse(heatmap_svg(h));
  std::vector<std::string> cells;
  // Cells are told from the other rectangles by a six-digit fill together with a white stroke.
  for (const xml::Element* e : root.all("rect"))
    if (e->attr("fill").size() == 7 && e->attr("stroke") == "#ffffff")
      cells.push_back(e->attr("fill"));
  // The cells come row by row, four to a row, so index 6 is row 1, column 2, where the value is
  // 0.25.
  ASSERT_EQ(cells.size(), 16u);
  EXPECT_EQ(cells[0], "#b2182b");  // 1
  EXPECT_EQ(cells[1], "#2166ac");  // -1
  EXPECT_EQ(cells[2], "#f7f7f7");  // 0
  EXPECT_EQ(cells[3], "#c8c8c8");  // not a number: grey
  EXPECT_EQ(cells[6], "#fddbc7");  // 0.25
  std::vector<std::string> values;
  for (const xml::Element* t : root.all("text")) values.push_back(t->text);
  // The diagonal is written as a bare 1, other values with two decimals and a true minus sign. The
  // literal is split after \x92 because the digit 1 would otherwise be read as part of the hex
  // escape.
  for (const char* v : {"1", "\xe2\x88\x92" "1.00", "0.00", "n/a", "0.25"})
    EXPECT_NE(std::find(values.begin(), values.end(), v), values.end()) << v;

  const std::vector<const xml::Element*> stops = root.all("stop");
  // Three stops are the fewest that can hold red, near white and blue.
  ASSERT_GE(stops.size(), 3u);
  EXPECT_EQ(stops.front()->attr("stop-color"), "#b2182b");
  EXPECT_EQ(stops.back()->attr("stop-color"), "#2166ac");
  for (std::size_t k = 1; k < stops.size(); k++)
    EXPECT_LE(num(*stops[k - 1], "offset"), num(*stops[k], "offset"));
}

TEST(Plots, HeatMapWritesNamesAndIntervals) {
  const HeatPlot h = heat(5, true);
  const xml::Element root = xml::parse(heatmap_svg(h));
  std::vector<std::string> texts;
  for (const xml::Element* t : root.all("text")) texts.push_back(t->text);
  // Each name twice (row and column), escaped in the file and whole here.
  for (const std::string& name : short_names(h.names, kNameChars))
    EXPECT_EQ(std::count(texts.begin(), texts.end(), name), 2) << name;
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Gulosus & <Lep>"), texts.end());
  // Off the diagonal, every cell has its interval.
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "[\xe2\x88\x92" "1.00, \xe2\x88\x92" "0.00]"),
            0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "[\xe2\x88\x92" "1.00, 0.00]"), 20);
}

// Every pair has its row: the whole label, the estimate and its intervals
// written beside it, the dot where the estimate stands and each interval's
// bar from its lower to its upper end, on the scale from -1 to 1.
TEST(Plots, ForestShowsEveryPairWithItsIntervals) {
  ForestPlot f;
  f.title = "Case 1";
  const std::string longname = "Buccal cavity length, size-corrected";
  f.rows = {{"Gape width \xe2\x80\x93 " + longname, 0.5, Interval{0.25, 0.75}, Interval{0, 0.9}},
            {"Gape width \xe2\x80\x93 Piscivory", -0.5, std::nullopt, std::nullopt}};
  const xml::Element root = xml::parse(forest_svg(f));
  std::vector<std::string> texts;
  double x0 = 0, x1 = 0;  // where the ticks -1 and 1 stand
  for (const xml::Element* t : root.all("text")) {
    texts.push_back(t->text);
    if (t->text == "\xe2\x88\x92" "1.0") x0 = num(*t, "x");
    if (t->text == "1.0") x1 = num(*t, "x");
  }
  ASSERT_GT(x1, x0);
  auto at = [&](double r) { return x0 + (r + 1) / 2 * (x1 - x0); };
  for (const char* want : {"0.50 [0.25, 0.75]", "[0.00, 0.90]", "\xe2\x88\x92" "0.50",
                           "bootstrap"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
  EXPECT_NE(std::find(texts.begin(), texts.end(), f.rows[0].label), texts.end());
  const std::vector<const xml::Element*> dots = root.all("circle");
  ASSERT_EQ(dots.size(), 2u);
  EXPECT_NEAR(num(*dots[0], "cx"), at(0.5), 0.1);
  EXPECT_NEAR(num(*dots[1], "cx"), at(-0.5), 0.1);
  // The bars: horizontal lines of the two interval colours.
  std::vector<std::pair<double, double>> se, boot;
  for (const xml::Element* l : root.all("line")) {
    if (num(*l, "y1") != num(*l, "y2") || num(*l, "x1") == num(*l, "x2")) continue;
    if (l->attr("stroke") == "#1f5fa8") se.emplace_back(num(*l, "x1"), num(*l, "x2"));
    if (l->attr("stroke") == "#e0701c") boot.emplace_back(num(*l, "x1"), num(*l, "x2"));
  }
  // One bar of each, and a sample of each in the key.
  ASSERT_EQ(se.size(), 2u);
  ASSERT_EQ(boot.size(), 2u);
  EXPECT_NEAR(se[0].first, at(0.25), 0.1);
  EXPECT_NEAR(se[0].second, at(0.75), 0.1);
  EXPECT_NEAR(boot[0].first, at(0.0), 0.1);
  EXPECT_NEAR(boot[0].second, at(0.9), 0.1);

  // Without intervals the picture says where they come from.
  f.rows = {{"a \xe2\x80\x93 b", 0.1, std::nullopt, std::nullopt}};
  std::string all;
  const xml::Element bare = xml::parse(forest_svg(f));
  for (const xml::Element* t : bare.all("text")) all += t->text + "\n";
  EXPECT_NE(all.find("no intervals: --errors or --converge gives them\n"), std::string::npos)
      << all;
}

TEST(Plots, TestWritesTheStatisticAndItsPValue) {
  struct Case {
    double statistic;
    long df;
    const char* stat;
    const char* p;
  };
  // The values have known tails. With 2 degrees of freedom the tail is exp(-x / 2), so 2 ln 1000
  // gives 0.001 and 60 gives about 9.4e-14; 3.8415 is the 5 percent point for 1. A statistic at or
  // below zero has the whole distribution beyond it, so p is 1.
  const Case cases[] = {
      {3.841458820694124, 1, "statistic = 3.84", "p = 0.05"},
      {2 * std::log(1000.0), 2, "statistic = 13.82", "p = 0.001"},
      {0.0, 3, "statistic = 0.00", "p = 1"},
      {-0.5, 3, "statistic = \xe2\x88\x92" "0.50", "p = 1"},
      {60.0, 2, "statistic = 60.00", "p = 9.4e-14"},
      {NaN, 2, "statistic: not a number", "p-value: not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat);
    const xml::Element root = xml::parse(test_svg(test(c.statistic, c.df)));
    std::vector<std::string> texts;
    for (const xml::Element* t : root.all("text")) texts.push_back(t->text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.stat), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.p), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "\xcf\x87\xc2\xb2 density, df = " + std::to_string(c.df)),
              texts.end());
  }
}

// The statistic's line stands where the statistic is on the x axis, and the
// shaded tail begins there.
TEST(Plots, TestLineStandsAtTheStatistic) {
  const xml::Element root = xml::parse(test_svg(test(4.0, 2)));
  double x0 = 0, x10 = 0;  // where the ticks 0 and 10 stand
  for (const xml::Element* t : root.all("text")) {
    if (t->text == "0") x0 = num(*t, "x");
    if (t->text == "10") x10 = num(*t, "x");
  }
  // Both ticks must have been found, or the position worked out from them would mean nothing.
  ASSERT_GT(x10, x0);
  // The axis is linear, so 4 stands four tenths of the way from tick 0 to tick 10.
  const double want = x0 + 0.4 * (x10 - x0);
  bool line = false;
  // Looks for a vertical line, with equal x and different y, in the colour of the statistic.
  for (const xml::Element* l : root.all("line"))
    if (l->attr("stroke") == "#c9272d" && num(*l, "x1") == num(*l, "x2") &&
        num(*l, "y1") != num(*l, "y2"))
      line = line || std::fabs(num(*l, "x1") - want) < 0.2;
  EXPECT_TRUE(line);
  const std::vector<const xml::Element*> area = root.all("polygon");
  ASSERT_EQ(area.size(), 1u);
  // strtod reads the start of the points list, which is the x of the first corner of the shaded
  // tail.
  EXPECT_NEAR(std::strtod(area[0]->attr("points").c_str(), nullptr), want, 0.2);
}

// With one degree of freedom the tail beyond the 5% point stands a quarter
// of the frame high, not a sliver under a curve that rises without bound.
TEST(Plots, TestWithOneDegreeShowsItsTail) {
  const xml::Element root = xml::parse(test_svg(test(3.841458820694124, 1)));
  const std::vector<const xml::Element*> area = root.all("polygon");
  ASSERT_EQ(area.size(), 1u);
  // points: the foot at the statistic, then the curve from there.
  double x0, y0, x1, y1;
  ASSERT_EQ(std::sscanf(area[0]->attr("points").c_str(), "%lf,%lf %lf,%lf", &x0, &y0, &x1, &y1),
            4);
  double frame = 0;
  for (const xml::Element* r : root.all("rect"))
    if (r->attr("fill") == "none") frame = num(*r, "height");
  ASSERT_GT(frame, 0);
  EXPECT_GT((y0 - y1) / frame, 0.2);
  std::string texts;
  for (const xml::Element* t : root.all("text")) texts += t->text + "\n";
  EXPECT_NE(texts.find("(the density runs beyond the frame near 0)\n"), std::string::npos);
}

// With the bootstrap the replicates' histogram stands behind the curve, as a
// density (its bars' area one), with their count and p-value.
TEST(Plots, TestShowsTheBootstrap) {
  TestPlot t = test(4.0, 2);
  for (int k = 0; k < 100; k++) t.replicates.push_back(0.04 * k);
  t.replicates.push_back(NaN);
  t.boot_p = 0.0891;
  const xml::Element root = xml::parse(test_svg(t));
  double x0 = 0, x10 = 0, y0 = 0, y01 = 0;
  for (const xml::Element* e : root.all("text")) {
    if (e->text == "0") x0 = num(*e, "x");
    if (e->text == "10") x10 = num(*e, "x");
  }
  // The y axis: the tick lines at 0 and at its first step.
  std::vector<double> ticks;
  for (const xml::Element* l : root.all("line"))
    if (l->attr("stroke") == "#e4e4e4") ticks.push_back(num(*l, "y1"));
  ASSERT_GE(ticks.size(), 2u);
  y0 = ticks[0];
  y01 = ticks[1];
  std::string first;  // the y step, as its tick writes it
  double step = 0;
  for (const xml::Element* e : root.all("text"))
    if (std::fabs(num(*e, "y") - (y01 + 12 * 0.36)) < 0.2 && e->attr("text-anchor") == "end")
      step = std::strtod(e->text.c_str(), nullptr);
  ASSERT_GT(step, 0);
  double area = 0;
  long bars = 0;
  for (const xml::Element* r : root.all("rect"))
    if (r->attr("fill") == "#9a9a9a" && r->attr("clip-path") == "url(#frame)") {
      bars++;
      area += num(*r, "width") / (x10 - x0) * 10 * num(*r, "height") / (y0 - y01) * step;
    }
  EXPECT_GT(bars, 10);
  EXPECT_NEAR(area, 1.0, 0.02);
  std::string texts;
  for (const xml::Element* e : root.all("text")) texts += e->text + "\n";
  EXPECT_NE(texts.find("100 replicates under independence\n"), std::string::npos) << texts;
  EXPECT_NE(texts.find("bootstrap p = 0.0891\n"), std::string::npos) << texts;
}

// ---------------------------------------------------------------------------

TEST(PlotMaths, CorrelationsOfACovarianceMatrix) {
  Matrix c(3);
  // The zeros above the diagonal are not the mirror values: the result for (0,1) must come from
  // the 2 below it, as 2 / sqrt(4 * 9).
  const double v[3][3] = {{4, 0, 0}, {2, 9, 0}, {-1, 0, 0}};  // lower triangle
  for (long i = 0; i < 3; i++)
    for (long j = 0; j < 3; j++) c[i][j] = v[i][j];
  const Matrix r = correlations(c);
  EXPECT_DOUBLE_EQ(r[0][1], 2.0 / 6);
  EXPECT_DOUBLE_EQ(r[1][0], 2.0 / 6);
  EXPECT_DOUBLE_EQ(r[0][0], 1.0);
  // The third variance is 0, so its correlations are undefined, the one with itself included.
  EXPECT_TRUE(std::isnan(r[0][2]));  // no variance
  EXPECT_TRUE(std::isnan(r[2][2]));
}

TEST(PlotMaths, ChiSquareDensityAndQuantileAgainstClosedForms) {
  // With 1, 2 and 4 degrees of freedom the density has a simple formula to compare with.
  for (double x : {0.1, 1.0, 3.7, 12.0}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(chisquare_density(x, 1), std::exp(-x / 2) / std::sqrt(2 * M_PI * x),
                1e-14);
    EXPECT_NEAR(chisquare_density(x, 2), std::exp(-x / 2) / 2, 1e-14);
    EXPECT_NEAR(chisquare_density(x, 4), x * std::exp(-x / 2) / 4, 1e-14);
  }
  // At and below zero the cases differ: nothing below zero, one half at zero for 2 degrees of
  // freedom, and no finite value there for 1.
  EXPECT_EQ(chisquare_density(-1.0, 3), 0.0);
  EXPECT_EQ(chisquare_density(0.0, 2), 0.5);
  EXPECT_TRUE(std::isinf(chisquare_density(0.0, 1)));
  // Solving exp(-x / 2) = tail for x gives -2 ln(tail), so a tail of 0.05 lies beyond about 5.99.
  for (double tail : {0.5, 0.05, 0.001})
    EXPECT_NEAR(chisquare_upper_quantile(tail, 2), -2 * std::log(tail), 1e-9);
  EXPECT_NEAR(chisquare_upper_quantile(0.05, 1), 3.841458820694124, 1e-9);
  // Where no closed form is at hand, the tail beyond the quantile is the
  // tail asked for.
  for (long df : {3L, 7L, 66L})
    EXPECT_NEAR(chisquarep(chisquare_upper_quantile(0.001, df), df), 0.001, 1e-12);
}

TEST(PlotNames, NumbersAbbreviationsAndWidths) {
  // A character with no name, or an empty one, goes by its number counted from 1; names beyond the
  // number of characters are dropped.
  EXPECT_EQ(character_names({}, 3), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(character_names({"gape", "", "x", "extra"}, 3),
            (std::vector<std::string>{"gape", "2", "x"}));

  struct Cut {
    const char* text;
    // The limit counts characters and includes the ellipsis: "Piscivory" cut to 8 keeps seven
    // letters.
    std::size_t chars;
    const char* want;
  };
  const Cut cuts[] = {
      {"Piscivory", 9, "Piscivory"},
      {"Piscivory", 8, "Piscivo\xe2\x80\xa6"},
      {"\xc3\xa9t\xc3\xa9 long", 4, "\xc3\xa9t\xc3\xa9\xe2\x80\xa6"},  // by character
      {"\xc3\xa9t\xc3\xa9", 3, "\xc3\xa9t\xc3\xa9"},
  };
  for (const Cut& c : cuts) EXPECT_EQ(abbreviate(c.text, c.chars), c.want) << c.text;

  // Names cut alike are told apart by their numbers; others stay as cut.
  EXPECT_EQ(short_names({"Buccal length", "Buccal length 2", "x"}, 8),
            (std::vector<std::string>{"1 Bucca\xe2\x80\xa6", "2 Bucca\xe2\x80\xa6", "3 x"}));
  // No two cuts agree here, so none is numbered. In the list above one clash numbers the whole
  // list, "3 x" too, and the number counts towards the limit: "1 Bucca" and the ellipsis make 8.
  EXPECT_EQ(short_names({"Buccal length", "Gape"}, 8),
            (std::vector<std::string>{"Buccal \xe2\x80\xa6", "Gape"}));

  // Wide letters measure wider; a character of several bytes counts once.
  EXPECT_GT(text_width("WWW", 12), text_width("iii", 12));
  // Both signs take three bytes in UTF-8.
  EXPECT_EQ(text_width("\xe2\x88\x92", 10), text_width("\xe2\x80\xa6", 10));
  EXPECT_DOUBLE_EQ(text_width("ab", 24), 2 * text_width("ab", 12));
}

// ---------------------------------------------------------------------------
// The observer.

struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the name it chose over the six X's, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ondrel-plots-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    // The form with an error code reports a failed removal without throwing, as an exception must
    // not leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The events of one case of 3 characters, the last held independent of the
// first two when `testing`; `fitted` tells them as the converged fits do,
// with no start of a pass.
void tell_case(EngineObserver& o, bool testing, bool fitted = false) {
  Matrix c(3);
  for (bool constrained : {false, true}) {
    if (constrained && !testing) break;
    if (!fitted) o.pass_started(constrained, 100);
    for (long k = 1; k <= 4; k++) {
      const double r = 0.1 * static_cast<double>(k);
      const double v[3][3] = {{1, r, constrained ? 0 : r / 2},
                              {r, 2, constrained ? 0 : -r},
                              {constrained ? 0 : r / 2, constrained ? 0 : -r, 1}};
      for (long i = 0; i < 3; i++)
        for (long j = 0; j < 3; j++) c[i][j] = v[i][j];
      ChainRecord rec;
      rec.constrained = constrained;
      rec.chain = k;
      rec.sweeps = fitted ? 100 * k : k == 4 && testing ? 500 : 100;
      rec.covariance = &c;
      o.chain_started(k, rec.sweeps, k == 4);
      o.chain_sampled(1.0);
      o.chain_finished(rec);
    }
    PassResult pass;
    pass.constrained = constrained;
    pass.covariance = c;
    o.pass_finished(pass);
  }
  if (testing) {
    TestResult t;
    t.statistic = 5.5;
    t.df = 2;
    t.set1 = {1, 2};
    t.set2 = {3};
    o.test_finished(t);
  }
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // A directory is read in no particular order, so the names are sorted before lists are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Case 1 of two continuous characters and a discrete one.
CaseInfo first_case() {
  CaseInfo info;
  info.number = 1;
  info.chars1 = 2;
  info.chars2 = 1;
  return info;
}

TEST(PlotWriter, WritesThePicturesOfEveryCaseIntoItsFolder) {
  TempDir tmp;
  const std::string dir = tmp.path + "/made/here";
  PlotWriter w(dir, {"gape", "fish & <x>"});
  CaseInfo info = first_case();
  w.case_started(info);
  tell_case(w, false);
  info.number = 2;
  w.case_started(info);
  tell_case(w, true);
  EXPECT_EQ(listing(dir),
            (std::vector<std::string>{"case1_correlations.svg", "case1_forest.svg",
                                      "case1_heatmap.svg", "case2_correlations.svg",
                                      "case2_correlations_constrained.svg",
                                      "case2_forest.svg", "case2_heatmap.svg",
                                      "case2_test.svg"}));
  // Case 2's pictures know only case 2: its paths have 4 chains.
  const std::string svg = e2e::slurp(dir + "/case2_correlations.svg");
  const xml::Element root = xml::parse(svg);
  EXPECT_EQ(root.all("polyline").size(), 3u);
  std::string texts;
  for (const xml::Element* t : root.all("text")) texts += t->text + "\n";
  EXPECT_NE(texts.find("gape \xe2\x80\x93 fish & <x>\n"), std::string::npos);
  EXPECT_NE(texts.find("gape \xe2\x80\x93 3\n"), std::string::npos);
  EXPECT_NE(texts.find("Chain (100 sweeps each, the last 500)"), std::string::npos);
  // The constraint leaves one pair free.
  const xml::Element constrained =
      xml::parse(e2e::slurp(dir + "/case2_correlations_constrained.svg"));
  EXPECT_EQ(constrained.all("polyline").size(), 1u);
  std::string test;
  const xml::Element testroot = xml::parse(e2e::slurp(dir + "/case2_test.svg"));
  for (const xml::Element* t : testroot.all("text")) test += t->text + "\n";
  EXPECT_NE(test.find("Sets: {gape, fish & <x>} and {3}\n"), std::string::npos);
  EXPECT_NE(test.find(vornix::format("p = %.3g\n", chisquarep(5.5, 2))),
            std::string::npos);
}

// A case recorded on a worker, packed, unpacked and replayed draws the same
// pictures, byte for byte, as the case told directly.
TEST(PlotWriter, ReplayedCaseDrawsTheSamePictures) {
  TempDir a, b;
  CaseInfo info;
  info.number = 3;
  info.chars1 = 3;
  PlotWriter direct(a.path);
  direct.case_started(info);
  CaseRecorder rec;
  std::vector<EngineObserver*> both{&direct, &rec};
  struct Fan : EngineObserver {
    std::vector<EngineObserver*> to;
    void pass_started(bool c, long b) override { for (auto* o : to) o->pass_started(c, b); }
    void chain_started(long c, long s, bool f) override { for (auto* o : to) o->chain_started(c, s, f); }
    void chain_sampled(double a) override { for (auto* o : to) o->chain_sampled(a); }
    void chain_finished(const ChainRecord& r) override { for (auto* o : to) o->chain_finished(r); }
    void pass_finished(const PassResult& p) override { for (auto* o : to) o->pass_finished(p); }
    void test_finished(const TestResult& t) override { for (auto* o : to) o->test_finished(t); }
  } fan;
  fan.to = both;
  tell_case(fan, true);
  vornix::Packer packer;
  rec.pack(packer);
  vornix::Unpacker unpacker(packer.bytes());
  CaseRecorder back;
  back.unpack(unpacker);
  PlotWriter later(b.path);
  later.case_started(info);
  back.replay({&later});
  const std::vector<std::string> files = listing(a.path);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(listing(b.path), files);
  for (const std::string& f : files)
    EXPECT_EQ(e2e::slurp(b.path + "/" + f), e2e::slurp(a.path + "/" + f)) << f;
}

// Each pass's paths hold its own chains only, whether or not its start was
// told (a converged fit tells none); the chains of different lengths stand
// at their sweeps.
TEST(PlotWriter, EachPassDrawsItsOwnChains) {
  for (bool fitted : {false, true}) {
    SCOPED_TRACE(fitted);
    TempDir tmp;
    PlotWriter w(tmp.path);
    CaseInfo info;
    info.number = 1;
    info.chars1 = 3;
    w.case_started(info);
    tell_case(w, true, fitted);
    for (const char* f : {"case1_correlations.svg", "case1_correlations_constrained.svg"}) {
      SCOPED_TRACE(f);
      const xml::Element root = xml::parse(e2e::slurp(tmp.path + "/" + f));
      const std::vector<const xml::Element*> lines = root.all("polyline");
      ASSERT_EQ(lines.size(),
                std::string(f).find("constrained") != std::string::npos ? 1u : 3u);
      for (const xml::Element* l : lines) {
        const std::string pts = l->attr("points");
        EXPECT_EQ(std::count(pts.begin(), pts.end(), ','), 4) << pts;
      }
      std::string texts;
      for (const xml::Element* t : root.all("text")) texts += t->text + "\n";
      EXPECT_EQ(texts.find("Sweeps (4 chains of different lengths; a point after each)\n") !=
                    std::string::npos,
                fitted)
          << texts;
    }
  }
}

// With standard errors the heat map and the forest show each correlation's
// interval.
TEST(PlotWriter, IntervalsComeFromTheStandardErrors) {
  TempDir tmp;
  PlotWriter w(tmp.path);
  CaseInfo info;
  info.number = 1;
  info.chars1 = 2;
  w.case_started(info);
  PassResult pass;
  pass.covariance = Matrix(2);
  pass.covariance[0][0] = pass.covariance[1][1] = 1;
  pass.covariance[1][0] = pass.covariance[0][1] = 0.5;
  EntryError e;
  e.i = 1;
  e.j = 0;
  e.free = true;
  e.correlation = 0.5;
  e.correlation_lo = 0.13;
  e.correlation_hi = 0.75;
  pass.errors = {EntryError{}, e, EntryError{}};
  pass.errors[2].i = pass.errors[2].j = 1;
  w.pass_finished(pass);
  for (const char* f : {"case1_heatmap.svg", "case1_forest.svg"}) {
    SCOPED_TRACE(f);
    std::string texts;
    const xml::Element root = xml::parse(e2e::slurp(tmp.path + "/" + f));
    for (const xml::Element* t : root.all("text")) texts += t->text + "\n";
    EXPECT_NE(texts.find("[0.13, 0.75]"), std::string::npos) << texts;
  }
}

// A name longer than a label may be: every character is labelled by its
// number and the key under the title gives every whole name, in every
// picture, nothing cut; names that fit are labels themselves.
TEST(PlotWriter, LongNamesAreKeyedNeverCut) {
  const std::string longname = "Buccal cavity length relative to standard length (mm)";
  TempDir tmp;
  PlotWriter w(tmp.path, {"gape", longname, "Piscivory"});
  w.case_started(first_case());
  tell_case(w, true);
  for (const std::string& f : listing(tmp.path)) {
    SCOPED_TRACE(f);
    const std::string svg = e2e::slurp(tmp.path + "/" + f);
    std::string texts;
    const xml::Element root = xml::parse(svg);
    for (const xml::Element* t : root.all("text")) texts += t->text + "\n";
    EXPECT_NE(texts.find("Character 2: " + longname + "\n"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Character 3: Piscivory\n"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("\xe2\x80\xa6"), std::string::npos) << texts;  // no name cut
    expect_text_apart(svg);
  }
  const xml::Element test = xml::parse(e2e::slurp(tmp.path + "/case1_test.svg"));
  std::string texts;
  for (const xml::Element* t : test.all("text")) texts += t->text + "\n";
  EXPECT_NE(texts.find("Sets: {1, 2} and {3}\n"), std::string::npos) << texts;
  const xml::Element paths = xml::parse(e2e::slurp(tmp.path + "/case1_correlations.svg"));
  texts.clear();
  for (const xml::Element* t : paths.all("text")) texts += t->text + "\n";
  EXPECT_NE(texts.find("1 \xe2\x80\x93 2\n"), std::string::npos) << texts;
  // Names that fit need no key.
  EXPECT_TRUE(name_key({"gape", "Piscivory"}).lines.empty());
  EXPECT_EQ(name_key({"gape", "Piscivory"}).labels,
            (std::vector<std::string>{"gape", "Piscivory"}));
}

TEST(PlotWriter, AFolderThatCannotBeMadeIsAWriteError) {
  TempDir tmp;
  // A plain file stands where the writer wants its folder.
  const std::string file = tmp.path + "/plain";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  PlotWriter w(file);
  CaseInfo info;
  info.number = 1;
  // Outside the try block, because neither the constructor nor case_started is expected to touch
  // the folder; the error comes once there is a picture to write.
  w.case_started(info);
  try {
    tell_case(w, false);
    FAIL() << "no error";
  } catch (const vornix::WriteError& e) {
    EXPECT_NE(e.text().find("cannot make the folder for the plots " + file),
              std::string::npos)
        << e.text();
  }
}

// Every picture renders, where a renderer is installed.
TEST(Plots, PicturesRender) {
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert is not installed";
  TempDir tmp;
  int k = 0;
  for (const Picture& p : pictures()) {
    SCOPED_TRACE(p.what);
    const std::string svg = tmp.path + "/" + std::to_string(k) + ".svg";
    // The number goes up here, after its use in the SVG name, so both files of a picture share it.
    const std::string png = tmp.path + "/" + std::to_string(k++) + ".png";
    FILE* f = std::fopen(svg.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(p.svg.data(), 1, p.svg.size(), f);
    // Closing writes out what is buffered, so the renderer started below sees the whole file.
    std::fclose(f);
    EXPECT_EQ(std::system(("rsvg-convert '" + svg + "' -o '" + png + "' 2>&1").c_str()), 0);
    // The first eight bytes are the PNG signature, so an empty or foreign output file fails even
    // when the command reports success.
    EXPECT_EQ(e2e::slurp(png).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  }
}

}  // namespace
