// The whole life of a run: start-up, the settings, the cases (one data set
// analysed on one tree each), and the end of the run.
#include <climits>
#include <cstdio>

#include "ondrel/ondrel.h"
#include "ondrel/app/options.h"
#include "ondrel/out/results.h"

namespace ondrel {

char infilename[FNMLNGTH], outfilename[FNMLNGTH], intreename[FNMLNGTH],
    weightfilename[FNMLNGTH];
long ith = 0, jth = 0, kth = 0, ithwas = 0, jthwas = 0;
boolean firsttree = 0;

namespace {

// Which data set and which tree make up each case, from the schedule flags
// and the counts of trees and data sets.
struct caseschedule {
  long ncases;
  long treesper;     // cases per data set
  long datasper;     // cases per tree
  boolean datafirst;   // a data set is read in every case
  boolean treesfirst;  // a tree is read in every case
};

caseschedule makeschedule() {
  caseschedule s;
  s.ncases = numtrees > ndatas ? numtrees : ndatas;
  if (cross) {
    // Every data set on every tree: a product too large for a count would
    // wrap round and leave a schedule of no cases, or of nonsense.
    if (numtrees > LONG_MAX / ndatas)
      throw vornix::DialogueError(vornix::format(
          "ERROR: In this case, the number of data sets times the number of "
          "trees\n"
          "       is too large: there are %ld data sets and %ld trees\n",
          ndatas, numtrees));
    s.ncases = ndatas * numtrees;
  }
  s.datafirst = muldata && !treeswithin;
  s.treesfirst = multrees && !datawithin;
  s.treesper = s.ncases / ndatas;
  s.datasper = s.ncases / numtrees;
  return s;
}

void dataheader() {
  std::fprintf(outfile, "\nData set # %ld:\n\n", ith);
  std::printf("\n\nData set # %ld:\n", ith);
}

void treeheader() {
  std::fprintf(outfile, "\nTree # %ld:\n\n", jth);
  std::printf("\n\nTree # %ld:\n", jth);
}

void closefile(FILE** fp) {
  if (*fp != nullptr) std::fclose(*fp);
  *fp = nullptr;
}

}  // namespace

int ondrel_run(int argc, char** argv) {
  // Command-line options; with no arguments nothing changes.
  parseoptions(argc, argv);
  const char* infilename0 = optionfilename(options.infile, "infile");
  const char* intreename0 = optionfilename(options.intree, "intree");

  // The library builds every tree record with a value vector.
  initdata funcs{};
  funcs.new_node = cont_node_new;
  // A run that shows no menu has no screen to clear.
  if (options.yes) startup_clear = 0;
  if (options.terminal) {
    startup_ibmpc = (*options.terminal == 0);
    startup_ansi = (*options.terminal == 1);
  }
  init(argc, argv, &funcs);

  openfile(&infile, infilename0, "input file", "r", argv[0], infilename);
  openfile(&outfile, optionfilename(options.outfile, "outfile"), "output file",
           "w", argv[0], outfilename);
  openfile(&intree, intreename0, "input tree file", "rb", argv[0], intreename);
  ibmpc = 0;
  ansi = 1;
  firsttree = 1;
  doinit();
  // The test compares the last unconstrained estimate with the estimate of
  // the next-to-last constrained chain, so a pass needs two chains.
  if (testing && cycles < 2)
    throw vornix::DialogueError(vornix::format(
        "\nERROR: the test of independence needs at least two chains"
        " in each pass,\n       but %ld chain was asked for\n\n",
        cycles));
  if (testing)
    openfile(&weightfile, optionfilename(options.weights, "weights"),
             "weights file", "rb", argv[0], weightfilename);
  if (recording) recordstart();

  const caseschedule sched = makeschedule();
  ith = 0;
  jth = 0;
  for (kth = 1; kth <= sched.ncases; kth++) {
    ithwas = ith;
    jthwas = jth;
    if (sched.datafirst || jth % sched.treesper == 0) {
      ith++;
      readdata();
      if (kth == 1) {
        allocthings();
        if (testing) inputweights(chars, weightarray, &testing);
      }
    }
    if (sched.treesfirst || ithwas % sched.datasper == 0) {
      jth++;
      readthetree();
    }

    if (sched.treesfirst && ith > ithwas && ndatas > 1) dataheader();
    if (numtrees > 1 && jth > jthwas) treeheader();
    if (!sched.treesfirst && ndatas > 1) dataheader();

    domcmc();
    std::fflush(outfile);

    // In the cross schedules the inner file is read again from its start
    // once all its data sets or trees have been used.
    if (cross && datawithin && ith == ndatas && kth < sched.ncases) {
      closefile(&infile);
      openfile(&infile, infilename0, "input file", "r", argv[0], infilename);
      ith = 0;
    }
    if (cross && treeswithin && jth == numtrees && kth < sched.ncases) {
      closefile(&intree);
      openfile(&intree, intreename0, "input tree file", "r", argv[0],
               intreename);
      jth = 0;
    }
  }

  std::printf("\nOutput written on output file \"%s\".\n\n", outfilename);
  closefile(&outfile);
  closefile(&infile);
  closefile(&intree);
  if (testing) closefile(&weightfile);
  weightfile = nullptr;
  if (recording) recordfinish();
  freethings();
  std::printf("Done.\n\n");
  return 0;
}

}  // namespace ondrel
