#include "zeph/action.hpp"

#include <nlohmann/json.hpp>

#include "foundation/panic.hpp"

namespace zeph::action {

namespace {
std::atomic<const ActionRegistration*> head{nullptr};

constexpr std::string_view no_action_documentation =
    "Action with special handling which unbinds the keybinding this is associated with,\n"
    "if it is the highest precedence match.";
constexpr std::string_view unbind_documentation =
    "Action with special handling which unbinds later bindings for the same keystrokes when they\n"
    "dispatch the named action, regardless of that action's context.\n"
    "\n"
    "In keymap JSON this is written as:\n"
    "\n"
    "`[\"ombril::Unbind\", \"editor::NewLine\"]`";

const Registrar<NoAction> no_action_registrar;
const Registrar<Unbind> unbind_registrar;
}  // namespace

void register_action(ActionRegistration& registration) {
  const ActionRegistration* current = head.load();
  do {
    registration.next = current;
  } while (!head.compare_exchange_weak(current, &registration));
}

const ActionRegistration* registration_head() { return head.load(); }

ActionRegistry ActionRegistry::collect() { return collect_from(registration_head()); }

ActionRegistry ActionRegistry::collect_from(const ActionRegistration* registration) {
  ActionRegistry registry;
  while (registration) {
    const ActionRegistration* next = registration->next;
    ActionMetadata metadata = registration->builder();
    if (registry.by_name.contains(metadata.name)) {
      foundation::fatal("Action with name `" + std::string(metadata.name) +
                        "` already registered (might be registered in `#[action(deprecated_aliases = [...])]`.");
    }
    Entry entry{metadata.build, metadata.json_schema};
    registry.by_name.emplace(metadata.name, entry);
    for (std::string_view alias : metadata.deprecated_aliases) {
      if (registry.by_name.contains(alias)) {
        foundation::fatal("Action with name `" + std::string(alias) + "` already registered. `" + std::string(alias) +
                          "` is specified in `#[action(deprecated_aliases = [...])]` for action `" +
                          std::string(metadata.name) + "`.");
      }
      registry.by_name.emplace(alias, entry);
      registry.deprecated_aliases.emplace(alias, metadata.name);
      registry.all_names.push_back(alias);
    }
    registry.names_by_type_id[metadata.type] = metadata.name;
    registry.all_names.push_back(metadata.name);
    if (metadata.notice) registry.notices.emplace(metadata.name, *metadata.notice);
    if (metadata.documentation) registry.documentation.emplace(metadata.name, *metadata.documentation);
    registration = next;
  }
  return registry;
}

std::expected<std::unique_ptr<Action>, ActionError> ActionRegistry::build_action(std::string_view name,
                                                                                 const nlohmann::json& value) const {
  auto it = by_name.find(name);
  if (it == by_name.end()) return std::unexpected(ActionError{"no action type named " + std::string(name)});
  return it->second.build(value);
}

std::expected<std::unique_ptr<Action>, ActionError> build_discarding(const nlohmann::json&, std::unique_ptr<Action> action) {
  return action;
}

ActionMetadata NoAction::metadata() {
  ActionMetadata metadata = unit_action_metadata<NoAction>();
  metadata.documentation = no_action_documentation;
  return metadata;
}

bool Unbind::equals(const Action& other) const {
  if (other.type_id() != type_id()) return false;
  return static_cast<const Unbind&>(other).target() == target();
}

ActionMetadata Unbind::metadata() {
  return ActionMetadata{
      .name = action_name,
      .type = type_identity<Unbind>(),
      .build = [](const nlohmann::json& value) -> std::expected<std::unique_ptr<Action>, ActionError> {
        if (!value.is_string()) {
          return std::unexpected(ActionError{"invalid type: " + std::string(value.type_name()) + ", expected a string"});
        }
        return std::make_unique<Unbind>(std::make_shared<const std::string>(value.get<std::string>()));
      },
      .json_schema = []() -> std::shared_ptr<const nlohmann::json> {
        return std::make_shared<const nlohmann::json>(
            nlohmann::json{{"type", "string"}, {"description", std::string(unbind_documentation)}});
      },
      .documentation = unbind_documentation,
  };
}

}  // namespace zeph::action
