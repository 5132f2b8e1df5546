// Generic operations of the library's tree records and of the tree object.
#include "vornix/nodes.h"

#include <cstdlib>
#include <new>

#include "vornix/fatal.h"

// A bare record with the construction defaults.
node* generic_new_node(node_type type, long index) {
  node* n = new (mymalloc(sizeof(node))) node();
  generic_node_init(n, type, index);
  return n;
}

// A bare tree record with an empty node table of nonodes entries.
tree* generic_tree_new(long nonodes, long spp) {
  tree* t = new (mymalloc(sizeof(tree))) tree();
  t->nonodes = nonodes;
  t->spp = spp;
  if (nonodes > 0)
    t->nodep = static_cast<pointarray>(mymalloc(nonodes * sizeof(node*)));
  return t;
}

// Construction defaults.  Links, type and whatever an extension of the record
// carries (such as a value vector) are left as they are.
void generic_node_init(node* n, node_type type, long index) {
  n->tip = (type != FORK_NODE);
  n->index = index;
  n->v = 0.1;
  n->iter = 1;
  n->initialized = 0;
  n->init = generic_node_init;
  n->free = generic_free_node;
  n->copy = generic_node_copy;
  n->reinit = generic_node_reinit;
  n->fork_print_f = generic_fork_print;
  n->node_print_f = generic_node_print;
}

// Releases a record made by generic_new_node and clears the pointer to it.
void generic_free_node(node** n) {
  std::free(*n);
  *n = nullptr;
}

// Copies the values of a record; the links of the destination stay.
void generic_node_copy(node* src, node* dst) {
  dst->type = src->type;
  dst->index = src->index;
  dst->v = src->v;
  dst->deltav = src->deltav;
  dst->iter = src->iter;
  dst->initialized = src->initialized;
  dst->tip = src->tip;
}

// Resets the values of a record to the construction defaults, keeping its
// kind, number and links.
void generic_node_reinit(node* n) {
  n->v = 0.1;
  n->deltav = 0.0;
  n->iter = 1;
  n->initialized = 0;
}

// Diagnostic printers.
void generic_fork_print(node* n) {
  std::printf("fork %ld:", n->index);
  node* p = n;
  do {
    std::printf(" %ld", p->back ? p->back->index : 0L);
    p = p->next;
  } while (p != nullptr && p != n);
  std::printf("\n");
}

void generic_node_print(node* n) {
  std::printf("%s %ld, back %ld, v %f\n", n->tip ? "tip" : "fork", n->index,
              n->back ? n->back->index : 0L, n->v);
}

// Supplies a fresh fork record: the head of the spare list if there is one,
// otherwise a record newly made by make.  Its links are cleared and its own
// init operation restores the construction defaults.
void gnu(node** grbg, node** p, new_node_t make) {
  node* q;
  if (*grbg != nullptr) {
    q = *grbg;
    *grbg = q->next;
  } else {
    q = make(FORK_NODE, 0);
  }
  q->back = nullptr;
  q->next = nullptr;
  q->init(q, FORK_NODE, 0);
  *p = q;
}

// Joins two records across one branch.
void hookup(node* p, node* q) {
  p->back = q;
  q->back = p;
}
