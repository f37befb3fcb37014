#include "zeph/subscription.hpp"

#include "quarn_base/panic.hpp"

namespace zeph::subscription {

void fatal_nested_borrow() { quarn_base::fatal("a subscriber set was borrowed while it was already borrowed"); }

}  // namespace zeph::subscription
