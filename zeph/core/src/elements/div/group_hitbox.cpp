#include "zeph/elements/div/group_hitbox.hpp"

#include "foundation/panic.hpp"
#include "zeph/app.hpp"

namespace zeph::elements::div {

std::optional<HitboxId> GroupHitboxRegistry::top(const SharedString& name, app::App& app) {
  const GroupHitboxRegistry& registry = app.global_mut_or_default<GroupHitboxRegistry>();
  if (registry.groups.empty()) return std::nullopt;
  const auto found = registry.groups.find(name);
  if (found == registry.groups.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

void GroupHitboxRegistry::push(const SharedString& name, HitboxId id, app::App& app) {
  app.global_mut_or_default<GroupHitboxRegistry>().groups[name].push_back(id);
}

void GroupHitboxRegistry::pop(const SharedString& name, app::App& app) {
  auto& groups = app.global_mut_or_default<GroupHitboxRegistry>().groups;
  const auto found = groups.find(name);
  if (found == groups.end()) foundation::fatal("called `Option::unwrap()` on a `None` value");
  if (!found->second.empty()) found->second.pop_back();
}

std::optional<HitboxId> group_hitbox(const SharedString& name, app::App& app) {
  return GroupHitboxRegistry::top(name, app);
}

}  // namespace zeph::elements::div
