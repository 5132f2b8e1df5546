// Fuzz target of the terminal dialogue: the bytes after the first are the
// whole of standard input for the start of a run -- the file dialogues of
// infile, outfile and intree, the settings menu with its questions and the
// counts of trees and data sets, the seed prompt, and the dialogue of the
// weights file when the test is chosen.  The first byte says which of the
// four files exist in the working directory (bits 0 to 3).
//
// The run works in a scratch directory of its own, emptied before every
// input.  A slash in the input is replaced by an underscore, so that every
// name typed in a file dialogue stays inside that directory: the dialogue
// opens for writing whatever name it is given.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"
#include "ondrel/app/options.h"
#include "vornix/vornix.h"

namespace {

using namespace ondrel;

std::string scratch;    // the working directory of the runs
std::string inputpath;  // standard input of the current run, outside it

void emptyscratch() {
  DIR* d = opendir(".");
  if (d == nullptr) std::abort();
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    if (unlink(e->d_name) != 0) std::abort();
  }
  closedir(d);
}

void makefile(const char* name) {
  FILE* f = std::fopen(name, "w");
  if (f == nullptr) std::abort();
  std::fputs("old content\n", f);
  std::fclose(f);
}

// The files the start of a run opens.
FILE* infile = nullptr;
FILE* outfile = nullptr;
FILE* intree = nullptr;
FILE* weightfile = nullptr;

void closeall() {
  for (FILE** f : {&infile, &outfile, &intree, &weightfile}) {
    if (*f != nullptr) std::fclose(*f);
    *f = nullptr;
  }
}

// The start of a run up to the first data set.
void startofrun() {
  char prog[] = "/usr/local/bin/ondrel";
  char infilename[FNMLNGTH], outfilename[FNMLNGTH], intreename[FNMLNGTH],
      weightfilename[FNMLNGTH];
  openfile(&infile, "infile", "input file", "r", prog, infilename);
  openfile(&outfile, "outfile", "output file", "w", prog, outfilename);
  openfile(&intree, "intree", "input tree file", "rb", prog, intreename);
  ondrel::RunConfig cfg;
  ondrel::getoptions(cfg, ondrel::runoptions(), outfile);
  askseed(0);
  if (cfg.settings.testing)
    openfile(&weightfile, "weights", "weights file", "rb", prog,
             weightfilename);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  char base[] = "/tmp/ondrel-fuzz-dialogue-XXXXXX";
  if (mkdtemp(base) == nullptr) std::abort();
  inputpath = std::string(base) + "/stdin";
  scratch = std::string(base) + "/run";
  if (mkdir(scratch.c_str(), 0700) != 0 || chdir(scratch.c_str()) != 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  emptyscratch();
  const char* names[] = {"infile", "outfile", "intree", "weights"};
  for (int i = 0; i < 4; i++)
    if (data[0] & (1u << i)) makefile(names[i]);

  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  for (char& c : input)
    if (c == '/') c = '_';
  FILE* f = std::fopen(inputpath.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  if (std::freopen(inputpath.c_str(), "rb", stdin) == nullptr) std::abort();

  fuzz::guarded(startofrun);
  closeall();
  return 0;
}
