/*
 * Defines the tree globals, pointers null and flags zero; both functions are empty and build
 * nothing.
 */
#include "ondrel/ondrel.h"

namespace ondrel {

tree curtree;
node* root = nullptr;
node* grbg = nullptr;
boolean goteof = 0, haslengths = 0;
long nextnode = 0;

void readthetree() {}
void initondrelnode(node**, node**, node*, long, long, long*, long*, initops,
                    pointarray, pointarray, char*, char*, FILE*) {}

}  // namespace ondrel
