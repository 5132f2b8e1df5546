// Records with a value vector, and the tree storage built from them.
#pragma once

#include "vornix/nodes.h"

// Every record of the program: a node with its vector of values.
struct cont_node : node {
  phenotype3 view = nullptr;  // one value per character
  long totalleles = 0;        // length of view
};

inline cont_node* as_cont(node* p) { return static_cast<cont_node*>(p); }

node* cont_node_new(node_type type, long index);
void cont_node_init(node* n, node_type type, long index);
void cont_node_copy(node* src, node* dst);

// The node table of spp species and nonodes entries: entries 0 to spp - 1
// are the tip records, the others the fork rings.
void alloctree(pointarray* treenode, long nonodes, long spp);
void setuptree(tree* t, long nonodes, long spp);
void allocview(tree* t, long nonodes, long spp, long totalleles);
void freeview(tree* t, long nonodes, long spp);
// Releases the records of one fork ring and the views they still hold; the
// ring may be open (its last record's next null), as a tree whose reading
// was stopped leaves it.
void freefork(node* start);
void freetree(pointarray* treenode, long nonodes, long spp);
