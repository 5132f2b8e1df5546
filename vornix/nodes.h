// Tree records of the shared library.
//
// A tip is a single record (tip true, next null) whose back leads to a record
// of the fork at the other end of its branch.  A fork is a ring of records
// joined by next; one record faces the root (its bottom record), one faces
// each descendant, and each record's back leads across its branch.  The
// length of a branch is held in v of the records at both of its ends.
#pragma once

#include "vornix/types.h"

enum node_type { FORK_NODE = 0, TIP_NODE = 1 };

struct node;
typedef node** pointarray;  // node table, indexed by node number minus one

struct node {
  node* next = nullptr;  // next record of the same fork ring; null in a tip
  node* back = nullptr;  // record at the other end of this record's branch
  long index = 0;        // species number of a tip, fork number of a ring
  double v = 0.0;        // length of this record's branch
  boolean tip = 0;       // a tip record, not a fork record
};

// A new record of the kind and number given, unlinked, with a branch of
// length 0.1; released with std::free.
node* generic_new_node(node_type type, long index);

// Joins two records across one branch.
void hookup(node* p, node* q);
