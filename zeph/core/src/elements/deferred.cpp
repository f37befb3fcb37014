#include "zeph/elements/deferred.hpp"

#include <limits>

#include "zeph/app.hpp"

namespace zeph::elements::deferred {

std::uint32_t next_priority(app::App& app) {
  const auto& stack = app.global_mut_or_default<DeferredPriorityStack>().priorities;
  if (stack.empty()) return 1;
  const std::uint32_t top = stack.back();
  return top == std::numeric_limits<std::uint32_t>::max() ? top : top + 1;
}

}  // namespace zeph::elements::deferred
