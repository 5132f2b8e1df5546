// Node table storage: the table and rings alloctree makes, setuptree,
// allocview, gnu, and the release of rings of any size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cont/cont.h"
#include "vornix/fatal.h"

namespace {

// Number of records of the ring of p; 0 if following next does not come back
// to p within limit steps.
int ringsize(node* p, int limit = 1000) {
  node* q = p;
  for (int n = 1; n <= limit; n++) {
    q = q->next;
    if (q == nullptr) return 0;
    if (q == p) return n;
  }
  return 0;
}

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    nonodes = 2 * spp - 1;
  }
  long spp = 4;
  long nonodes = 0;
  tree t;
};

TEST_F(Storage, RecordConstructionDefaults) {
  node* p = cont_node_new(TIP_NODE, 3);
  cont_node* c = as_cont(p);
  EXPECT_TRUE(p->tip);
  EXPECT_EQ(p->index, 3);
  EXPECT_EQ(p->v, 0.1);
  EXPECT_TRUE(p->iter);
  EXPECT_FALSE(p->initialized);
  EXPECT_EQ(p->next, nullptr);
  EXPECT_EQ(p->back, nullptr);
  EXPECT_EQ(p->type, NODE_T_UNKNOWN);
  EXPECT_EQ(p->init, &generic_node_init);
  EXPECT_EQ(c->view, nullptr);
  EXPECT_EQ(c->totalleles, 0);
  std::free(p);
  p = cont_node_new(FORK_NODE, 0);
  EXPECT_FALSE(p->tip);
  std::free(p);
}

TEST_F(Storage, TableOfTipsAndClosedRings) {
  alloctree(&t.nodep, nonodes, spp);
  for (long i = 0; i < spp; i++) {
    node* p = t.nodep[i];
    EXPECT_TRUE(p->tip);
    EXPECT_EQ(p->index, i + 1);
    EXPECT_EQ(p->next, nullptr);
  }
  for (long i = spp; i < nonodes; i++) {
    node* p = t.nodep[i];
    EXPECT_EQ(ringsize(p), 3) << "entry " << i;
    node* q = p;
    do {
      EXPECT_FALSE(q->tip);
      EXPECT_EQ(q->index, i + 1);
      EXPECT_EQ(q->v, 0.1);
      q = q->next;
    } while (q != p);
  }
  setuptree(&t, nonodes, spp);
  allocview(&t, nonodes, spp, 6);
  freeview(&t, nonodes, spp);
  freetree(&t.nodep, nonodes, spp);
  EXPECT_EQ(t.nodep, nullptr);
}

TEST_F(Storage, SetupClearsLinksAndViewsAreZeroFilled) {
  alloctree(&t.nodep, nonodes, spp);
  // Dirty every record first.
  for (long i = 0; i < nonodes; i++) {
    node* p = t.nodep[i];
    do {
      p->back = t.nodep[0];
      p->iter = 0;
      p = p->next;
    } while (p != nullptr && p != t.nodep[i]);
  }
  setuptree(&t, nonodes, spp);
  EXPECT_EQ(t.score, -99999.0);
  EXPECT_EQ(t.root, t.nodep[0]);
  allocview(&t, nonodes, spp, 6);
  int records = 0;
  for (long i = 0; i < nonodes; i++) {
    node* p = t.nodep[i];
    do {
      records++;
      EXPECT_EQ(p->back, nullptr);
      EXPECT_TRUE(p->iter);
      cont_node* c = as_cont(p);
      ASSERT_NE(c->view, nullptr);
      EXPECT_EQ(c->totalleles, 6);
      for (int k = 0; k < 6; k++) EXPECT_EQ(c->view[k], 0.0);
      p = p->next;
    } while (p != nullptr && p != t.nodep[i]);
  }
  EXPECT_EQ(records, 4 + 3 * 3);
  freeview(&t, nonodes, spp);
  freetree(&t.nodep, nonodes, spp);
}

TEST_F(Storage, GnuGivesAFreshForkRecord) {
  node* spare = nullptr;
  node* p = nullptr;
  gnu(&spare, &p, cont_node_new);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->back, nullptr);
  EXPECT_EQ(p->next, nullptr);
  EXPECT_FALSE(p->tip);
  EXPECT_EQ(p->index, 0);
  EXPECT_EQ(p->v, 0.1);

  // A record on the spare list is taken from its head and reset, whatever
  // it held; its view stays with it.
  node* second = cont_node_new(FORK_NODE, 0);
  p->next = second;
  p->back = second;
  p->tip = 1;
  p->index = 42;
  p->v = 7.5;
  as_cont(p)->view = static_cast<double*>(mymalloc(sizeof(double)));
  double* view = as_cont(p)->view;
  spare = p;
  node* got = nullptr;
  gnu(&spare, &got, cont_node_new);
  EXPECT_EQ(got, p);
  EXPECT_EQ(spare, second);
  EXPECT_EQ(got->back, nullptr);
  EXPECT_EQ(got->next, nullptr);
  EXPECT_FALSE(got->tip);
  EXPECT_EQ(got->index, 0);
  EXPECT_EQ(got->v, 0.1);
  EXPECT_EQ(as_cont(got)->view, view);
  std::free(view);
  std::free(got);
  std::free(second);
}

TEST_F(Storage, HookupJoinsBothWays) {
  node* a = cont_node_new(TIP_NODE, 1);
  node* b = cont_node_new(FORK_NODE, 5);
  hookup(a, b);
  EXPECT_EQ(a->back, b);
  EXPECT_EQ(b->back, a);
  std::free(a);
  std::free(b);
}

// Releasing walks rings of any size and skips empty fork entries; run under
// the address sanitizer this shows every record and view freed exactly once.
TEST_F(Storage, ReleaseLargeRingsAndEmptyEntries) {
  alloctree(&t.nodep, nonodes, spp);
  setuptree(&t, nonodes, spp);
  allocview(&t, nonodes, spp, 2);
  // Entry 4 gets a ring of five records in place of its three.
  node* start = t.nodep[4];
  node* old = start->next;
  while (old != start) {
    node* after = old->next;
    std::free(as_cont(old)->view);
    std::free(old);
    old = after;
  }
  std::free(as_cont(start)->view);
  std::free(start);
  node* first = nullptr;
  node* last = nullptr;
  for (int k = 0; k < 5; k++) {
    node* p = cont_node_new(FORK_NODE, 5);
    as_cont(p)->view = static_cast<double*>(mymalloc(2 * sizeof(double)));
    if (first == nullptr) first = p;
    else last->next = p;
    last = p;
  }
  last->next = first;
  t.nodep[4] = first;
  // Entry 6 is empty.
  start = t.nodep[6];
  old = start->next;
  while (old != start) {
    node* after = old->next;
    std::free(as_cont(old)->view);
    std::free(old);
    old = after;
  }
  std::free(as_cont(start)->view);
  std::free(start);
  t.nodep[6] = nullptr;

  setuptree(&t, nonodes, spp);
  EXPECT_EQ(ringsize(t.nodep[4]), 5);
  freeview(&t, nonodes, spp);
  freetree(&t.nodep, nonodes, spp);
  EXPECT_EQ(t.nodep, nullptr);
}

}  // namespace
