/*
 * Passes the command line to ondrel_run and returns its result.
 */
#include "ondrel/ondrel.h"

int main(int argc, char** argv) { return ondrel::ondrel_run(argc, argv); }
