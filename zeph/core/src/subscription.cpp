#include "zeph/subscription.hpp"

#include "foundation/panic.hpp"

namespace zeph::subscription {

void fatal_nested_borrow() { foundation::fatal("a subscriber set was borrowed while it was already borrowed"); }

}  // namespace zeph::subscription
