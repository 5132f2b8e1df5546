// Reading the next tree of the tree file into the node table.
#include <cstdlib>
#include <string>

#include "ondrel/ondrel.h"

namespace ondrel {

tree curtree;
node* root = nullptr;
node* grbg = nullptr;
boolean goteof = 0, haslengths = 0;
long nextnode = 0;

namespace {

// Gives a record a new zero-filled vector of chars values in place of the
// one it had.
void newview(node* p) {
  cont_node* c = as_cont(p);
  std::free(c->view);
  c->view = static_cast<phenotype3>(mymalloc(chars * sizeof(double)));
  c->totalleles = chars;
}

// Releases the fork rings the node table refers to, with their views, and
// empties their entries.  The rings of one tree are not used once the next
// tree is read, and only the table refers to them.
void releaseforks() {
  for (long i = spp; i < nonodes; i++) {
    freefork(curtree.nodep[i]);
    curtree.nodep[i] = nullptr;
  }
}

// Name of species s (from 1) as it stands in the data, without the blanks
// that pad it.
std::string speciesname(long s) {
  std::string name;
  for (int j = 0; j < NMLNGTH && nayme[s - 1][j] != '\0'; j++)
    name += nayme[s - 1][j];
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace

// Reads the next tree of intree: its forks become new rings in the node
// table, its leaves are bound to the species' tip records, and root is its
// bottom record.  Every species must appear in the tree exactly once.
void readthetree() {
  releaseforks();
  // A tip with no branch is one not yet met in this tree.
  for (long i = 0; i < spp; i++) curtree.nodep[i]->back = nullptr;
  nextnode = 0;
  haslengths = 1;
  treeread(intree, &root, curtree.nodep, &goteof, &firsttree, curtree.nodep,
           &nextnode, &haslengths, &grbg, initondrelnode, 0, nonodes);
  if (goteof)
    throw vornix::InputError(vornix::format(
        "\nERROR: the tree file holds fewer trees than the number asked for;"
        " it has no tree %ld\n",
        jth));
  for (long i = 0; i < spp; i++)
    if (curtree.nodep[i]->back == nullptr)
      throw vornix::InputError("\nERROR: species " + speciesname(i + 1) +
                               " is not in the tree\n");
}

// The tree reader's callback: takes the records of forks, binds leaves to
// tips, gives each record its view, and stores branch lengths at both ends.
void initondrelnode(node** p, node** grbg, node* q, long len, long nodei,
                    long* ntips, long* parens, initops whichinit,
                    pointarray treenode, pointarray nodep, char* str, char* ch,
                    FILE* intree) {
  (void)q;
  (void)len;
  (void)ntips;
  switch (whichinit) {
    case bottom:
      gnu(grbg, p);
      (*p)->index = nodei;
      (*p)->tip = 0;
      nodep[nodei - 1] = *p;
      newview(*p);
      break;
    case nonbottom:
      gnu(grbg, p);
      (*p)->index = nodei;
      newview(*p);
      break;
    case tip:
      match_names_to_data(str, treenode, p, spp);
      // A tip already joined to a fork of this tree is named twice; stop
      // before joining it again would break the first branch.
      if ((*p)->back != nullptr)
        throw vornix::InputError("\nERROR: species " +
                                 speciesname((*p)->index) +
                                 " appears more than once in the tree\n");
      newview(*p);
      (*p)->deltav = 0.0;
      break;
    case length: {
      double valyew, divisor;
      boolean minusread;
      processlength(&valyew, &divisor, ch, &minusread, intree, parens);
      (*p)->v = valyew / divisor;
      if ((*p)->back != nullptr) (*p)->back->v = (*p)->v;
      break;
    }
    case hslength:
    case iter:
    case hsnolength:
    case treewt:
    case unittrwt:
      break;
  }
}

}  // namespace ondrel
