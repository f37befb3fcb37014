#include "foundation/panic.hpp"
#include "zeph/sum_tree/sum_tree.hpp"

namespace zeph::sum_tree {

void fatal_unreachable() { foundation::fatal("internal error: entered unreachable code"); }

void fatal_internal_has_no_items() { foundation::fatal("Internal nodes have no items"); }

void fatal_leaf_has_no_children() { foundation::fatal("Leaf nodes have no child trees"); }

void fatal_seek_backward() { foundation::fatal("cannot seek backward"); }

void fatal_cursor_not_positioned() {
  foundation::fatal("Must call `seek`, `next` or `prev` before calling this method");
}

}  // namespace zeph::sum_tree
