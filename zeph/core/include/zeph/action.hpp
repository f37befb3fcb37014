#pragma once

// Actions: small values that stand for one user command, independent of what
// triggered them. Every action type registers itself from a static
// initialiser; the application gathers the registrations into one registry
// when it is built, and a duplicate name stops the program there.

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zeph_scheduler/type_identity.hpp"

namespace zeph::action {

class Action {
 public:
  virtual ~Action() = default;
  virtual TypeIdentity type_id() const = 0;
  virtual std::unique_ptr<Action> boxed_clone() const = 0;
  virtual bool equals(const Action& other) const = 0;
  virtual std::string_view name() const = 0;
};

struct ActionError {
  std::string detail;
};

using BuildFn = std::expected<std::unique_ptr<Action>, ActionError> (*)(const nlohmann::json& value);
// The schema of the input `build` accepts, or nothing.
using JsonSchemaFn = std::shared_ptr<const nlohmann::json> (*)();

struct ActionMetadata {
  std::string_view name;
  TypeIdentity type;
  BuildFn build = nullptr;
  JsonSchemaFn json_schema = nullptr;
  std::vector<std::string_view> deprecated_aliases;
  std::optional<std::string_view> notice;
  std::optional<std::string_view> documentation;
};

struct ActionRegistration {
  ActionMetadata (*builder)() = nullptr;
  const ActionRegistration* next = nullptr;
};

// Pushes a registration onto the process-wide list; safe from concurrent
// static initialisers.
void register_action(ActionRegistration& registration);
const ActionRegistration* registration_head();

class ActionRegistry {
 public:
  struct Entry {
    BuildFn build;
    JsonSchemaFn json_schema;
  };
  // Walks every registration once. Duplicate names or aliases stop the program.
  static ActionRegistry collect();
  static ActionRegistry collect_from(const ActionRegistration* head);

  std::vector<std::string_view> all_names;
  std::map<std::string_view, Entry> by_name;
  std::map<TypeIdentity, std::string_view> names_by_type_id;
  std::map<std::string_view, std::string_view> deprecated_aliases;
  std::map<std::string_view, std::string_view> notices;
  std::map<std::string_view, std::string_view> documentation;

  std::expected<std::unique_ptr<Action>, ActionError> build_action(std::string_view name, const nlohmann::json& value) const;
};

// An action type without data. `Name` is its registered name.
template <class Derived>
class UnitAction : public Action {
 public:
  TypeIdentity type_id() const override { return type_identity<Derived>(); }
  std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Derived>(); }
  bool equals(const Action& other) const override { return other.type_id() == type_id(); }
  std::string_view name() const override { return Derived::action_name; }
};

std::expected<std::unique_ptr<Action>, ActionError> build_discarding(const nlohmann::json& value, std::unique_ptr<Action> action);

template <class A>
ActionMetadata unit_action_metadata() {
  return ActionMetadata{
      .name = A::action_name,
      .type = type_identity<A>(),
      .build = [](const nlohmann::json& value) { return build_discarding(value, std::make_unique<A>()); },
      .json_schema = []() -> std::shared_ptr<const nlohmann::json> { return nullptr; },
  };
}

// Registers action type `A` (with a static `metadata()` or as a unit action)
// when the program starts: `inline const zeph::action::Registrar<MyAction> registrar;`
template <class A>
struct Registrar {
  Registrar() {
    static ActionRegistration registration{[] {
      if constexpr (requires { A::metadata(); }) {
        return A::metadata();
      } else {
        return unit_action_metadata<A>();
      }
    }};
    register_action(registration);
  }
};

// The framework's own actions.
struct NoAction : UnitAction<NoAction> {
  static constexpr std::string_view action_name = "ombril::NoAction";
  static ActionMetadata metadata();
};

class Unbind : public Action {
 public:
  static constexpr std::string_view action_name = "ombril::Unbind";
  explicit Unbind(std::shared_ptr<const std::string> target) : target_(std::move(target)) {}
  TypeIdentity type_id() const override { return type_identity<Unbind>(); }
  std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Unbind>(target_); }
  bool equals(const Action& other) const override;
  std::string_view name() const override { return action_name; }
  const std::string& target() const { return *target_; }
  static ActionMetadata metadata();

 private:
  std::shared_ptr<const std::string> target_;
};

}  // namespace zeph::action
