// The node table.
//
// A fork entry may be null (a tree with fewer forks than the table has room
// for, or none read yet); every walk over the table skips such entries.
// Rings are walked by next until the starting record comes round again, so
// rings of any size are handled, and nothing here recurses.
#include "cont/cont.h"

#include <cstdlib>

#include "vornix/fatal.h"

void alloctree(pointarray* treenode, long nonodes, long spp) {
  *treenode = static_cast<pointarray>(mymalloc(nonodes * sizeof(node*)));
  for (long i = 0; i < spp; i++)
    (*treenode)[i] = generic_new_node(TIP_NODE, i + 1);
}

void freefork(node* start) {
  if (start == nullptr) return;
  node* p = start->next;
  while (p != nullptr && p != start) {
    node* after = p->next;
    std::free(p);
    p = after;
  }
  std::free(start);
}

void freetree(pointarray* treenode, long nonodes, long spp) {
  if (*treenode == nullptr) return;
  for (long i = 0; i < spp; i++) std::free((*treenode)[i]);
  for (long i = spp; i < nonodes; i++) freefork((*treenode)[i]);
  std::free(*treenode);
  *treenode = nullptr;
}
