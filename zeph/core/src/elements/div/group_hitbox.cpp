#include "zeph/elements/div/group_hitbox.hpp"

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

std::optional<HitboxId> group_hitbox(const SharedString& name, app::App& app) {
  return GroupHitboxRegistry::top(name, app);
}

}  // namespace zeph::elements::div
