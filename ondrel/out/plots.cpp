/*
 * Draws the results of each case as SVG pictures and writes them to a folder. The functions in the
 * namespace plots turn a plain description (PathPlot, HeatPlot, TestPlot, ForestPlot) into SVG
 * text; they measure labels by estimate first, derive the frame and the picture's size from that,
 * and only then draw. PlotWriter listens to the run: it gathers the correlations after each chain,
 * and when a pass or a test finishes it fills in the descriptions and writes the files. The chains
 * gathered belong to one pass and are cleared when that pass has been drawn. Pairs of characters
 * are numbered row by row with i < j in both halves, and the two must keep to the same order.
 */
#include "ondrel/out/plots.h"

#include <cctype>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <system_error>
#include <utility>

#include "ondrel/math/chisquare.h"
#include "vornix/error.h"
#include "vornix/safefile.h"

namespace ondrel {
namespace plots {

namespace {

using vornix::format;

// Stands for "no value" throughout the pictures: number() writes it as n/a, colour_of() paints it
// grey and the paths break at it.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Sizes of text in pixels.
constexpr double TITLE = 16, LINE = 12, AXIS = 13, TICK = 12;
// Font names are in single quotes because the whole list is placed inside a double-quoted
// attribute by the Svg constructor.
const char* const FONT = "Verdana, 'DejaVu Sans', Arial, sans-serif";

// Ten colours told apart on screen and in print, and dash patterns to
// multiply them when there are more pairs than colours.
const char* const COLOURS[] = {"#1f5fa8", "#e0701c", "#2a9a3c", "#c9272d",
                               "#7d4fb0", "#8a5a44", "#d952a8", "#6b6b6b",
                               "#a3a21a", "#1aa3b5"};
// The first pattern is empty, which means a solid line. A pair takes its colour from p modulo 10
// and its dash from p / 10, so 60 pairs differ before a style comes back: pair 13 has colour 3 and
// dash 1.
const char* const DASHES[] = {"", "7 3", "2 2.5", "9 3 2 3", "4 4", "12 3"};
constexpr std::size_t NCOLOURS = sizeof COLOURS / sizeof *COLOURS;
constexpr std::size_t NDASHES = sizeof DASHES / sizeof *DASHES;

// Works byte by byte. The bytes of a UTF-8 character beyond ASCII are 0x80 or above and pass
// through unchanged, while a line break becomes a space. Quotes are replaced as well, so the
// result can also stand in an attribute.
std::string escape(const std::string& s) {
  std::string e;
  for (char c : s) {
    switch (c) {
      case '&': e += "&amp;"; break;
      case '<': e += "&lt;"; break;
      case '>': e += "&gt;"; break;
      case '"': e += "&quot;"; break;
      case '\'': e += "&apos;"; break;
      default:
        // Control characters are not allowed in XML text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
          e += ' ';
        else
          e += c;
    }
  }
  return e;
}

// A number as the pictures write it: a true minus sign, no "-0".
std::string number(double v, int decimals) {
  // The sign is handled on the printed text, after rounding: -0.004 with two decimals prints as
  // "-0.00" and is returned as "0.00", and -0.5 with one decimal keeps its sign as the longer
  // minus character.
  if (std::isnan(v)) return "n/a";
  if (std::isinf(v)) return v > 0 ? "\xe2\x88\x9e" : "\xe2\x88\x92\xe2\x88\x9e";
  std::string s = format("%.*f", decimals, v);
  if (s[0] == '-') {
    // A text made only of minus, zeros and the point has rounded to zero, so its sign is dropped.
    if (s.find_first_not_of("-0.") == std::string::npos) return s.substr(1);
    return "\xe2\x88\x92" + s.substr(1);
  }
  return s;
}

// The SVG text being built.
class Svg {
 public:
  // The size is rounded up to whole pixels so that nothing at the right or lower edge is lost, and
  // a white rectangle goes in first because an SVG has no background of its own. The size is fixed
  // here, so callers must have finished their layout.
  Svg(double width, double height) : w_(std::ceil(width)), h_(std::ceil(height)) {
    s_ = format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
        "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"%s\">\n"
        "<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n",
        w_, h_, w_, h_, FONT, w_, h_);
  }
  // `t` is escaped here and must be given as plain text; `extra` is written as it is, as ready
  // attributes. The anchor is left out when it is "start", the default of SVG.
  void text(double x, double y, const std::string& t, double size,
            const char* anchor = "start", const std::string& extra = "") {
    s_ += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\"", x, y, size);
    if (std::strcmp(anchor, "start") != 0)
      s_ += format(" text-anchor=\"%s\"", anchor);
    if (!extra.empty()) s_ += " " + extra;
    s_ += ">" + escape(t) + "</text>\n";
  }
  void line(double x1, double y1, double x2, double y2, const char* colour,
            double width, const char* dash = "") {
    s_ += format(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
        "stroke-width=\"%.1f\"",
        x1, y1, x2, y2, colour, width);
    if (*dash) s_ += format(" stroke-dasharray=\"%s\"", dash);
    s_ += "/>\n";
  }
  void rect(double x, double y, double w, double h, const std::string& fill,
            const std::string& extra = "") {
    s_ += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "fill=\"%s\"",
                 x, y, w, h, fill.c_str());
    if (!extra.empty()) s_ += " " + extra;
    s_ += "/>\n";
  }
  // Takes finished markup without escaping it, so a caller must not pass a character's name
  // through here.
  void raw(const std::string& r) { s_ += r; }
  // Adds the closing tag to a copy; the text being built stays open.
  std::string finish() { return s_ + "</svg>\n"; }

 private:
  double w_, h_;
  std::string s_;
};

// Points as the value of a points or d attribute.
std::string points(const std::vector<std::pair<double, double>>& p) {
  std::string s;
  for (const auto& xy : p) {
    if (!s.empty()) s += ' ';
    s += format("%.1f,%.1f", xy.first, xy.second);
  }
  return s;
}

// Round tick marks over [lo, hi], at most `most` of them: a step of 1, 2,
// 2.5 or 5 times a power of ten, and the decimals it needs.
struct Ticks {
  std::vector<double> at;
  int decimals = 0;
};

// Takes the smallest round step that is not below the range divided by most - 1. For 0 to 0.9 with
// 5 ticks the raw step is 0.225 and the power of ten 0.1, so 0.25 is chosen and the ticks are 0,
// 0.25, 0.5 and 0.75.
Ticks nice_ticks(double lo, double hi, int most, bool whole = false) {
  Ticks t;
  // An empty range, one with a bound that is not a number, or a request for fewer than two ticks
  // gives a single tick at the lower end, which avoids the logarithm of zero below.
  if (!(hi > lo) || most < 2) {
    t.at = {lo};
    return t;
  }
  const double raw = (hi - lo) / (most - 1);
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double steps[] = {1, 2, 2.5, 5, 10};
  double step = 10 * p;
  for (double m : steps)
    if (m * p >= raw * (1 - 1e-9)) {
      // The small allowance in the comparison lets a step that equals the raw one up to rounding
      // be taken, instead of jumping to the next larger.
      step = m * p;
      break;
    }
  // Raised before the decimals are worked out, so that chain numbers do not get ticks between
  // them.
  if (whole && step < 1) step = 1;
  const double mant = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  // The power of ten sets the decimals and a step of 2.5 needs one more: 0.2 gives 1 and 0.25
  // gives 2. Steps of 10 or more would come out negative and are held at 0.
  t.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)) +
                               (std::fabs(mant - 2.5) < 1e-6 ? 1 : 0));
  // Begins at the first multiple of the step inside the range. The tolerances at both ends keep a
  // tick that rounding has pushed just outside, and values within a hair of zero are set to 0
  // exactly.
  for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9;
       v += step)
    t.at.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return t;
}

// As nice_ticks, with as many ticks as fit along `length` pixels without
// their labels touching.
Ticks fitted_ticks(double lo, double hi, double length, bool horizontal,
                   bool whole = false) {
  // Tries 11 ticks first and goes down until they fit. On a vertical axis each takes 2.2 times 12
  // = 26.4 pixels, so a frame 290 pixels high holds at most 10, as 11 would need 290.4. On a
  // horizontal axis the widest label plus 12 pixels counts.
  for (int most = 11; most >= 2; most--) {
    Ticks t = nice_ticks(lo, hi, most, whole);
    double need = 0;
    for (double v : t.at)
      need = std::max(need, horizontal ? text_width(number(v, t.decimals), TICK) + 12
                                       : TICK * 2.2);
    if (need * static_cast<double>(t.at.size()) <= length) return t;
  }
  // Nothing fitted, so the coarsest choice is used even though its labels may touch.
  return nice_ticks(lo, hi, 2, whole);
}

// Linear map of [a, b] onto [p, q].
struct Scale {
  // a and b must differ, as the map divides by their difference; callers widen an empty range
  // beforehand. p may be larger than q: the vertical scales use that, because y grows downwards in
  // SVG.
  double a, b, p, q;
  double operator()(double v) const { return p + (v - a) / (b - a) * (q - p); }
};

struct Frame {
  double x, y, w, h;  // the plotting area
};

// Axes, ticks, grid lines and labels around the frame.
void axes(Svg& svg, const Frame& f, const Scale& sx, const Ticks& tx,
          const Scale& sy, const Ticks& ty, const std::string& xlabel,
          const std::string& ylabel, double ytickwidth) {
  // Called before the data are drawn, so that the grid lies beneath them. `ytickwidth` has to be
  // the widest label of `ty`, since the axis name is placed to the left of it.
  for (double v : ty.at) {
    const double y = sy(v);
    svg.line(f.x, y, f.x + f.w, y, "#e4e4e4", 1);
    svg.line(f.x - 5, y, f.x, y, "#333333", 1);
    svg.text(f.x - 8, y + TICK * 0.36, number(v, ty.decimals), TICK, "end");
  }
  for (double v : tx.at) {
    const double x = sx(v);
    svg.line(x, f.y, x, f.y + f.h, "#f0f0f0", 1);
    svg.line(x, f.y + f.h, x, f.y + f.h + 5, "#333333", 1);
    svg.text(x, f.y + f.h + 8 + TICK, number(v, tx.decimals), TICK, "middle");
  }
  svg.rect(f.x, f.y, f.w, f.h, "none", "stroke=\"#333333\" stroke-width=\"1\"");
  svg.text(f.x + f.w / 2, f.y + f.h + 8 + TICK + 10 + AXIS, xlabel, AXIS, "middle");
  // Undoes the sum by which callers set f.x (16 + AXIS + 10 + the tick width + 8), so the rotated
  // name always has its baseline at x = 29, whatever the width of the tick labels.
  const double yl = f.x - 8 - ytickwidth - 10;
  svg.text(yl, f.y + f.h / 2, ylabel, AXIS, "middle",
           format("transform=\"rotate(-90 %.1f %.1f)\"", yl, f.y + f.h / 2));
}

// Room taken above the frame by the title and its lines, and their drawing.
double heading_height(const std::vector<std::string>& lines) {
  // Must agree with the steps in heading(): with two lines it is 14 + 16 + 2 * 17 + 14 = 78
  // pixels, and the frame starts there. Changing the spacing in one place alone makes the text run
  // into the plot.
  return 14 + TITLE + static_cast<double>(lines.size()) * (LINE + 5) + 14;
}
// The widest of the title and its lines, with a margin of 16 pixels on both sides; the pictures
// are never made narrower than this.
double heading_width(const std::string& title,
                     const std::vector<std::string>& lines) {
  double w = text_width(title, TITLE);
  for (const std::string& l : lines) w = std::max(w, text_width(l, LINE));
  return w + 32;
}
void heading(Svg& svg, const std::string& title,
             const std::vector<std::string>& lines) {
  double y = 14 + TITLE;
  svg.text(16, y, title, TITLE, "start", "font-weight=\"bold\"");
  for (const std::string& l : lines) {
    y += LINE + 5;
    svg.text(16, y, l, LINE, "start", "fill=\"#444444\"");
  }
}

// Diverging colours from -1 (blue) through 0 (near white) to 1 (red).
struct Stop {
  double at;
  int r, g, b;
};
// Sorted from -1 to 1, which two users rely on: colour_of() searches upwards for the interval that
// holds a value, and the heat map walks it backwards to build its colour scale.
const Stop STOPS[] = {{-1.0, 0x21, 0x66, 0xac}, {-0.6, 0x67, 0xa9, 0xcf},
                      {-0.25, 0xd1, 0xe5, 0xf0}, {0.0, 0xf7, 0xf7, 0xf7},
                      {0.25, 0xfd, 0xdb, 0xc7}, {0.6, 0xef, 0x8a, 0x62},
                      {1.0, 0xb2, 0x18, 0x2b}};

// Mixes the two neighbouring stops in proportion: 0.8 lies between the stops at 0.6 and 1, half of
// the way, so each of red, green and blue is the mean of theirs. Values outside -1 to 1 take the
// end colours.
std::string colour_of(double r) {
  if (std::isnan(r)) return "#c8c8c8";
  r = std::clamp(r, -1.0, 1.0);
  // The search stops at the last stop but one, so that STOPS[i + 1] exists even for a value of 1.
  std::size_t i = 0;
  while (i + 2 < sizeof STOPS / sizeof *STOPS && r > STOPS[i + 1].at) i++;
  const Stop& a = STOPS[i];
  const Stop& b = STOPS[i + 1];
  const double t = (r - a.at) / (b.at - a.at);
  auto mix = [t](int u, int v) {
    return static_cast<int>(std::lround(u + (v - u) * t));
  };
  return format("#%02x%02x%02x", mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

struct PairIndex {
  long i, j;
};
// The position in this list is the pair's number: with three characters (0,1), (0,2) and (1,2) are
// pairs 0, 1 and 2. PlotWriter::pass_finished fills values, shown and intervals with the same two
// loops.
std::vector<PairIndex> pairs_of(long n) {
  std::vector<PairIndex> p;
  for (long i = 0; i < n; i++)
    for (long j = i + 1; j < n; j++) p.push_back({i, j});
  return p;
}

}  // namespace

// Cuts each name to `chars` characters and, if two of them then read the same, puts the number in
// front of every name, not just of the two in conflict.
std::vector<std::string> short_names(const std::vector<std::string>& names,
                                     std::size_t chars) {
  std::vector<std::string> cut;
  for (const std::string& nm : names) cut.push_back(abbreviate(nm, chars));
  bool same = false;
  for (std::size_t a = 0; a < cut.size(); a++)
    for (std::size_t b = a + 1; b < cut.size(); b++) same = same || cut[a] == cut[b];
  if (!same) return cut;
  // Names that are cut alike are told apart by their numbers.
  for (std::size_t a = 0; a < names.size(); a++) {
    const std::string num = std::to_string(a + 1);
    // Number, space and cut name together keep to `chars`: with 12 characters allowed, character 3
    // leaves 10 for its name. At least 2 are kept when the number takes up nearly everything, and
    // a name that is just its own number is not written twice.
    cut[a] = num == names[a] ? num
                             : num + " " + abbreviate(names[a], chars > num.size() + 2
                                                                    ? chars - num.size() - 1
                                                                    : 2);
  }
  return cut;
}

// An estimate without the font at hand: each character counts as a fraction of the font size by
// its class. "pair" is 0.66 + 0.66 + 0.36 + 0.46 = 2.14, so 25.7 pixels at size 12. The layout of
// every picture depends on it.
double text_width(const std::string& text, double size) {
  double em = 0;
  for (std::size_t k = 0; k < text.size(); k++) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c >= 0x80) {
      // In UTF-8 the continuation bytes look like 10xxxxxx; skipping them makes a character of
      // several bytes count once, by its first byte.
      if ((c & 0xC0) == 0x80) continue;  // inside a character
      em += 1.0;
    } else if (std::strchr("il.,:;'|!I ", c)) {
      em += 0.36;
    } else if (std::strchr("ftrj()[]-/", c)) {
      em += 0.46;
    } else if (std::strchr("mwMW@", c)) {
      em += 1.02;
    } else if (c >= 'A' && c <= 'Z') {
      em += 0.8;
    } else {
      em += 0.66;
    }
  }
  return em * size;
}

// Counts characters, not bytes, and cuts only at the start of one, so a UTF-8 sequence is never
// split. With 6 allowed, "femur length" becomes "femur" and the ellipsis, while a text of exactly
// 6 characters is returned whole. `chars` must be at least 1, since chars - 1 is unsigned.
std::string abbreviate(const std::string& text, std::size_t chars) {
  std::size_t count = 0, k = 0;
  for (; k < text.size(); k++) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) continue;
    if (count == chars - 1) {
      // Is there more than one character left?
      std::size_t rest = 0;
      for (std::size_t m = k; m < text.size(); m++)
        if ((static_cast<unsigned char>(text[m]) & 0xC0) != 0x80) rest++;
      // A single remaining character takes no more room than the ellipsis would, so the text stays
      // as it is.
      if (rest <= 1) return text;
      return text.substr(0, k) + "\xe2\x80\xa6";
    }
    count++;
  }
  return text;
}

// All or nothing: when each name fits, the names themselves are the labels and there are no lines;
// one name that is too long turns every label into a number and gives each character a line that
// explains it.
NameKey name_key(const std::vector<std::string>& names) {
  NameKey key;
  bool fit = true;
  for (const std::string& nm : names) fit = fit && abbreviate(nm, kNameChars) == nm;
  if (fit) {
    key.labels = names;
    return key;
  }
  for (std::size_t a = 0; a < names.size(); a++) {
    key.labels.push_back(std::to_string(a + 1));
    key.lines.push_back("Character " + std::to_string(a + 1) + ": " + names[a]);
  }
  return key;
}

std::vector<std::string> character_names(const std::vector<std::string>& given,
                                         long n) {
  std::vector<std::string> names;
  for (long i = 0; i < n; i++) {
    const auto k = static_cast<std::size_t>(i);
    // A list shorter than n and an empty name are treated alike: the number, counted from 1, takes
    // the place, so callers can index all n names.
    names.push_back(k < given.size() && !given[k].empty() ? given[k]
                                                          : std::to_string(i + 1));
  }
  return names;
}

// Reads only the lower triangle of the covariance matrix and fills both halves of the result. A
// variance that is not positive makes the entries of its row and column not a number, which the
// pictures show as n/a or as a gap.
Matrix correlations(const Matrix& c) {
  const long n = c.n();
  Matrix r(n);
  auto at = [&c](long i, long j) { return i >= j ? c[i][j] : c[j][i]; };
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) {
      const double vi = at(i, i), vj = at(j, j);
      r[i][j] = vi > 0 && vj > 0 ? at(i, j) / std::sqrt(vi * vj) : NaN;
    }
  return r;
}

double chisquare_density(double x, long df) {
  if (df < 1 || std::isnan(x)) return NaN;
  if (x < 0) return 0.0;
  const double k = static_cast<double>(df) / 2;
  // The formula takes the logarithm of x, so 0 is answered by its limit: infinite with one degree
  // of freedom, 0.5 with two and 0 with more.
  if (x == 0) return df == 1 ? std::numeric_limits<double>::infinity()
                             : (df == 2 ? 0.5 : 0.0);
  // Summed as logarithms and raised at the end, because the power and the gamma function would
  // each overflow for many degrees of freedom although their quotient is small.
  return std::exp((k - 1) * std::log(x) - x / 2 - k * std::log(2.0) -
                  std::lgamma(k));
}

double chisquare_upper_quantile(double tail, long df) {
  // Finds the point whose upper tail is `tail` by halving an interval: the tail at lo is above it,
  // the tail at hi is not. The upper end is first doubled until that holds, so `tail` has to be
  // greater than 0.
  double lo = 0, hi = static_cast<double>(df) + 20;
  while (chisquarep(hi, df) > tail) hi *= 2;
  // Ends when the interval is narrower than 1e-12 of its upper end, or after 200 halvings in case
  // rounding keeps it from shrinking that far.
  for (int k = 0; k < 200 && hi - lo > 1e-12 * hi; k++) {
    const double mid = (lo + hi) / 2;
    (chisquarep(mid, df) > tail ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// ---------------------------------------------------------------------------

namespace {

// The final value of pair p; not a number when it has none.
double last_value(const PathPlot& plot, std::size_t p) {
  const std::vector<double>& v = plot.values[p];
  return v.empty() ? NaN : v.back();
}

std::optional<Band> band_of(const PathPlot& plot, std::size_t p) {
  return p < plot.bands.size() ? plot.bands[p] : std::nullopt;
}

std::optional<Interval> interval_of(const PathPlot& plot, std::size_t p) {
  // Gives nothing when the list is shorter than the pairs, when the pair has no interval, or when
  // an end is not finite, so callers can place both ends on the axis without further checks.
  if (p >= plot.intervals.size() || !plot.intervals[p]) return std::nullopt;
  const Interval& v = *plot.intervals[p];
  if (!std::isfinite(v.lower) || !std::isfinite(v.upper)) return std::nullopt;
  return v;
}

// The pairs drawn, in the legend's order: from the highest final value
// down, so that the legend reads in the order the lines end.
std::vector<std::size_t> drawn_pairs(const PathPlot& plot, std::size_t npairs) {
  // An empty `shown` means that every pair is drawn; otherwise a pair needs its flag. The result
  // holds pair numbers, and its order also decides the rank by which draw_path shifts the interval
  // bars.
  std::vector<std::size_t> drawn;
  for (std::size_t p = 0; p < npairs && p < plot.values.size(); p++)
    if (plot.shown.empty() || (p < plot.shown.size() && plot.shown[p]))
      drawn.push_back(p);
  std::stable_sort(drawn.begin(), drawn.end(), [&plot](std::size_t a, std::size_t b) {
    const double u = last_value(plot, a), v = last_value(plot, b);
    // Comparisons with a value that is not a number are always false, which would break the
    // ordering that the sort needs; such pairs are put after all others and count as equal to each
    // other.
    if (std::isnan(u) || std::isnan(v)) return !std::isnan(u) && std::isnan(v);
    return u > v;
  });
  return drawn;
}

// The range of the y axis: the values and the bands of the pairs drawn,
// padded, within [-1, 1] and at least 0.02 wide.
std::pair<double, double> path_range(const PathPlot& plot,
                                     const std::vector<std::size_t>& drawn) {
  // Starting from an inverted infinite range makes the first value set both ends. If no pair gives
  // a finite value, the range stays inverted and the whole of -1 to 1 is used.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t p : drawn) {
    for (double v : plot.values[p])
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    if (auto b = band_of(plot, p)) {
      lo = std::min(lo, b->limit - b->tolerance);
      hi = std::max(hi, b->limit + b->tolerance);
    }
    if (auto v = interval_of(plot, p)) {
      lo = std::min(lo, v->lower);
      hi = std::max(hi, v->upper);
    }
  }
  if (!(hi >= lo)) {
    lo = -1;
    hi = 1;
  }
  // The padding is a twentieth of the range on each side: values from 0.2 to 0.6 give 0.18 to
  // 0.62. At least 0.01 is added so that a flat path does not lie on the frame.
  const double pad = std::max(0.05 * (hi - lo), 0.01);
  lo = std::max(-1.0, lo - pad);
  hi = std::min(1.0, hi + pad);
  if (hi - lo < 0.02) {
    const double mid = (lo + hi) / 2;
    lo = std::max(-1.0, mid - 0.01);
    hi = std::min(1.0, mid + 0.01);
  }
  return {lo, hi};
}

// The x axis's label: the sweeps of the chains when they are known.
std::string chain_label(const PathPlot& plot) {
  const long nchains = static_cast<long>(plot.chains.size());
  // One label covers chains of equal length; a last chain that differs is named separately. With
  // sweeps at 0 the lengths are unknown or mixed, and only "Chain" is left.
  if (plot.sweeps > 0 && (plot.last_sweeps == plot.sweeps || nchains == 1))
    return format("Chain (%ld sweeps each)", plot.sweeps);
  if (plot.sweeps > 0 && plot.last_sweeps > 0)
    return format("Chain (%ld sweeps each, the last %ld)", plot.sweeps, plot.last_sweeps);
  return "Chain";
}

// Pair p's band and path, broken where a value is not a number, and a dot
// at its final value, with the bar of its interval there; the `rank`-th
// pair drawn has its bar that many steps to the left of the dot, so that
// the bars of pairs ending alike stand apart.
void draw_path(Svg& svg, const PathPlot& plot, std::size_t p, std::size_t rank, const Frame& f,
               const Scale& sx, const Scale& sy) {
  // Colour and dash follow the pair's number, not its rank, so a pair looks the same in the
  // pictures of both passes even when some are hidden. PathLegend::draw uses the same two
  // expressions and has to change with these.
  const char* colour = COLOURS[p % NCOLOURS];
  const char* dash = DASHES[(p / NCOLOURS) % NDASHES];
  if (auto b = band_of(plot, p)) {
    // The vertical scale is turned over, so the upper limit of the band gives the top edge and the
    // difference of the two positions is a positive height. The clip path "frame" must be defined
    // by the caller.
    svg.rect(f.x, sy(b->limit + b->tolerance), f.w,
             sy(b->limit - b->tolerance) - sy(b->limit + b->tolerance), colour,
             "fill-opacity=\"0.12\" clip-path=\"url(#frame)\"");
    svg.line(f.x, sy(b->limit), f.x + f.w, sy(b->limit), colour, 1, "3 3");
  }
  std::vector<std::pair<double, double>> run;
  // Draws the points gathered so far and empties the list. A polyline through a single point would
  // show nothing, so a lone value between two gaps becomes a small dot.
  auto flush = [&] {
    if (run.size() == 1)
      svg.raw(format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"1.5\" fill=\"%s\"/>\n",
                     run[0].first, run[0].second, colour));
    else if (run.size() > 1)
      svg.raw(format("<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" "
                     "stroke-width=\"1.6\"%s stroke-linejoin=\"round\" "
                     "clip-path=\"url(#frame)\"/>\n",
                     points(run).c_str(), colour,
                     *dash ? format(" stroke-dasharray=\"%s\"", dash).c_str() : ""));
    run.clear();
  };
  const std::vector<double>& v = plot.values[p];
  for (std::size_t c = 0; c < v.size() && c < plot.chains.size(); c++) {
    if (std::isfinite(v[c]))
      run.emplace_back(sx(static_cast<double>(plot.chains[c])), sy(v[c]));
    else
      flush();
  }
  flush();
  if (auto iv = interval_of(plot, p); iv && !plot.chains.empty()) {
    // Each rank moves the bar 5 pixels to the left: the first pair drawn has its bar on the dot,
    // the third 10 pixels before it.
    const double x =
        sx(static_cast<double>(plot.chains[std::min(v.size(), plot.chains.size()) - 1])) -
        5.0 * static_cast<double>(rank);
    const double a = sy(iv->lower), b = sy(iv->upper);
    svg.line(x, a, x, b, colour, 1.6);
    svg.line(x - 3, a, x + 3, a, colour, 1.2);
    svg.line(x - 3, b, x + 3, b, colour, 1.2);
  }
  if (!v.empty() && std::isfinite(v.back()) && !plot.chains.empty())
    svg.raw(format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"%s\" "
                   "stroke=\"#ffffff\" stroke-width=\"1\"/>\n",
                   sx(static_cast<double>(plot.chains[std::min(v.size(), plot.chains.size()) - 1])),
                   sy(v.back()), colour));
}

// The legend of the paths: a sample of each line, the pair's names and its
// final value, in columns of `rows` entries.
struct PathLegend {
  static constexpr double ROW = 18, SAMPLE = 28;
  std::vector<std::string> labels;  // per pair drawn
  double entryw = 0;
  std::size_t cols = 1, rows = 1;

  PathLegend(const PathPlot& plot, const std::vector<PairIndex>& pairs,
             const std::vector<std::size_t>& drawn) {
    // The columns start as wide as their headings and grow with the entries, so that a short list
    // does not squeeze "pair" and "last".
    double namew = text_width("pair", TICK), valw = text_width("last", TICK);
    const std::vector<std::string> cut = short_names(plot.names, kNameChars);
    for (std::size_t p : drawn) {
      labels.push_back(cut[static_cast<std::size_t>(pairs[p].i)] + " \xe2\x80\x93 " +
                       cut[static_cast<std::size_t>(pairs[p].j)]);
      namew = std::max(namew, text_width(labels.back(), TICK));
      valw = std::max(valw, text_width(number(last_value(plot, p), 2), TICK));
    }
    entryw = SAMPLE + 8 + namew + 12 + valw;
    const double TALLEST = 520;
    const std::size_t count = std::max<std::size_t>(drawn.size(), 1);
    // One row more than the entries is counted, for the headings. 27 pairs need 28 * 18 = 504
    // pixels and stay in one column; 28 need 522, more than 520, and go into two columns of 14.
    cols = static_cast<std::size_t>(std::ceil((count + 1) * ROW / TALLEST));
    rows = (count + cols - 1) / cols;
  }

  void draw(Svg& svg, const PathPlot& plot, const std::vector<std::size_t>& drawn, double x,
            double y0) const {
    // Headings are repeated above every column. The caller has reserved cols * (entryw + 20)
    // pixels for them, the same step as used here.
    for (std::size_t c = 0; c < cols; c++) {
      const double x0 = x + static_cast<double>(c) * (entryw + 20);
      svg.text(x0 + SAMPLE + 8, y0 + 12, "pair", TICK, "start",
               "fill=\"#444444\" font-style=\"italic\"");
      svg.text(x0 + entryw, y0 + 12, "last", TICK, "end",
               "fill=\"#444444\" font-style=\"italic\"");
    }
    for (std::size_t k = 0; k < drawn.size(); k++) {
      const std::size_t p = drawn[k];
      const double x0 = x + static_cast<double>(k / rows) * (entryw + 20);
      // Entries run down one column and then the next; the 1 added leaves the first row to the
      // headings. With 14 rows, entry 15 stands in the second column, 2 * 18 + 12 = 48 pixels
      // below y0.
      const double y = y0 + static_cast<double>(k % rows + 1) * ROW + 12;
      svg.line(x0, y - 4, x0 + SAMPLE, y - 4, COLOURS[p % NCOLOURS], 2,
               DASHES[(p / NCOLOURS) % NDASHES]);
      svg.raw(format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>\n",
                     x0 + SAMPLE, y - 4, COLOURS[p % NCOLOURS]));
      svg.text(x0 + SAMPLE + 8, y, labels[k], TICK);
      svg.text(x0 + entryw, y, number(last_value(plot, p), 2), TICK, "end");
    }
  }
};

}  // namespace

// The order of the layout matters: the legend's rows set the frame's height, the height sets the
// ticks, the ticks' labels set the left margin, and only then are the scales and the picture's
// size known.
std::string correlation_paths_svg(const PathPlot& plot) {
  const long n = static_cast<long>(plot.names.size());
  const std::vector<PairIndex> pairs = pairs_of(n);
  const std::vector<std::size_t> drawn = drawn_pairs(plot, pairs.size());
  const auto [lo, hi] = path_range(plot, drawn);
  const PathLegend legend(plot, pairs, drawn);
  // x is 0 for now; it is set below, once the width of the tick labels has been measured.
  Frame f{0, heading_height(plot.lines), 560,
          std::max(320.0, (legend.rows + 1) * PathLegend::ROW)};

  const long nchains = static_cast<long>(plot.chains.size());
  const double xlo = nchains > 0 ? static_cast<double>(plot.chains.front()) : 1;
  const double xhi = nchains > 0 ? static_cast<double>(plot.chains.back()) : 1;
  // A single chain would make an axis of no length, and Scale would divide by zero; half a unit is
  // added on each side, so chain 1 alone stands in the middle of 0.5 to 1.5.
  const double xa = xhi > xlo ? xlo : xlo - 0.5, xb = xhi > xlo ? xhi : xhi + 0.5;
  const Ticks tx = fitted_ticks(xa, xb, f.w, true, true);
  const Ticks ty = fitted_ticks(lo, hi, f.h, false);
  double ytickw = 0;
  for (double v : ty.at) ytickw = std::max(ytickw, text_width(number(v, ty.decimals), TICK));
  f.x = 16 + AXIS + 10 + ytickw + 8;
  const double legendx = f.x + f.w + 28;
  const double width =
      std::max(legendx + static_cast<double>(legend.cols) * (legend.entryw + 20) + 4,
               heading_width(plot.title, plot.lines));
  const double height = f.y + f.h + 8 + TICK + 10 + AXIS + 18;
  Svg svg(width, height);
  heading(svg, plot.title, plot.lines);
  const Scale sx{xa, xb, f.x, f.x + f.w};
  const Scale sy{lo, hi, f.y + f.h, f.y};
  axes(svg, f, sx, tx, sy, ty, plot.xlabel.empty() ? chain_label(plot) : plot.xlabel, "Correlation (no unit)", ytickw);
  // Drawn only when 0 lies strictly inside the range; at an end it would coincide with the frame.
  if (lo < 0 && hi > 0) svg.line(f.x, sy(0), f.x + f.w, sy(0), "#999999", 1);

  svg.raw(format("<clipPath id=\"frame\"><rect x=\"%.1f\" y=\"%.1f\" "
                 "width=\"%.1f\" height=\"%.1f\"/></clipPath>\n",
                 f.x, f.y, f.w, f.h));
  for (std::size_t k = 0; k < drawn.size(); k++) draw_path(svg, plot, drawn[k], k, f, sx, sy);
  legend.draw(svg, plot, drawn, legendx, f.y);
  if (drawn.empty())
    svg.text(f.x + f.w / 2, f.y + f.h / 2, "no pair of characters to draw", AXIS,
             "middle");
  return svg.finish();
}

// ---------------------------------------------------------------------------

std::string heatmap_svg(const HeatPlot& plot) {
  const long n = plot.correlation.n();
  const auto N = static_cast<std::size_t>(n);
  // The intervals are laid out row by row, n * n of them; a list of any other length is taken as
  // having none.
  const bool withintervals = plot.intervals.size() == N * N;
  const double vf = n <= 6 ? 13 : 11;  // values
  const double NF = 12;                // names
  const double IF = 9;                 // intervals
  // Cells share 420 pixels but stay between 44 and 90: 5 characters give 84, 3 give 90 and 10 give
  // 44. The two steps that follow widen them further if the numbers would not fit.
  double cell = std::clamp(420.0 / std::max<long>(n, 1), 44.0, 90.0);
  cell = std::max(cell, text_width(number(-0.99, 2), vf) + 12);
  if (withintervals)
    cell = std::max(cell, text_width("[" + number(-0.99, 2) + ", " + number(-0.99, 2) + "]", IF) + 8);

  const std::vector<std::string> labels = short_names(plot.names, kNameChars);
  double labw = 0;
  for (const std::string& l : labels) labw = std::max(labw, text_width(l, NF));
  const bool turned = labw > cell - 8;  // column names at 45 degrees
  // At 45 degrees a name takes its length times 0.7072 in height and as much in width; that height
  // is reserved above the grid, and the width is allowed for again below, where the last name
  // leans past the grid.
  const double colh = turned ? labw * 0.7072 + NF + 6 : NF + 8;
  const double left = 16 + labw + 10;
  const double top = heading_height(plot.lines) + colh;
  const double grid = cell * static_cast<double>(n);
  // The colour scale needs room for its five labels, so it is at least 180 pixels tall even beside
  // a grid of one or two cells.
  const double barh = std::max(grid, 180.0);
  const double barx = left + grid + 32;
  const double tickw = text_width(number(-0.5, 1), TICK);
  double width = barx + 16 + 8 + tickw + 12 + AXIS + 16;
  if (turned)
    width = std::max(width, left + grid - cell / 2 + labw * 0.7072 + NF + 16);
  width = std::max(width, heading_width(plot.title, plot.lines));
  const double height = top + barh + 24;
  Svg svg(width, height);
  heading(svg, plot.title, plot.lines);

  for (long i = 0; i < n; i++) {
    const double cx = left + (static_cast<double>(i) + 0.5) * cell;
    const double cy = top + (static_cast<double>(i) + 0.5) * cell;
    svg.text(left - 8, cy + NF * 0.36, labels[static_cast<std::size_t>(i)], NF, "end");
    if (turned) {
      const double x = cx - NF * 0.25, y = top - 6;
      svg.text(x, y, labels[static_cast<std::size_t>(i)], NF, "start",
               format("transform=\"rotate(-45 %.1f %.1f)\"", x, y));
    } else {
      svg.text(cx, top - 7, labels[static_cast<std::size_t>(i)], NF, "middle");
    }
  }
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++) {
      const double r = plot.correlation[i][j];
      const double x = left + static_cast<double>(j) * cell;
      const double y = top + static_cast<double>(i) * cell;
      svg.rect(x, y, cell, cell, colour_of(r),
               "stroke=\"#ffffff\" stroke-width=\"1\"");
      // Strong correlations have dark cells, which need white text; a value that is not a number
      // has a light grey cell and keeps the dark ink.
      const char* ink = !std::isnan(r) && std::fabs(r) > 0.55 ? "#ffffff" : "#1a1a1a";
      const std::optional<Interval> iv =
          withintervals && i != j ? plot.intervals[static_cast<std::size_t>(i * n + j)]
                        : std::nullopt;
      // The value moves up when an interval is written under it; alone, it is centred in the cell
      // by about a third of its font size.
      const double vy = y + cell / 2 + (iv ? -2 : vf * 0.36);
      // The diagonal is written as "1" rather than "1.00", except where the variance allowed no
      // correlation; there it reads n/a.
      svg.text(x + cell / 2, vy, i == j && !std::isnan(r) ? "1" : number(r, 2), vf,
               "middle", format("fill=\"%s\"", ink));
      if (iv)
        svg.text(x + cell / 2, vy + IF + 4,
                 "[" + number(iv->lower, 2) + ", " + number(iv->upper, 2) + "]", IF,
                 "middle", format("fill=\"%s\"", ink));
    }
  svg.rect(left, top, grid, grid, "none", "stroke=\"#333333\" stroke-width=\"1\"");

  // The colour scale: 1 at the top, -1 at the bottom.
  std::string stops;
  // Walks the table backwards, because gradient offsets must rise from top to bottom while the
  // correlation falls: 1 has offset 0, 0.6 has 0.2 and -1 has 1. The tick marks of the scale use
  // the same (1 - v) / 2.
  for (std::size_t k = sizeof STOPS / sizeof *STOPS; k-- > 0;) {
    const Stop& s = STOPS[k];
    stops += format("<stop offset=\"%.3f\" stop-color=\"#%02x%02x%02x\"/>", (1 - s.at) / 2,
                    s.r, s.g, s.b);
  }
  svg.raw("<defs><linearGradient id=\"scale\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">" +
          stops + "</linearGradient></defs>\n");
  svg.rect(barx, top, 16, barh, "url(#scale)", "stroke=\"#333333\" stroke-width=\"1\"");
  for (double v : {1.0, 0.5, 0.0, -0.5, -1.0}) {
    const double y = top + (1 - v) / 2 * barh;
    svg.line(barx + 16, y, barx + 21, y, "#333333", 1);
    svg.text(barx + 24, y + TICK * 0.36, number(v, 1), TICK);
  }
  const double lx = barx + 24 + tickw + 12 + AXIS * 0.5;
  svg.text(lx, top + barh / 2, "Correlation", AXIS, "middle",
           format("transform=\"rotate(90 %.1f %.1f)\"", lx, top + barh / 2));
  return svg.finish();
}

// ---------------------------------------------------------------------------

namespace {

// The scale of the test's picture: x up to past the statistic or the
// 0.1% point, y up to the curve's top (or the histogram's).
struct TestScale {
  double xmax = 0, ymax = 0;
  bool beyond = false;  // the statistic far beyond the curve, marked at the edge
  bool cut = false;     // the curve runs beyond the frame near 0
};

TestScale test_scale(const TestPlot& plot) {
  const long df = plot.df;
  TestScale t;
  // Without degrees of freedom there is no reference curve to draw.
  const double q = df >= 1 ? chisquare_upper_quantile(0.001, df) : 10.0;
  const double s = plot.statistic;
  const bool known = std::isfinite(s);
  // The scale shows the curve; a statistic far beyond it is marked at the
  // right edge rather than squeezing the curve into a corner.
  t.beyond = known && s > 2.5 * q;
  // With 2 df the 0.1% point is about 13.8. A statistic of 20 stretches the axis to 22.4; one
  // above 34.5 counts as beyond, and the axis then ends at 16.6.
  t.xmax = t.beyond ? 1.2 * q : std::max(q, known ? s * 1.12 : 0.0);
  double ymax = 0;
  const int NPTS = 400;
  for (int k = df >= 2 ? 0 : 1; k <= NPTS; k++) {
    const double x = t.xmax * k / NPTS;
    // With one degree of freedom the curve is infinite at 0 and very steep next to it, so the
    // point at 0 and the first 2% of the axis do not count towards the height.
    if (df >= 2 || x >= 0.02 * t.xmax) ymax = std::max(ymax, chisquare_density(x, df));
  }
  // Without degrees of freedom each density is not a number, the maximum stays 0 and the height
  // falls back to 1.
  t.ymax = ymax > 0 ? ymax * 1.08 : 1.0;
  // With one degree of freedom the density rises without bound at 0, and
  // on its scale the tail beyond a statistic of interest is a sliver: the
  // scale is cut to show the tail, the curve running beyond the frame.
  if (df == 1) {
    const double at = known && s > 0 ? std::min(s, chisquare_upper_quantile(0.01, 1))
                                     : chisquare_upper_quantile(0.05, 1);
    // Four times the taller of two densities. From the 5% point (about 3.84) upwards the density
    // at that point is the larger, about 0.03, so the frame ends near 0.12; a smaller statistic
    // has a higher density and raises it.
    const double shown = 4 * std::max(chisquare_density(at, 1),
                                      chisquare_density(chisquare_upper_quantile(0.05, 1), 1));
    if (shown < t.ymax) {
      t.ymax = shown;
      t.cut = true;
    }
  }
  return t;
}

// The replicates' histogram as a density over 40 bins of [0, xmax] (a
// statistic below 0 in the first, one beyond in the last); `used` counts
// the replicates that have a statistic.
std::vector<double> replicate_density(const std::vector<double>& replicates, double xmax,
                                      long& used) {
  // Replicates that are not finite are left out of both the count and the bins. `used` is set in
  // every case, and with none usable the list is empty, so no bars are drawn.
  used = 0;
  for (double r : replicates)
    if (std::isfinite(r)) used++;
  if (used == 0) return {};
  std::vector<double> bins(40, 0.0);
  for (double r : replicates)
    if (std::isfinite(r))
      bins[static_cast<std::size_t>(std::clamp(std::max(r, 0.0) / xmax * 40, 0.0, 39.0))] += 1.0;
  // Turns counts into a density whose area is 1, so that the bars compare with the curve. With
  // xmax at 20 a bin is 0.5 wide: 5 of 100 replicates give 5 / (100 * 0.5) = 0.1.
  for (double& b : bins) b /= static_cast<double>(used) * (xmax / 40);
  return bins;
}

}  // namespace

std::string test_svg(const TestPlot& plot) {
  const long df = plot.df;
  const double s = plot.statistic;
  const bool known = std::isfinite(s);
  const TestScale scale = test_scale(plot);
  const double xmax = scale.xmax;
  const bool beyond = scale.beyond, cut = scale.cut;
  double ymax = scale.ymax;
  const int NPTS = 400;
  long used = 0;
  const std::vector<double> bins = replicate_density(plot.replicates, xmax, used);
  // Tall bars may raise the frame, except when its height was cut on purpose to show the tail;
  // then they are clipped as the curve is.
  for (double b : bins)
    if (!cut) ymax = std::max(ymax, b * 1.05);
  const double p = chisquarep(s, df);

  // The extra TICK + 6 pixels above the frame hold the statistic's value, which is written over
  // its line.
  Frame f{0, heading_height(plot.lines) + TICK + 6, 520, 290};
  const Ticks tx = fitted_ticks(0, xmax, f.w, true);
  const Ticks ty = fitted_ticks(0, ymax, f.h, false);
  double ytickw = 0;
  for (double v : ty.at) ytickw = std::max(ytickw, text_width(number(v, ty.decimals), TICK));
  f.x = 16 + AXIS + 10 + ytickw + 8;
  const Scale sx{0, xmax, f.x, f.x + f.w};
  const Scale sy{0, ymax, f.y + f.h, f.y};

  // The legend beside the frame.
  std::string pvalue;
  // A p-value of exactly 0 is too small for the arithmetic, so a bound is shown in its place. The
  // others get three significant digits from 0.001 upwards and two below.
  if (std::isnan(p))
    pvalue = "p-value: not a number";
  else if (p == 0)
    pvalue = "p < 1e-300";
  else if (p >= 0.001)
    pvalue = format("p = %.3g", p);
  else
    pvalue = format("p = %.2g", p);
  // A small statistic other than 0 gets four decimals: 0.004 is written 0.0040 instead of 0.00.
  std::string stat = known ? "statistic = " + number(s, s != 0 && std::fabs(s) < 0.01 ? 4 : 2)
                           : "statistic: not a number";
  std::vector<std::string> notes;
  if (beyond) notes.push_back("(beyond the scale \xe2\x86\x92)");
  if (cut) notes.push_back("(the density runs beyond the frame near 0)");
  if (known && s < 0) notes.push_back("(below 0: drawn at 0)");
  const std::string curve = format("\xcf\x87\xc2\xb2 density, df = %ld", df);
  const std::string tail = "area beyond it: the p-value";
  const std::string boothist =
      used > 0 ? format("%ld replicates under independence", used) : std::string();
  std::string bootp;
  if (used > 0 && std::isfinite(plot.boot_p))
    bootp = plot.boot_p >= 0.001 ? format("bootstrap p = %.3g", plot.boot_p)
                                 : format("bootstrap p = %.2g", plot.boot_p);
  double legendw = std::max({text_width(curve, TICK), text_width(stat, TICK),
                             text_width(pvalue, TICK), text_width(tail, TICK),
                             text_width(boothist, TICK), text_width(bootp, TICK)});
  for (const std::string& nt : notes) legendw = std::max(legendw, text_width(nt, TICK));
  const double legendx = f.x + f.w + 24;
  const double width = std::max(legendx + 36 + legendw + 16,
                                heading_width(plot.title, plot.lines));
  const double height = f.y + f.h + 8 + TICK + 10 + AXIS + 18;
  Svg svg(width, height);
  heading(svg, plot.title, plot.lines);
  svg.raw(format("<clipPath id=\"frame\"><rect x=\"%.1f\" y=\"%.1f\" "
                 "width=\"%.1f\" height=\"%.1f\"/></clipPath>\n",
                 f.x, f.y, f.w, f.h));

  axes(svg, f, sx, tx, sy, ty, "Twice the log likelihood ratio (no unit)",
       "Density", ytickw);
  for (std::size_t b = 0; b < bins.size(); b++) {
    if (bins[b] <= 0) continue;
    const double x0 = sx(xmax * static_cast<double>(b) / 40),
                 x1 = sx(xmax * static_cast<double>(b + 1) / 40);
    const double top = sy(std::min(bins[b], ymax * 1.02));
    svg.rect(x0, top, x1 - x0, f.y + f.h - top, "#9a9a9a",
             "fill-opacity=\"0.45\" clip-path=\"url(#frame)\"");
  }
  // The tail beyond the statistic, then the curve over it.
  const double from = known ? std::clamp(s, 0.0, xmax) : xmax;
  if (known && from < xmax) {
    // The outline starts on the axis at the statistic, follows the curve to the right edge and
    // comes back down to the axis, which closes the area.
    std::vector<std::pair<double, double>> area{{sx(from), sy(0)}};
    for (int k = 0; k <= NPTS; k++) {
      const double x = from + (xmax - from) * k / NPTS;
      area.emplace_back(sx(x), sy(std::min(chisquare_density(x, df), 2 * ymax)));
    }
    area.emplace_back(sx(xmax), sy(0));
    svg.raw(format("<polygon points=\"%s\" fill=\"#c9272d\" fill-opacity=\"0.22\" "
                   "clip-path=\"url(#frame)\"/>\n",
                   points(area).c_str()));
  }
  std::vector<std::pair<double, double>> line;
  for (int k = 0; k <= NPTS; k++) {
    const double x = xmax * k / NPTS;
    const double d = chisquare_density(x, df);
    // The infinite density at 0 with one degree of freedom cannot be a coordinate. It is replaced
    // by twice the frame's height, which the clip path hides, so the curve simply leaves through
    // the top.
    line.emplace_back(sx(x), sy(std::isfinite(d) ? std::min(d, 2 * ymax) : 2 * ymax));
  }
  svg.raw(format("<polyline points=\"%s\" fill=\"none\" stroke=\"#1f5fa8\" "
                 "stroke-width=\"2\" clip-path=\"url(#frame)\"/>\n",
                 points(line).c_str()));
  if (known) {
    // Beyond the scale the line stands 2 pixels inside the right edge and is dashed, so that it is
    // not read as a position on the axis.
    const double x = beyond ? f.x + f.w - 2 : sx(std::clamp(s, 0.0, xmax));
    svg.line(x, f.y, x, f.y + f.h, "#c9272d", 2.2, beyond ? "6 3" : "");
    // Its value over the frame, kept inside the picture.
    const std::string v = number(s, 2) + (beyond ? " \xe2\x86\x92" : "");
    const double half = text_width(v, TICK) / 2;
    svg.text(std::clamp(x, f.x + half, width - 8 - half), f.y - 6, v, TICK, "middle",
             "fill=\"#c9272d\"");
  }

  double y = f.y + 14;
  svg.line(legendx, y - 4, legendx + 28, y - 4, "#1f5fa8", 2);
  svg.text(legendx + 36, y, curve, TICK);
  y += 22;
  if (known) {
    svg.line(legendx, y - 4, legendx + 28, y - 4, "#c9272d", 2.2);
    svg.text(legendx + 36, y, stat, TICK);
    for (const std::string& nt : notes) {
      y += 16;
      svg.text(legendx + 36, y, nt, TICK, "start", "fill=\"#444444\"");
    }
    y += 22;
    svg.rect(legendx, y - 12, 28, 12, "#c9272d", "fill-opacity=\"0.22\"");
    svg.text(legendx + 36, y, tail, TICK);
    y += 16;
  } else {
    svg.text(legendx + 36, y, stat, TICK);
    y += 16;
  }
  svg.text(legendx + 36, y, pvalue, TICK, "start", "font-weight=\"bold\"");
  if (used > 0) {
    y += 22;
    svg.rect(legendx, y - 12, 28, 12, "#9a9a9a", "fill-opacity=\"0.45\"");
    svg.text(legendx + 36, y, boothist, TICK);
    if (!bootp.empty()) {
      y += 16;
      svg.text(legendx + 36, y, bootp, TICK, "start", "font-weight=\"bold\"");
    }
  }
  return svg.finish();
}


// ---------------------------------------------------------------------------

namespace {

std::string interval_text(const Interval& v) {
  return "[" + number(v.lower, 2) + ", " + number(v.upper, 2) + "]";
}

// A horizontal interval with short caps at its ends, at height y, clamped
// to the scale.
void interval_bar(Svg& svg, const Scale& sx, const Interval& v, double y,
                  const char* colour, double width) {
  // Ends that are not finite have no place on the axis, so nothing is drawn; finite ends are held
  // to -1 and 1, where a symmetric interval can overshoot.
  if (!std::isfinite(v.lower) || !std::isfinite(v.upper)) return;
  const double a = sx(std::clamp(v.lower, -1.0, 1.0)), b = sx(std::clamp(v.upper, -1.0, 1.0));
  svg.line(a, y, b, y, colour, width);
  svg.line(a, y - 4, a, y + 4, colour, width * 0.7);
  svg.line(b, y - 4, b, y + 4, colour, width * 0.7);
}

}  // namespace

// One loop writes and measures the text of all rows, and a later one draws them. labels, values
// and boots therefore run parallel to plot.rows, with an empty string where a row has no bootstrap
// interval.
std::string forest_svg(const ForestPlot& plot) {
  constexpr double NF = 12;
  const char* const SE = "#1f5fa8";
  const char* const BOOT = "#e0701c";
  bool any_interval = false, any_boot = false;
  double labw = text_width("pair", NF), valw = text_width("correlation [95%]", NF), bootw = 0;
  std::vector<std::string> labels, values, boots;
  for (const ForestRow& r : plot.rows) {
    // Room for two names at their limit and the 3 characters of the dash with its spaces between
    // them.
    labels.push_back(abbreviate(r.label, 2 * kNameChars + 3));
    labw = std::max(labw, text_width(labels.back(), NF));
    values.push_back(number(r.estimate, 2) +
                     (r.interval ? " " + interval_text(*r.interval) : std::string()));
    valw = std::max(valw, text_width(values.back(), NF));
    boots.push_back(r.boot ? interval_text(*r.boot) : std::string());
    bootw = std::max(bootw, text_width(boots.back(), NF));
    any_interval = any_interval || r.interval.has_value();
    any_boot = any_boot || r.boot.has_value();
  }
  if (any_boot) bootw = std::max(bootw, text_width("bootstrap", NF));
  const double ROW = any_boot ? 32 : 26;
  const double top = heading_height(plot.lines) + NF + 10;
  // At least one row high, so that an empty plot still has a frame in which to say so.
  Frame f{16 + labw + 16, top, 420,
          std::max<double>(1.0, static_cast<double>(plot.rows.size())) * ROW};
  const Scale sx{-1, 1, f.x, f.x + f.w};
  const double valx = f.x + f.w + 18, bootx = valx + valw + 18;
  const std::string xlabel = any_interval ? "Correlation, with its 95% interval"
                                          : "Correlation";
  std::vector<std::pair<const char*, std::string>> keys;
  if (any_interval) keys.emplace_back(SE, "95% interval from the standard errors");
  if (any_boot) keys.emplace_back(BOOT, "95% interval of the parametric bootstrap");
  if (!any_interval && !any_boot)
    keys.emplace_back(nullptr, "no intervals: --errors or --converge gives them");
  double keyw = 0;
  for (const auto& k : keys) keyw = std::max(keyw, 36 + text_width(k.second, TICK));
  const double axisy = f.y + f.h + 8 + TICK + 10 + AXIS;
  const double height =
      std::max(axisy + 12 + static_cast<double>(keys.size()) * 18 + 12, 240.0);
  const double width = std::max({(any_boot ? bootx + bootw : valx + valw) + 16, f.x + keyw + 16,
                                 heading_width(plot.title, plot.lines)});
  Svg svg(width, height);
  heading(svg, plot.title, plot.lines);

  svg.text(16, top - 8, "pair", NF, "start", "fill=\"#444444\" font-style=\"italic\"");
  svg.text(valx, top - 8, any_interval ? "correlation [95%]" : "correlation", NF, "start",
           "fill=\"#444444\" font-style=\"italic\"");
  if (any_boot)
    svg.text(bootx, top - 8, "bootstrap", NF, "start", "fill=\"#444444\" font-style=\"italic\"");
  for (double v : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
    const double x = sx(v);
    svg.line(x, f.y, x, f.y + f.h, v == 0 ? "#999999" : "#eeeeee", 1, v == 0 ? "4 3" : "");
    svg.line(x, f.y + f.h, x, f.y + f.h + 5, "#333333", 1);
    svg.text(x, f.y + f.h + 8 + TICK, number(v, 1), TICK, "middle");
  }
  svg.rect(f.x, f.y, f.w, f.h, "none", "stroke=\"#333333\" stroke-width=\"1\"");
  svg.text(f.x + f.w / 2, axisy, xlabel, AXIS, "middle");
  for (std::size_t k = 0; k < plot.rows.size(); k++) {
    const ForestRow& r = plot.rows[k];
    // With the bootstrap the row is 32 pixels high: the main bar moves 3 pixels up from the middle
    // and the second lies 8 below it, so the first row has them at 13 and 21.
    const double y = f.y + (static_cast<double>(k) + 0.5) * ROW - (any_boot ? 3 : 0);
    // The grey band of every second row goes in before the row's bars and dot, which would
    // otherwise be covered.
    if (k % 2 == 1)
      svg.rect(f.x + 0.5, f.y + static_cast<double>(k) * ROW, f.w - 1, ROW, "#f6f6f6");
    svg.text(16, y + NF * 0.36, labels[k], NF);
    svg.text(valx, y + NF * 0.36, values[k], NF);
    if (r.boot) {
      interval_bar(svg, sx, *r.boot, y + 8, BOOT, 1.8);
      svg.text(bootx, y + NF * 0.36, boots[k], NF, "start", format("fill=\"%s\"", BOOT));
    }
    if (r.interval) interval_bar(svg, sx, *r.interval, y, SE, 2.2);
    if (std::isfinite(r.estimate))
      svg.raw(format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"#1a1a1a\" "
                     "stroke=\"#ffffff\" stroke-width=\"1\"/>\n",
                     sx(std::clamp(r.estimate, -1.0, 1.0)), y));
  }
  if (plot.rows.empty())
    svg.text(f.x + f.w / 2, f.y + f.h / 2 + 4, "no pair of characters to draw", NF, "middle");
  double y = axisy + 12 + 12;
  for (const auto& k : keys) {
    // A key without a colour is the remark that there are no intervals: it has no sample line, and
    // its text starts at the left.
    if (k.first != nullptr) svg.line(f.x, y - 4, f.x + 28, y - 4, k.first, 2.2);
    svg.text(f.x + (k.first != nullptr ? 36 : 0), y, k.second, TICK, "start",
             k.first != nullptr ? "" : "fill=\"#444444\"");
    y += 18;
  }
  return svg.finish();
}

}  // namespace plots

// ---------------------------------------------------------------------------

using vornix::format;

namespace {

// The kinds of picture of a case, as its file names end.
const char* const picturekinds[] = {"correlations", "correlations_constrained", "heatmap",
                                    "forest", "test"};

}  // namespace

bool is_picture_name(const std::string& name) {
  const std::string head = "case", tail = ".svg";
  if (name.size() < head.size() + tail.size() + 2 || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::size_t at = head.size();
  if (!std::isdigit(static_cast<unsigned char>(name[at]))) return false;
  while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) at++;
  if (at >= name.size() || name[at] != '_') return false;
  const std::string kind = name.substr(at + 1, name.size() - tail.size() - at - 1);
  for (const char* k : picturekinds)
    if (kind == k) return true;
  return false;
}

PlotWriter::PlotWriter(std::string dir, std::vector<std::string> names)
    : dir_(std::move(dir)), given_(std::move(names)) {}

void PlotWriter::case_started(const CaseInfo& info) {
  // A copy is kept, because the titles and file names of the later passes and of the test need it.
  info_ = info;
  pass_started(false, 0);
}

void PlotWriter::pass_started(bool, long) {
  // The three lists are parallel, one entry per chain, and must be cleared together. The arguments
  // are not needed, and other methods call this directly as a plain reset.
  chains_.clear();
  sweeps_.clear();
  estimates_.clear();
}

void PlotWriter::chain_finished(const ChainRecord& rec) {
  // A record without a covariance is left out of all three lists, which keeps them in step.
  if (rec.covariance == nullptr) return;
  chains_.push_back(rec.chain);
  sweeps_.push_back(rec.sweeps);
  estimates_.push_back(plots::correlations(*rec.covariance));
}

std::vector<std::optional<plots::Band>> PlotWriter::bands_of(const PassResult&) {
  return {};
}

std::vector<std::optional<plots::Interval>> PlotWriter::intervals_of(
    const PassResult& pass) {
  // An empty result means that the pass has no errors at all; otherwise it has n * n places, with
  // nothing where a pair is not free. Each interval is stored for (i, j) and (j, i), so that the
  // heat map can fill both triangles.
  if (pass.errors.empty()) return {};
  const long n = pass.covariance.n();
  std::vector<std::optional<plots::Interval>> v(static_cast<std::size_t>(n * n));
  for (const EntryError& e : pass.errors) {
    const long i = static_cast<long>(e.i), j = static_cast<long>(e.j);
    if (i == j || i >= n || j >= n || !e.free) continue;
    const plots::Interval iv{e.correlation_lo, e.correlation_hi};
    v[static_cast<std::size_t>(i * n + j)] = iv;
    v[static_cast<std::size_t>(j * n + i)] = iv;
  }
  return v;
}

std::string PlotWriter::path(long number, const char* what) const {
  return (std::filesystem::path(dir_) / format("case%ld_%s.svg", number, what)).string();
}

std::vector<std::string> PlotWriter::paths_of(long number, const CaseResult& r) const {
  std::vector<std::string> files = {path(number, "correlations"), path(number, "heatmap")};
  // The constrained pass is drawn when a pair is left free: one whose
  // covariance is not held at 0.
  if (r.constrained) {
    const Matrix& c = r.constrained->covariance;
    bool free = false;
    for (std::size_t i = 0; i < c.n(); i++)
      for (std::size_t j = i + 1; j < c.n(); j++) free = free || c[i][j] != 0;
    if (free) files.push_back(path(number, "correlations_constrained"));
  }
  if (r.test) files.push_back(path(number, "test"));
  return files;
}

std::string PlotWriter::heading() const {
  auto plural = [](long k, const char* one, const char* many) {
    return format("%ld %s", k, k == 1 ? one : many);
  };
  // Gives for example "Data set 1, tree 2: 30 species, 2 continuous characters and 1 discrete
  // character (its liability)"; a kind of character with none is not mentioned.
  std::string h = format("Data set %ld, tree %ld: ", info_.dataset, info_.tree) +
                  plural(info_.species, "species", "species") + ", ";
  if (info_.chars1 > 0)
    h += plural(info_.chars1, "continuous character", "continuous characters");
  if (info_.chars1 > 0 && info_.chars2 > 0) h += " and ";
  if (info_.chars2 > 0)
    h += plural(info_.chars2, "discrete character (its liability)",
                "discrete characters (their liabilities)");
  return h;
}

void PlotWriter::write(const std::string& file, const std::string& svg) {
  // The folder is made on the first picture only, so a run that draws nothing leaves none behind.
  // The flag is set after the check, so a failed attempt is tried again with the next picture.
  if (!made_dir_) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec || !std::filesystem::is_directory(dir_))
      throw vornix::WriteError(vornix::format(
          "\nERROR: cannot make the folder for the plots %s: %s\n", dir_.c_str(),
          ec ? ec.message().c_str() : "a file of that name is in the way"));
    made_dir_ = true;
  }
  vornix::atomic_replace(file, svg);
}

namespace {

// A line for each character of more than two states: its thresholds, with
// their standard errors where the pass has them.
std::vector<std::string> threshold_lines(const PassResult& pass,
                                         const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  // Thresholds belong to the last characters: with 5 names and 2 lists, first is 3 and the lists
  // go to characters 4 and 5.
  const std::size_t first = names.size() - std::min(names.size(), pass.thresholds.size());
  for (std::size_t d = 0; d < pass.thresholds.size(); d++) {
    const std::vector<double>& t = pass.thresholds[d];
    // A character with fewer than two thresholds has nothing worth a line.
    if (t.size() < 2 || first + d >= names.size()) continue;
    const std::vector<double>* se =
        d < pass.thresholds_se.size() && pass.thresholds_se[d].size() == t.size()
            ? &pass.thresholds_se[d]
            : nullptr;
    std::string l = "Thresholds of " + names[first + d] + ":";
    for (std::size_t a = 0; a < t.size(); a++) {
      l += (a == 0 ? " " : ", ") + plots::number(t[a], 3);
      // The first threshold is written without an error, in line with error_summary, which reports
      // errors from the second one on.
      if (a > 0 && se != nullptr) l += " (std. error " + plots::number((*se)[a], 3) + ")";
    }
    lines.push_back(l);
  }
  return lines;
}

}  // namespace

// The x axis of the paths: the chain numbers when the chains are alike but
// for the last, else the sweeps of the pass after each chain, so that chains
// of different lengths stand at their true distances.
void PlotWriter::lay_out_chains(plots::PathPlot& paths) const {
  paths.chains = chains_;
  paths.sweeps = sweeps_.empty() ? 0 : sweeps_.front();
  paths.last_sweeps = sweeps_.empty() ? 0 : sweeps_.back();
  // The last chain is not compared, as it may differ. Sweeps of 1000, 1000 and 5000 keep the chain
  // numbers; 1000, 2000 and 5000 set sweeps to 0 and the points go to the running totals 1000,
  // 3000 and 8000.
  for (std::size_t c = 0; c + 1 < sweeps_.size(); c++)
    if (sweeps_[c] != paths.sweeps) paths.sweeps = 0;
  if (paths.sweeps > 0 || sweeps_.empty()) return;
  long total = 0;
  for (std::size_t c = 0; c < sweeps_.size(); c++) {
    total += sweeps_[c];
    paths.chains[c] = total;
  }
  paths.xlabel = vornix::format("Sweeps (%zu chains of different lengths; a point after each)",
                                sweeps_.size());
}

void PlotWriter::pass_finished(const PassResult& pass) {
  // The chains told so far are this pass's: a fit tells no start of its
  // pass, so they are cleared here for the next one.
  struct Clear {
    // Clearing in a destructor covers every way out, the early return of a constrained pass and an
    // exception from writing a file included.
    PlotWriter& w;
    ~Clear() { w.pass_started(false, 0); }
  } clear{*this};
  const long n = pass.covariance.n();
  // Names too long for a label are numbered, the key under the title.
  const plots::NameKey key = plots::name_key(plots::character_names(given_, n));
  const std::vector<std::string>& names = key.labels;
  const long k = info_.number;
  const char* which = pass.constrained ? "constrained" : "unconstrained";

  plots::PathPlot paths;
  paths.title = vornix::format("Case %ld: the correlations after each chain", k);
  const std::vector<std::optional<plots::Interval>> iv = intervals_of(pass);
  paths.lines = {heading(),
                 vornix::format("The %s pass; a dot marks the estimate after the "
                                "last chain%s",
                                which, iv.empty() ? "" : ", its bar the 95% interval")};
  paths.lines.insert(paths.lines.end(), key.lines.begin(), key.lines.end());
  paths.names = names;
  lay_out_chains(paths);
  bool any = false;
  for (long i = 0; i < n; i++)
    for (long j = i + 1; j < n; j++) {
      std::vector<double> v;
      // In the unconstrained pass each pair is drawn. In the constrained one a pair held at 0
      // after every chain is hidden; a single other value is enough to show it.
      bool free = !pass.constrained;
      for (const Matrix& r : estimates_) {
        // An estimate of another size cannot be read at (i, j), so it becomes a gap in the path
        // instead.
        v.push_back(static_cast<long>(r.n()) == n ? r[i][j] : std::numeric_limits<double>::quiet_NaN());
        if (static_cast<long>(r.n()) == n && r[i][j] != 0) free = true;
      }
      // One entry goes to each list per pair, hidden pairs included, because the drawing code
      // finds a pair by its position.
      paths.values.push_back(std::move(v));
      paths.shown.push_back(free);
      if (!iv.empty()) paths.intervals.push_back(iv[static_cast<std::size_t>(i * n + j)]);
      any = any || free;
    }
  paths.bands = bands_of(pass);
  // A pass fitted exactly (continuous characters with missing measurements)
  // ran no chains: its correlations have no path to draw.
  const bool exact = n >= 2 && estimates_.empty();
  if ((!pass.constrained || any) && !exact)
    write(path(k, pass.constrained ? "correlations_constrained" : "correlations"),
          plots::correlation_paths_svg(paths));

  // The heat map and the forest show the unconstrained estimate only, so a constrained pass ends
  // here.
  if (pass.constrained) return;
  plots::HeatPlot heat;
  heat.title = vornix::format("Case %ld: the correlations of the estimate", k);
  heat.lines = {heading(), exact ? "The unconstrained pass, fitted exactly"
                                 : "The unconstrained pass, after its last chain"};
  for (std::string& l : threshold_lines(pass, names)) heat.lines.push_back(std::move(l));
  heat.lines.insert(heat.lines.end(), key.lines.begin(), key.lines.end());
  heat.names = names;
  heat.correlation = plots::correlations(pass.covariance);
  heat.intervals = iv;
  write(path(k, "heatmap"), plots::heatmap_svg(heat));
  plots::ForestPlot forest = forest_of(pass, names);
  forest.lines.insert(forest.lines.end(), key.lines.begin(), key.lines.end());
  write(path(k, "forest"), plots::forest_svg(forest));
}

plots::ForestPlot PlotWriter::forest_of(const PassResult& pass,
                                        const std::vector<std::string>& names) const {
  plots::ForestPlot forest;
  forest.title = vornix::format("Case %ld: every correlation of the estimate", info_.number);
  forest.lines = {heading(), pass.convergence.fitted
                                 ? "The unconstrained maximum-likelihood fit"
                                 : "The unconstrained pass, after its last chain"};
  const long n = pass.covariance.n();
  const Matrix r = plots::correlations(pass.covariance);
  const std::vector<std::optional<plots::Interval>> iv = intervals_of(pass);
  std::vector<std::optional<plots::Interval>> boot(static_cast<std::size_t>(n * n));
  if (pass.bootstrap.used > 0)
    for (const BootEntry& e : pass.bootstrap.entries)
      if (e.i != e.j && e.i < n && e.j < n)
        boot[static_cast<std::size_t>(e.j * n + e.i)] =
            plots::Interval{e.correlation_lower, e.correlation_upper};
  for (long i = 0; i < n; i++)
    for (long j = i + 1; j < n; j++) {
      plots::ForestRow row;
      row.label = names[static_cast<std::size_t>(i)] + " \xe2\x80\x93 " +
                  names[static_cast<std::size_t>(j)];
      row.estimate = r[i][j];
      const auto at = static_cast<std::size_t>(i * n + j);
      // The list is empty for a pass without errors, and the row then has no interval.
      if (at < iv.size()) row.interval = iv[at];
      row.boot = boot[at];
      forest.rows.push_back(std::move(row));
    }
  return forest;
}

void PlotWriter::test_finished(const TestResult& test) {
  plots::TestPlot t;
  t.title = vornix::format(
      "Case %ld: the test of independence of the two sets of characters",
      info_.number);
  // The names must cover the characters of both the case and the two sets, so the larger count is
  // taken.
  const plots::NameKey key = plots::name_key(plots::character_names(
      given_, std::max<long>(info_.chars1 + info_.chars2,
                             static_cast<long>(test.set1.size() + test.set2.size()))));
  const std::vector<std::string>& names = key.labels;
  auto list = [&names](const std::vector<long>& set) {
    std::string s;
    for (long c : set) {
      if (!s.empty()) s += ", ";
      // The sets number their characters from 1. A number without a name is written as it is.
      s += c >= 1 && static_cast<std::size_t>(c) <= names.size()
               ? names[static_cast<std::size_t>(c - 1)]
               : std::to_string(c);
    }
    return s;
  };
  t.lines = {heading(), "Sets: {" + list(test.set1) + "} and {" + list(test.set2) + "}",
             "The statistic against its chi-square reference distribution"};
  t.lines.insert(t.lines.end(), key.lines.begin(), key.lines.end());
  t.statistic = test.statistic;
  t.df = test.df;
  // Without a bootstrap the replicates stay empty, and test_svg then leaves out the histogram and
  // its legend.
  if (test.bootstrap.asked > 0) {
    t.replicates = test.bootstrap.statistics;
    t.boot_p = test.bootstrap.p_value;
  }
  write(path(info_.number, "test"), plots::test_svg(t));
}

}  // namespace ondrel
