#pragma once

// Per-element state kept between frames: every value is filed under the
// path of the element that keeps it and the identity of its type. Each frame
// holds a map of cells and the list of keys it used; at the end of a draw the
// states that the frame neither used nor replayed are dropped.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zeph/app/entity_map.hpp"
#include "zeph/window/element_id.hpp"
#include "zeph_scheduler/small_vec.hpp"
#include "zeph_scheduler/type_identity.hpp"

namespace zeph::window {

struct ElementStateKey {
  ElementIdPath path;
  TypeIdentity type;
  friend bool operator==(const ElementStateKey& a, const ElementStateKey& b) {
    return a.type == b.type && a.path == b.path;
  }
};

struct ElementStateKeyHash {
  std::size_t operator()(const ElementStateKey& key) const noexcept {
    return key.path.hash() ^ (std::hash<TypeIdentity>{}(key.type) * 0x9E3779B97F4A7C15ULL);
  }
};

// A heap cell holding an optional state of one type, allocated once when the
// state is made and moved between the frames' maps from then on.
class AnyElementStateCell {
 public:
  explicit AnyElementStateCell(TypeIdentity type) : type_(type) {}
  virtual ~AnyElementStateCell() = default;
  TypeIdentity type() const { return type_; }

 private:
  TypeIdentity type_;
};

template <class S>
class ElementStateCell final : public AnyElementStateCell {
 public:
  explicit ElementStateCell(std::optional<S> value)
      : AnyElementStateCell(type_identity<std::optional<S>>()), state(std::move(value)) {}
  std::optional<S> state;
};

using ElementStateMap = std::unordered_map<ElementStateKey, std::unique_ptr<AnyElementStateCell>, ElementStateKeyHash>;

struct ElementStateFrame {
  ElementStateMap states;
  std::vector<ElementStateKey> accessed;  // in order of use, repeats kept
  // For each entity a view read while it rendered, the views that read it
  // (repeats kept), so that a change of the entity redraws them.
  std::unordered_map<app::entity_map::EntityId, SmallVec<app::entity_map::EntityId, 2>> entity_readers;
};

class ElementStateStore {
 public:
  ElementStateFrame& next_frame() { return next_; }
  ElementStateFrame& rendered_frame() { return rendered_; }
  const ElementStateFrame& next_frame() const { return next_; }
  const ElementStateFrame& rendered_frame() const { return rendered_; }

  // A map entry taken out whole, so that storing it back allocates nothing.
  using Entry = ElementStateMap::node_type;

  // Records the key as used by the frame under construction and takes its
  // entry out of the frames' maps (the frame under construction first); an
  // empty entry when neither holds one.
  Entry take(const ElementStateKey& key);
  // Files the entry in the frame under construction; an entry already there
  // for its key is dropped.
  void store(Entry entry);
  void store(ElementStateKey key, std::unique_ptr<AnyElementStateCell> cell);

  // Keeps the states of keys the frame did not use itself: a reused range of
  // the shown frame's accessed keys, or keys a cached view recorded.
  void reuse_accessed_range(std::size_t begin, std::size_t end);
  void append_accessed(std::span<const ElementStateKey> keys);
  // Lists `view` as a reader of each of `entities` but itself, in the frame
  // under construction.
  void record_entity_readers(app::entity_map::EntityId view, std::span<const app::entity_map::EntityId> entities);

  // The end of a draw: carries every state whose key the frame used from the
  // shown frame into the new one, makes the new frame the shown one, and
  // drops whatever the frame did not use.
  void finish_frame();
  // A draw that failed: the states the frame under construction holds go
  // back to the shown frame, and the rest of the new frame is emptied.
  void abandon_frame();

 private:
  ElementStateFrame next_;
  ElementStateFrame rendered_;
};

[[noreturn]] void fatal_element_state_type(std::string_view requested_type);
[[noreturn]] void fatal_reentrant_element_state();
[[noreturn]] void fatal_missing_returned_state();
[[noreturn]] void fatal_no_rendered_view();

}  // namespace zeph::window
