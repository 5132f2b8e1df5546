// The shared library unit: console and file services, fatal exits and
// allocation, random numbers, text scanning and names, the Newick reader,
// the Shell sort and the start-up.
#pragma once

#include "vornix/console.h"
#include "vornix/fatal.h"
#include "vornix/files.h"
#include "vornix/newick.h"
#include "vornix/random.h"
#include "vornix/scan.h"
#include "vornix/sort.h"
#include "vornix/startup.h"
#include "vornix/types.h"
