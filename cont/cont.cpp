// Records with a value vector and the tree storage built from them.
//
// The node table holds the tip records of species 1 to spp in entries 0 to
// spp - 1, and one record of each fork ring in the entries after them.  A fork
// entry may be null (a tree with fewer forks than the table has room for);
// every walk over the table skips such entries.  Rings are walked by next
// until the starting record comes round again, so rings of any size are
// handled, and nothing here recurses.
#include "cont/cont.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vornix/fatal.h"

// A zero-filled record with the construction defaults.
node* cont_node_new(node_type type, long index) {
  cont_node* n = new (mymalloc(sizeof(cont_node))) cont_node();
  generic_node_init(n, type, index);
  return n;
}

void cont_node_init(node* n, node_type type, long index) {
  generic_node_init(n, type, index);
  n->copy = cont_node_copy;
}

// Copies the values of a record and as much of its value vector as the
// destination's vector holds.
void cont_node_copy(node* src, node* dst) {
  generic_node_copy(src, dst);
  cont_node* s = as_cont(src);
  cont_node* d = as_cont(dst);
  if (s->view != nullptr && d->view != nullptr) {
    long n = s->totalleles < d->totalleles ? s->totalleles : d->totalleles;
    if (n > 0) std::memcpy(d->view, s->view, n * sizeof(double));
  }
}

// Makes the node table: one tip record per species, then a ring of three
// fork records per fork entry, each new record's next pointing to the one made
// before it and the first one's to the last; the entry holds the last made.
void alloctree(pointarray* treenode, long nonodes, long spp) {
  *treenode = static_cast<pointarray>(mymalloc(nonodes * sizeof(node*)));
  for (long i = 0; i < spp; i++)
    (*treenode)[i] = cont_node_new(TIP_NODE, i + 1);
  for (long i = spp; i < nonodes; i++) {
    node* q = nullptr;
    node* first = nullptr;
    for (long j = 1; j <= 3; j++) {
      node* p = cont_node_new(FORK_NODE, i + 1);
      if (j == 1) first = p;
      p->next = q;
      q = p;
    }
    first->next = q;
    (*treenode)[i] = q;
  }
}

// Clears the links of every record of the table and presets the tree.
void setuptree(tree* t, long nonodes, long spp) {
  for (long i = 0; i < spp; i++) {
    t->nodep[i]->back = nullptr;
    t->nodep[i]->iter = 1;
  }
  for (long i = spp; i < nonodes; i++) {
    node* start = t->nodep[i];
    if (start == nullptr) continue;
    node* p = start;
    do {
      p->back = nullptr;
      p->iter = 1;
      p = p->next;
    } while (p != start);
  }
  t->score = -99999.0;
  t->root = t->nodep[0];
}

// Gives every record of the table a zero-filled vector of totalleles values.
void allocview(tree* t, long nonodes, long spp, long totalleles) {
  for (long i = 0; i < spp; i++) {
    cont_node* p = as_cont(t->nodep[i]);
    p->view = static_cast<phenotype3>(mymalloc(totalleles * sizeof(double)));
    p->totalleles = totalleles;
  }
  for (long i = spp; i < nonodes; i++) {
    node* start = t->nodep[i];
    if (start == nullptr) continue;
    node* p = start;
    do {
      as_cont(p)->view =
          static_cast<phenotype3>(mymalloc(totalleles * sizeof(double)));
      as_cont(p)->totalleles = totalleles;
      p = p->next;
    } while (p != start);
  }
}

// Releases the value vectors of every record of the table.
void freeview(tree* t, long nonodes, long spp) {
  if (t->nodep == nullptr) return;
  for (long i = 0; i < spp; i++) {
    cont_node* p = as_cont(t->nodep[i]);
    std::free(p->view);
    p->view = nullptr;
  }
  for (long i = spp; i < nonodes; i++) {
    node* start = t->nodep[i];
    if (start == nullptr) continue;
    node* p = start;
    do {
      std::free(as_cont(p)->view);
      as_cont(p)->view = nullptr;
      p = p->next;
    } while (p != start);
  }
}

// Releases the records of the fork ring at start, with whatever views they
// still hold.
void freefork(node* start) {
  if (start == nullptr) return;
  node* p = start->next;
  while (p != nullptr && p != start) {
    node* after = p->next;
    std::free(as_cont(p)->view);
    std::free(p);
    p = after;
  }
  std::free(as_cont(start)->view);
  std::free(start);
}

// Releases every record of the table and the table itself.
void freetree(pointarray* treenode, long nonodes, long spp) {
  if (*treenode == nullptr) return;
  for (long i = 0; i < spp; i++) std::free((*treenode)[i]);
  for (long i = spp; i < nonodes; i++) freefork((*treenode)[i]);
  std::free(*treenode);
  *treenode = nullptr;
}
