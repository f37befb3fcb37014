#include "zeph/subscription.hpp"

#include "quarn_proc/panic.hpp"

namespace zeph::subscription {

void fatal_nested_borrow() { quarn_proc::fatal("a subscriber set was borrowed while it was already borrowed"); }

}  // namespace zeph::subscription
