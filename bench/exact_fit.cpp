// Prints the exact flat-root maximum-likelihood correlations of the data in
// ./infile on the tree in ./intree (at most two binary characters, a few
// species), for the studies of the fit's convergence claims:
//   exact_fit
// One line: the log-likelihood at the maximum, whether it lies next to a
// singular matrix ("boundary"), then the correlations i > j in row order.
// The files are those bench/ondrel_simulate writes (a continuous set, then
// a discrete set, or one of them alone; a Newick tree with branch lengths).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/exact_likelihood.h"

namespace {

std::string slurp(const char* name) {
  std::ifstream f(name);
  if (!f) throw std::runtime_error(std::string("cannot read ") + name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The Newick tree, nodes in pre-order; tips keep their names.
struct Reader {
  explicit Reader(const std::string& text) : t(text) {}
  const std::string& t;
  std::size_t at = 0;
  exact::PlainTree tree;
  std::vector<std::string> names;  // per node, "" at forks

  long node(long parent) {
    const long me = static_cast<long>(tree.parent.size());
    tree.parent.push_back(parent);
    tree.length.push_back(0.0);
    tree.row.push_back(-1);
    names.emplace_back();
    if (t[at] == '(') {
      do {
        at++;
        node(me);
      } while (t[at] == ',');
      if (t[at] != ')') throw std::runtime_error("unmatched parentheses in intree");
      at++;
    } else {
      const std::size_t end = t.find_first_of(":,)", at);
      names[static_cast<std::size_t>(me)] = trim(t.substr(at, end - at));
      at = end;
    }
    if (t[at] == ':') {
      std::size_t used = 0;
      tree.length[static_cast<std::size_t>(me)] = std::stod(t.substr(at + 1), &used);
      at += 1 + used;
    }
    return me;
  }
};

struct Block {
  long species = 0, chars = 0;
  std::map<std::string, std::vector<std::string>> rows;  // name -> values
};

// The data sets of infile, one after the other.
std::vector<Block> blocks(const std::string& text) {
  std::istringstream in(text);
  std::vector<Block> out;
  std::string line;
  while (std::getline(in, line)) {
    if (trim(line).empty()) continue;
    Block b;
    std::istringstream counts(line);
    counts >> b.species >> b.chars;
    for (long s = 0; s < b.species && std::getline(in, line); s++) {
      const std::string name = trim(line.substr(0, 10));
      std::istringstream values(line.size() > 10 ? line.substr(10) : "");
      std::vector<std::string> v;
      std::string x;
      while (values >> x) v.push_back(x);
      b.rows[name] = v;
    }
    out.push_back(b);
  }
  return out;
}

}  // namespace

int main() {
  try {
    const std::string newick = slurp("intree");
    Reader r(newick);
    r.node(-1);
    const std::vector<Block> sets = blocks(slurp("infile"));
    if (sets.empty()) throw std::runtime_error("no data in infile");
    // Binary rows are written as one string of states ("101") or as
    // separate values; continuous values are numbers.
    const bool has_continuous = sets.size() == 2 || sets[0].rows.begin()->second.size() > 1 ||
                                sets[0].rows.begin()->second[0].find('.') != std::string::npos;
    const Block* cont = has_continuous ? &sets[0] : nullptr;
    const Block* disc = has_continuous ? (sets.size() > 1 ? &sets[1] : nullptr) : &sets[0];
    const std::size_t c1 = cont ? static_cast<std::size_t>(cont->chars) : 0;
    const std::size_t c2 = disc ? static_cast<std::size_t>(disc->chars) : 0;
    exact::TipData d;
    std::vector<std::string> order;
    for (std::size_t k = 0; k < r.names.size(); k++)
      if (!r.names[k].empty()) {
        r.tree.row[k] = static_cast<long>(order.size());
        order.push_back(r.names[k]);
      }
    d.continuous = ondrel::Matrix(order.size(), c1);
    for (std::size_t s = 0; s < order.size(); s++) {
      if (cont)
        for (std::size_t i = 0; i < c1; i++)
          d.continuous(s, i) = std::stod(cont->rows.at(order[s])[i]);
      std::vector<int> states;
      if (disc) {
        std::string joined;
        for (const std::string& v : disc->rows.at(order[s])) joined += v;
        for (char ch : joined) states.push_back(ch == '1' ? 1 : ch == '0' ? 0 : -1);
      }
      d.binary.push_back(states);
    }
    const exact::Fit fit = exact::maximise_exact(d, r.tree, c1, c2);
    std::printf("%.10f %s", fit.loglik, fit.boundary ? "boundary" : "interior");
    const std::size_t p = c1 + c2;
    for (std::size_t i = 1; i < p; i++)
      for (std::size_t j = 0; j < i; j++)
        std::printf(" %.6f", fit.m(i, j) / std::sqrt(fit.m(i, i) * fit.m(j, j)));
    // Two binary characters: the one free parameter's standard error from
    // the curvature of the log-likelihood (central differences).
    if (c1 == 0 && c2 == 2) {
      const double r0 = fit.m(1, 0), h = 1e-3;
      auto at = [&](double x) {
        ondrel::Matrix m = fit.m;
        m(1, 0) = m(0, 1) = x;
        return exact::exact_loglik(d, r.tree, m);
      };
      const double curv = -(at(r0 + h) - 2.0 * fit.loglik + at(r0 - h)) / (h * h);
      std::printf(" se %.6f", curv > 0.0 ? 1.0 / std::sqrt(curv) : NAN);
    }
    std::printf("\n");
    return 0;
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}
