// The library's tree records.
#include "vornix/nodes.h"

#include <new>

#include "vornix/fatal.h"

node* generic_new_node(node_type type, long index) {
  // Placement new applies the member defaults to the raw memory, so next and back start null.
  node* n = new (mymalloc(sizeof(node))) node();
  n->tip = (type != FORK_NODE);
  n->index = index;
  n->v = 0.1;
  return n;
}

// Neither v nor a former partner's back is updated here.
void hookup(node* p, node* q) {
  p->back = q;
  q->back = p;
}
