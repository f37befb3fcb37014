#include <string>

#include "foundation/panic.hpp"
#include "zeph/window/element_state_store.hpp"

namespace zeph::window {

ElementStateStore::Entry ElementStateStore::take(const ElementStateKey& key) {
  next_.accessed.push_back(key);
  if (auto entry = next_.states.extract(key)) return entry;
  return rendered_.states.extract(key);
}

void ElementStateStore::store(Entry entry) {
  auto result = next_.states.insert(std::move(entry));
  if (!result.inserted) result.position->second = std::move(result.node.mapped());
}

void ElementStateStore::store(ElementStateKey key, std::unique_ptr<AnyElementStateCell> cell) {
  next_.states.insert_or_assign(std::move(key), std::move(cell));
}

void ElementStateStore::reuse_accessed_range(std::size_t begin, std::size_t end) {
  const std::vector<ElementStateKey>& shown = rendered_.accessed;
  for (std::size_t i = begin; i < end && i < shown.size(); ++i) next_.accessed.push_back(shown[i]);
}

void ElementStateStore::append_accessed(std::span<const ElementStateKey> keys) {
  next_.accessed.insert(next_.accessed.end(), keys.begin(), keys.end());
}

void ElementStateStore::record_entity_readers(app::entity_map::EntityId view,
                                              std::span<const app::entity_map::EntityId> entities) {
  for (const app::entity_map::EntityId entity : entities) {
    if (entity == view) continue;
    next_.entity_readers[entity].push_back(view);
  }
}

void ElementStateStore::finish_frame() {
  for (const ElementStateKey& key : next_.accessed) {
    auto node = rendered_.states.extract(key);
    if (!node) continue;
    auto result = next_.states.insert(std::move(node));
    if (!result.inserted) result.position->second = std::move(result.node.mapped());
  }
  std::swap(next_, rendered_);
  next_.states.clear();
  next_.accessed.clear();
  next_.entity_readers.clear();
}

void ElementStateStore::abandon_frame() {
  for (auto& [key, cell] : next_.states) rendered_.states.insert_or_assign(key, std::move(cell));
  next_.states.clear();
  next_.accessed.clear();
  next_.entity_readers.clear();
}

void fatal_element_state_type(std::string_view requested_type) {
  foundation::fatal("called `Result::unwrap()` on an `Err` value: invalid element state type for id, requested \"" +
                    std::string(requested_type) + "\"");
}

void fatal_reentrant_element_state() {
  foundation::fatal("reentrant call to with_element_state for the same state type and element id");
}

void fatal_no_rendered_view() { foundation::fatal("called `Option::unwrap()` on a `None` value"); }

void fatal_missing_returned_state() { foundation::fatal("you must return some state when you pass some element id"); }

}  // namespace zeph::window
