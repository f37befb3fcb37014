#pragma once

// Which hitbox stands for a named group of elements: an application-wide
// registry from a group name to the stack of hitbox ids pushed under it
// while frames are painted. A group's owner pushes its hitbox in paint and
// pops it after its children; an element styled by its group's state looks
// the name up.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "zeph/shared_string.hpp"
#include "zeph_scheduler/small_vec.hpp"

namespace zeph::app {
class App;
}

namespace zeph::elements::div {

using HitboxId = std::uint64_t;

struct GroupHitboxRegistry {
  // Names are keys by their text, whatever their storage.
  std::unordered_map<SharedString, SmallVec<HitboxId, 1>> groups;

  // The last id pushed under `name`, or none. Reaching the registry counts
  // as changing it (it is made on first use).
  static std::optional<HitboxId> top(const SharedString& name, app::App& app);
  static void push(const SharedString& name, HitboxId id, app::App& app);
  // Removes the last id pushed under `name`; its entry stays, maybe empty.
  // A name never pushed is a programming error.
  static void pop(const SharedString& name, app::App& app);
};

// The hitbox of the element's group: `GroupHitboxRegistry::top`.
std::optional<HitboxId> group_hitbox(const SharedString& name, app::App& app);

}  // namespace zeph::elements::div
