/*
 * Pairs data sets with trees, one case per call of next(). Each call steps the case counter,
 * read() takes a data set, a tree or both from the files, and bind() matches the pair. The
 * counters ith_ and jth_ hold how many of each were read since their file was last started; they
 * decide what read() takes next, so restartinner() resets them together with the readers, between
 * cases. current_ and currenttree_ stay as read, while casedata_ and casetree_ are made from them
 * anew for every case.
 */
#include "ondrel/app/case_source.h"

#include <cstdio>

#include "ondrel/model/character_names.h"
#include "ondrel/model/partition.h"
#include "vornix/error.h"

namespace ondrel {

namespace {

// Like treeheader, called with the in-memory buffers of next(), so a heading reaches the real
// outputs only when its case does.
void dataheader(FILE* out, FILE* term, long number) {
  std::fprintf(out, "\nData set # %ld:\n\n", number);
  std::fprintf(term, "\n\nData set # %ld:\n", number);
}

void treeheader(FILE* out, FILE* term, long number) {
  std::fprintf(out, "\nTree # %ld:\n\n", number);
  std::fprintf(term, "\n\nTree # %ld:\n", number);
}

// The characters' names: those of --names=FILE, else those of the header
// lines (a number for a character whose set had none); none without either.
std::vector<std::string> characternames(const runoptions& o,
                                        const DataReader& reader, long chars) {
  std::vector<std::string> names;
  if (!o.names.empty()) {
    std::FILE* f = std::fopen(o.names.c_str(), "rb");
    if (f == nullptr)
      throw vornix::InputError(vornix::format(
          "\nERROR: can't read the names file \"%s\"\n\n", o.names.c_str()));
    try {
      names = read_names(f, o.names);
    } catch (...) {
      std::fclose(f);
      throw;
    }
    std::fclose(f);
    // The count can be checked only against the data, so this runs after the first data set is
    // read.
    const std::string fault = names_fault(names.size(), chars, o.names);
    if (!fault.empty()) throw vornix::InputError(fault);
    return names;
  }
  names = reader.header_names();
  // Numbers count from 1: header names "a", "", "c" become "a", "2", "c".
  for (std::size_t i = 0; i < names.size(); i++)
    if (names[i].empty()) names[i] = std::to_string(i + 1);
  return names;
}

// The data set without the species `drop` (from 0, in order).
Dataset without_species(const Dataset& d, const std::vector<long>& drop) {
  const DatasetView& v = d.view();
  std::vector<Interval> cells;
  std::vector<std::string> names;
  // A single cursor walks `drop`, so it must be ascending without repeats. With {3, 1}, species 1
  // goes by while the cursor waits for 3, and is kept.
  std::size_t next = 0;
  for (long s = 0; s < v.species; s++) {
    if (next < drop.size() && drop[next] == s) {
      next++;
      continue;
    }
    cells.insert(cells.end(), v.row(s), v.row(s) + v.chars());
    names.push_back(d.names()[static_cast<std::size_t>(s)]);
  }
  // Levels belong to characters, not species, so they carry over whole; a null pointer becomes an
  // empty vector.
  std::vector<long> levels;
  if (v.levels != nullptr) levels.assign(v.levels, v.levels + v.chars2);
  // Counted before the call below, where `names` may be moved from before another argument is
  // evaluated.
  const auto kept = static_cast<long>(names.size());
  return Dataset(kept, v.chars1, v.chars2, std::move(cells), std::move(names), std::move(levels));
}

}  // namespace

// Keeps a reference to the plan, which must outlive this object. Its input files must be open by
// now, as the readers take their handles here.
CaseSource::CaseSource(RunPlan& plan)
    : plan_(plan),
      datareader_(plan.files.in, plan.settings().continuous, plan.settings().discrete,
                  plan.options.relaxednames),
      treereader_(plan.files.tree, plan.options.relaxednames) {
  treereader_.set_pruning(plan.options.prune);
}

// With the first data set: the sets of the test from the weights file, and
// the characters' names.
void CaseSource::readfirst() {
  const long chars = current_.view().chars();
  if (plan_.settings().testing) {
    // Surplus labels only bring a warning; the run goes on with the sets read.
    long extra = 0;
    sets_ = read_partition(plan_.files.weights, chars, &extra);
    if (extra > 0)
      std::fprintf(stderr,
                   "Warning: weights file \"%s\": %ld label%s after "
                   "the %ld for the characters of the data\n"
                   "         %s not used (a label too many?)\n",
                   plan_.weights, extra, extra == 1 ? "" : "s", chars,
                   extra == 1 ? "is" : "are");
    const std::string fault = one_set_fault(sets_, plan_.weights);
    if (!fault.empty()) throw vornix::InputError(fault);
  }
  names_ = characternames(plan_.options, datareader_, chars);
}

// The data set and the tree of case kth, as far as the schedule reads new
// ones for it, and the tree bound to the data set's species.
void CaseSource::read(long kth, FILE* report) {
  const CaseSchedule& s = plan_.cases;
  // The tree test below needs the count from before this case's data set. With datasper 3, trees
  // are read at counts 0, 3 and 6; the raised count would be 1 in the first case, and no tree
  // would be read for it.
  const long ithwas = ith_;
  try {
    if (s.datafirst || jth_ % s.treesper == 0) {
      ith_++;
      current_ = datareader_.read(ith_, plan_.settings().printdata ? report : nullptr);
      // Case 1 always gets here, since jth_ is still 0, and it is read even when a resumed run
      // passes over it. So the sets and names are there for whichever case runs first.
      if (kth == 1) readfirst();
    }
    if (s.treesfirst || ithwas % s.datasper == 0) {
      // Raised before the read because treenumber() is built on it: with 100 burn-in trees the
      // first tree read is number 101.
      jth_++;
      currenttree_ = treereader_.read(treenumber(), current_.names());
      if (treereader_.lengthless())
        throw vornix::InputError(vornix::format(
            "\nERROR: tree %ld of the tree file \"%s\" has no branch lengths;\n"
            "       the covariances are estimated per unit of branch length, so\n"
            "       every branch needs its length, as in ((A:0.2,B:0.3):0.1,C:0.5);\n",
            treenumber(), plan_.intree));
      for (const std::string& w : treereader_.warnings())
        std::fprintf(stderr, "Warning: tree file \"%s\", %s", plan_.intree, w.c_str());
    }
    // Needed even when only one of the two was read, since the pairing is new; inside the try so
    // that a name mismatch gets its explanation.
    bind();
  } catch (...) {
    // Rethrown here only to tell a name mismatch from other errors. The empty handler swallows the
    // rest, so the hints below are printed for every kind of failure.
    try {
      throw;
    } catch (const NameMismatchError& e) {
      std::fprintf(stderr,
                   "The tree file \"%s\" (tree %ld) and the data file \"%s\" (data set %ld) "
                   "do not name\nthe same species:\n%s%s",
                   plan_.intree, treenumber(), plan_.infile, ith_, e.details().c_str(),
                   plan_.options.prune
                       ? "Note: they share fewer than two species, too few to prune to\n"
                       : "Hint: --prune drops such leaves from the tree and such species "
                         "from the data\n");
    } catch (...) {
    }
    if (!datareader_.hint().empty())
      std::fprintf(stderr, "Hint: input file \"%s\", %s", plan_.infile,
                   datareader_.hint().c_str());
    if (!treereader_.hint().empty()) std::fputs(treereader_.hint().c_str(), stderr);
    // The inner handlers have ended, so this passes on the original exception.
    throw;
  }
}

// Each data set meets the tree by its species' names; with --prune, each is
// cut to the species they share, with a note of what was dropped.
void CaseSource::bind() {
  const bool relaxed = plan_.options.relaxednames;
  NameMismatch pruned;
  casetree_ = bind_tips(currenttree_, current_.names(), relaxed, &treereader_.written(),
                        plan_.options.prune ? &pruned : nullptr);
  casedata_ = current_;
  // Without --prune nothing was filled in, so this is also the way out for plain runs.
  if (pruned.empty()) return;
  // The lists of mismatch_details without their counting lines.
  auto listed = [&](const NameMismatch& m) {
    const std::string d = mismatch_details(m, current_.names(), relaxed);
    // Without a newline, find gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    return d.substr(d.find('\n') + 1);
  };
  const std::size_t nl = pruned.leaves.size(), ns = pruned.species.size();
  if (nl > 0)
    std::fprintf(stderr,
                 "Note: --prune dropped %zu lea%s of tree %ld that name%s no species of data "
                 "set %ld:\n%s",
                 nl, nl == 1 ? "f" : "ves", treenumber(), nl == 1 ? "s" : "", ith_,
                 listed(NameMismatch{pruned.leaves, {}}).c_str());
  if (ns == 0) return;
  std::fprintf(stderr,
               "Note: --prune dropped %zu species of data set %ld that %s no leaf in tree "
               "%ld:\n%s",
               ns, ith_, ns == 1 ? "has" : "have", treenumber(),
               listed(NameMismatch{{}, pruned.species}).c_str());
  // Cut from current_, which stays whole for a later case with another tree.
  casedata_ = without_species(current_, pruned.species);
  // Dropping a species moves up the rows after it: without row 1, rows 2 and 3 become 1 and 2. The
  // tree must therefore be bound again to the shortened list.
  casetree_ = bind_tips(casetree_, casedata_.names(), relaxed);
}

// In the cross schedules the inner file is read again from its start once
// all its data sets or trees have been used.
void CaseSource::restartinner(long kth) {
  const schedulerow& flags = plan_.config.schedule.flags();
  const long ndatas = plan_.config.schedule.ndatas, numtrees = plan_.config.schedule.numtrees;
  RunFiles& f = plan_.files;
  // After the last case nothing is reopened.
  if (flags.cross && flags.datawithin && ith_ == ndatas && kth < plan_.cases.ncases) {
    closefile(&f.in);
    openfile(&f.in, plan_.infile_given, "input file", "r", plan_.program, plan_.infile,
             plan_.dialogue);
    // The file was closed and opened anew, so the reader needs the new handle.
    datareader_.restart(f.in);
    // Zero also makes the test in read() due again, so the next outer tree is fetched.
    ith_ = 0;
  }
  if (flags.cross && flags.treeswithin && jth_ == numtrees && kth < plan_.cases.ncases) {
    if (plan_.treetext) {
      std::rewind(f.tree);
    } else {
      closefile(&f.tree);
      openfile(&f.tree, plan_.intree_given, "input tree file", "r", plan_.program,
               plan_.intree, plan_.dialogue);
    }
    treereader_.restart(f.tree);
    jth_ = 0;
  }
}

std::optional<ReadCase> CaseSource::next() {
  for (;;) {
    // Done at the start of the next call because the finished case still needed ith_ and jth_ for
    // its headings and numbers.
    if (kth_ > 0) restartinner(kth_);
    if (kth_ >= plan_.cases.ncases) return std::nullopt;
    const long kth = ++kth_;
    // Taken after the restart: with 3 data sets ith_ goes 3, 0, 1, and 1 > 0 shows a new set,
    // where 1 > 3 would lose its heading.
    const long ithwas = ith_, jthwas = jth_;
    // Members, not locals, so that unread_report() can still get the text after read() throws.
    head_ = std::make_unique<vornix::MemoryFile>();
    termhead_ = std::make_unique<vornix::MemoryFile>();
    FILE* report = head_->get();
    FILE* term = termhead_->get();
    // A case done before the run was stopped is read, not run (but to draw
    // its pictures again).
    read(kth, kth >= plan_.first ? report : nullptr);
    const auto redraw = plan_.redraw.find(kth);
    // Skipped only after reading, which keeps both files and counters in step with the schedule.
    if (kth < plan_.first && redraw == plan_.redraw.end()) continue;
    const long ndatas = plan_.config.schedule.ndatas, numtrees = plan_.config.schedule.numtrees;
    if (plan_.cases.treesfirst && ith_ > ithwas && ndatas > 1) dataheader(report, term, ith_);
    if (numtrees > 1 && jth_ > jthwas) treeheader(report, term, treenumber());
    // In this order the data set's heading is repeated for every case, below any tree heading.
    if (!plan_.cases.treesfirst && ndatas > 1) dataheader(report, term, ith_);
    ReadCase c;
    c.info.number = kth;
    c.info.dataset = ith_;
    c.info.tree = treenumber();
    // Counted after pruning: 10 species with 2 dropped give 8.
    c.info.species = casedata_.view().species;
    c.info.chars1 = casedata_.view().chars1;
    c.info.chars2 = casedata_.view().chars2;
    if (has_missing_measurements(casedata_.view())) c.info.missing = missing_counts(casedata_.view());
    c.data = casedata_;
    // Moving is fine, as bind() assigns casetree_ afresh for the next case.
    c.tree = std::move(casetree_);
    c.report_head = head_->text();
    c.terminal_head = termhead_->text();
    // An earlier case gets this far only if it was found in the redraw map, so the iterator is
    // valid.
    if (kth < plan_.first) {
      c.redraw = true;
      c.start = redraw->second;
    }
    return c;
  }
}

}  // namespace ondrel
