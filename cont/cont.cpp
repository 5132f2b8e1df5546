#include "cont/cont.h"

node* cont_node_new(node_type, long) { return nullptr; }
void cont_node_init(node*, node_type, long) {}
void cont_node_copy(node*, node*) {}
void alloctree(pointarray*, long) {}
void setuptree(tree*, long) {}
void allocview(tree*, long, long) {}
void freeview(tree*, long) {}
void freetree(pointarray*, long) {}
