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
enum nodetype {
  NODE_T_UNKNOWN = 0,
  NODE_T_GENERIC = 1,
  NODE_T_ML = 2,
  NODE_T_DNA = 3,
  NODE_T_PROT = 4
};

struct node;
typedef node** pointarray;  // node table, indexed by node number minus one

typedef void (*node_copy_t)(node* src, node* dst);
typedef void (*node_free_t)(node** np);
typedef void (*node_init_t)(node* n, node_type type, long index);
typedef void (*node_reinit_t)(node* n);
typedef void (*node_print_t)(node* n);

struct node {
  nodetype type = NODE_T_UNKNOWN;
  node* next = nullptr;  // next record of the same fork ring; null in a tip
  node* back = nullptr;  // record at the other end of this record's branch
  long index = 0;        // species number of a tip, fork number of a ring
  double v = 0.0;        // length of this record's branch
  double deltav = 0.0;
  boolean iter = 0;
  boolean initialized = 0;
  boolean tip = 0;       // a tip record, not a fork record
  // Operations of the record.
  node_copy_t copy = nullptr;
  node_free_t free = nullptr;
  node_init_t init = nullptr;
  node_reinit_t reinit = nullptr;
  node_print_t fork_print_f = nullptr;
  node_print_t node_print_f = nullptr;
};

// A constructor of records: a new record of the kind and number given.
typedef node* (*new_node_t)(node_type type, long index);

// The one tree of the program: only the node table is used.
struct tree {
  pointarray nodep = nullptr;
  double score = 0.0;
  node* root = nullptr;
  long nonodes = 0;
  long spp = 0;
};

// Library start-up: the crash handler, and the screen cleared (when
// `clear`) for a terminal of the type given.
void init(bool clear, bool ibmpc, bool ansi);

node* generic_new_node(node_type type, long index);
tree* generic_tree_new(long nonodes, long spp);
void generic_node_init(node* n, node_type type, long index);
void generic_free_node(node** n);
void generic_node_copy(node* src, node* dst);
void generic_node_reinit(node* n);
void generic_fork_print(node* n);
void generic_node_print(node* n);

// Supplies a fresh fork record from the spare list, or a new one made by
// make.
void gnu(node** grbg, node** p, new_node_t make);
// Joins two records across one branch.
void hookup(node* p, node* q);
