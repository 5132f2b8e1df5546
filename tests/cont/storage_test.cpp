// Node table storage: the records, the table alloctree makes, and the
// release of rings of any size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cont/cont.h"

namespace {

TEST(Storage, RecordConstructionDefaults) {
  node* p = generic_new_node(TIP_NODE, 3);
  EXPECT_TRUE(p->tip);
  EXPECT_EQ(p->index, 3);
  EXPECT_EQ(p->v, 0.1);
  EXPECT_EQ(p->next, nullptr);
  EXPECT_EQ(p->back, nullptr);
  std::free(p);
  p = generic_new_node(FORK_NODE, 0);
  EXPECT_FALSE(p->tip);
  std::free(p);
}

TEST(Storage, TableOfTipsAndEmptyForkEntries) {
  const long spp = 4, nonodes = 2 * spp - 1;
  pointarray table = nullptr;
  alloctree(&table, nonodes, spp);
  for (long i = 0; i < spp; i++) {
    node* p = table[i];
    EXPECT_TRUE(p->tip);
    EXPECT_EQ(p->index, i + 1);
    EXPECT_EQ(p->next, nullptr);
    EXPECT_EQ(p->back, nullptr);
  }
  for (long i = spp; i < nonodes; i++) EXPECT_EQ(table[i], nullptr);
  freetree(&table, nonodes, spp);
  EXPECT_EQ(table, nullptr);
}

TEST(Storage, HookupJoinsBothWays) {
  node* a = generic_new_node(TIP_NODE, 1);
  node* b = generic_new_node(FORK_NODE, 5);
  hookup(a, b);
  EXPECT_EQ(a->back, b);
  EXPECT_EQ(b->back, a);
  std::free(a);
  std::free(b);
}

// A ring of count records of fork number index; closed unless open.
node* ring(long index, int count, bool open = false) {
  node* first = nullptr;
  node* last = nullptr;
  for (int k = 0; k < count; k++) {
    node* p = generic_new_node(FORK_NODE, index);
    if (first == nullptr) first = p;
    else last->next = p;
    last = p;
  }
  if (!open) last->next = first;
  return first;
}

// Releasing walks rings of any size, open rings too, and skips empty fork
// entries; run under the address sanitizer this shows every record freed
// exactly once.
TEST(Storage, ReleaseLargeRingsOpenRingsAndEmptyEntries) {
  const long spp = 4, nonodes = 2 * spp - 1;
  pointarray table = nullptr;
  alloctree(&table, nonodes, spp);
  table[4] = ring(5, 5);
  table[5] = ring(6, 3, true);
  table[6] = nullptr;
  freetree(&table, nonodes, spp);
  EXPECT_EQ(table, nullptr);
  freefork(ring(1, 1));
  freefork(nullptr);
}

}  // namespace
