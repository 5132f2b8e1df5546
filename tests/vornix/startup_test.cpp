#include <gtest/gtest.h>

#include "cont/cont.h"
#include "vornix/stdio_redirect.h"
#include "vornix/vornix.h"

namespace {

tree* some_tree(long, long) { return nullptr; }

// The start-up routine clears the screen of an ANSI terminal and
// takes the program's constructor hooks, putting the library's own in place
// of empty ones.
TEST(Init, TakesTheHooksAndClearsTheScreen) {
  initdata ini = {cont_node_new, nullptr};
  testio::start_capture();
  init(0, nullptr, &ini);
  EXPECT_EQ(testio::end_capture(), "\033[2J\033[H");
  EXPECT_EQ(functions.new_node, &cont_node_new);
  EXPECT_EQ(functions.tree_new, &generic_tree_new);

  initdata empty = {nullptr, some_tree};
  testio::start_capture();
  init(0, nullptr, &empty);
  testio::end_capture();
  EXPECT_EQ(functions.new_node, &generic_new_node);
  EXPECT_EQ(functions.tree_new, &some_tree);
}

}  // namespace
