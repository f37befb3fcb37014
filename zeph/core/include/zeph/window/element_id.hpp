#pragma once

// The identity an element gives itself among its siblings, and the path of
// ids from the root that names it in a frame. Per-element state and focus
// are keyed by paths, so an element's state follows its whole ancestry.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zeph/app/entity_map.hpp"
#include "zeph/shared_string.hpp"
#include "zeph/window/focus_id.hpp"

namespace zeph::window {

class ElementId {
 public:
  struct View {
    app::entity_map::EntityId entity;
  };
  struct Integer {
    std::uint64_t value;
  };
  struct Name {
    SharedString name;
  };
  struct Uuid {
    std::array<std::uint8_t, 16> bytes;
  };
  struct FocusHandle {
    FocusId id;
  };
  struct NamedInteger {
    SharedString name;
    std::uint64_t value;
  };
  struct Path {
    std::shared_ptr<const std::filesystem::path> path;
  };
  struct CodeLocation {
    SharedString file;
    std::uint32_t line;
    std::uint32_t column;
  };
  struct NamedChild {
    std::shared_ptr<const ElementId> parent;
    SharedString name;
  };
  struct OpaqueId {
    std::array<std::uint8_t, 20> bytes;
  };
  // The kinds in tag order: ids of different kinds are never equal.
  using Value = std::variant<View, Integer, Name, Uuid, FocusHandle, NamedInteger, Path, CodeLocation, NamedChild, OpaqueId>;

  ElementId(Value value) : value_(std::move(value)) {}  // NOLINT: every kind converts
  ElementId(const char* name) : value_(Name{SharedString(name)}) {}  // NOLINT
  ElementId(SharedString name) : value_(Name{std::move(name)}) {}  // NOLINT
  ElementId(std::uint64_t integer) : value_(Integer{integer}) {}  // NOLINT
  static ElementId view(app::entity_map::EntityId entity) { return ElementId(View{entity}); }
  // A child of `parent` distinguished by `name`; the parent is shared, not copied.
  static ElementId named_child(ElementId parent, SharedString name);

  std::size_t kind() const { return value_.index(); }
  const Value& value() const { return value_; }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&value_);
  }

  // "view-4294967301", "7", the name, a lower-case Uuid, "FocusHandle",
  // "row-3", the path, "file:line:column", "parent-child", "[1, 2, ...]".
  std::string to_string() const;
  std::size_t hash() const;
  friend bool operator==(const ElementId& a, const ElementId& b);

 private:
  Value value_;
};

// An immutable list of ids shared by reference count (atomic: per-element
// state keyed by it may be dropped on another thread's schedule).
class ElementIdPath {
 public:
  ElementIdPath() = default;
  explicit ElementIdPath(std::span<const ElementId> ids);
  ElementIdPath(std::initializer_list<ElementId> ids) : ElementIdPath(std::span<const ElementId>(ids.begin(), ids.size())) {}
  ElementIdPath(const ElementIdPath& other) noexcept;
  ElementIdPath(ElementIdPath&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  ElementIdPath& operator=(ElementIdPath other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~ElementIdPath();

  std::span<const ElementId> ids() const;
  std::size_t size() const { return ids().size(); }
  const ElementId& back() const { return ids().back(); }
  bool shares_storage_with(const ElementIdPath& other) const { return shared_ == other.shared_; }
  std::uint32_t use_count() const;
  std::size_t hash() const;
  friend bool operator==(const ElementIdPath& a, const ElementIdPath& b);

 private:
  struct Shared;
  Shared* shared_ = nullptr;
};

using GlobalElementId = ElementIdPath;

}  // namespace zeph::window

template <>
struct std::hash<zeph::window::ElementId> {
  std::size_t operator()(const zeph::window::ElementId& id) const noexcept { return id.hash(); }
};
template <>
struct std::hash<zeph::window::ElementIdPath> {
  std::size_t operator()(const zeph::window::ElementIdPath& path) const noexcept { return path.hash(); }
};
