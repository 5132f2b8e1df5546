// The node table: the tree records of the reader, by number.
#pragma once

#include "vornix/nodes.h"

// The node table of spp species and nonodes entries: entries 0 to spp - 1
// are the tip records of species 1 to spp, the others are empty until the
// fork rings of a tree fill them.
void alloctree(pointarray* treenode, long nonodes, long spp);
// Releases the records of one fork ring; the ring may be open (its last
// record's next null), as a tree whose reading was stopped leaves it.
void freefork(node* start);
// Releases every record of the table and the table itself.
void freetree(pointarray* treenode, long nonodes, long spp);
