#include "vornix/files.h"

FILE* infile = nullptr;
FILE* outfile = nullptr;
FILE* intree = nullptr;
FILE* weightfile = nullptr;

void openfile(FILE** fp, const char* filename, const char*, const char* mode,
              const char*, char*) {
  *fp = fopen(filename, mode);
}
boolean filexists(const char*) { return 0; }
const char* get_command_name(const char* vektor) { return vektor; }
