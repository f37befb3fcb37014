#pragma once

// The priorities of the deferred elements being drawn, innermost last: an
// application global, so that an element deferred while another deferred
// element draws lands above it.

#include <cstdint>
#include <vector>

namespace zeph::app {
class App;
}

namespace zeph::elements::deferred {

struct DeferredPriorityStack {
  std::vector<std::uint32_t> priorities;
};

// The priority of an element deferred now without one of its own: one
// above the deferred element being drawn (saturating), else 1.
std::uint32_t next_priority(app::App& app);

}  // namespace zeph::elements::deferred
