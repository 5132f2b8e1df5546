#include "vornix/newick.h"

void getch(char*, long*, FILE*) {}
long take_name_from_tree(char*, char*, FILE*) { return 0; }
void match_names_to_data(const char*, pointarray, node**, long) {}
void processlength(double*, double*, char*, boolean*, FILE*, long*) {}
void addelement(node**, node*, char*, long*, FILE*, pointarray, boolean*,
                boolean*, pointarray, long*, long*, boolean*, node**, initptr,
                boolean, long) {}
void treeread(FILE*, node**, pointarray, boolean*, boolean*, pointarray,
              long*, boolean*, node**, initptr, boolean, long) {}
