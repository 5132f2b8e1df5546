#include "vornix/nodes.h"

initdata functions = {nullptr, nullptr};

node* generic_new_node(node_type, long) { return nullptr; }
tree* generic_tree_new(long, long) { return nullptr; }
void generic_node_init(node*, node_type, long) {}
void generic_free_node(node**) {}
void generic_node_copy(node*, node*) {}
void generic_node_reinit(node*) {}
void generic_fork_print(node*) {}
void generic_node_print(node*) {}
void gnu(node**, node**) {}
void hookup(node* p, node* q) {
  p->back = q;
  q->back = p;
}
