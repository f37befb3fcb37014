#include <cstring>
#include <functional>
#include <new>

#include "zeph/window/element_id.hpp"

namespace zeph::window {

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  return (seed ^ value) * 0x100000001b3ULL + 0x9E3779B97F4A7C15ULL;
}

template <std::size_t N>
std::size_t hash_bytes(const std::array<std::uint8_t, N>& bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

ElementId ElementId::named_child(ElementId parent, SharedString name) {
  return ElementId(NamedChild{std::make_shared<const ElementId>(std::move(parent)), std::move(name)});
}

bool operator==(const ElementId& a, const ElementId& b) {
  if (a.value_.index() != b.value_.index()) return false;
  return std::visit(
      [&](const auto& left) -> bool {
        using K = std::decay_t<decltype(left)>;
        const K& right = std::get<K>(b.value_);
        if constexpr (std::is_same_v<K, ElementId::View>) {
          return left.entity == right.entity;
        } else if constexpr (std::is_same_v<K, ElementId::Integer>) {
          return left.value == right.value;
        } else if constexpr (std::is_same_v<K, ElementId::Name>) {
          return left.name == right.name;
        } else if constexpr (std::is_same_v<K, ElementId::Uuid> || std::is_same_v<K, ElementId::OpaqueId>) {
          return left.bytes == right.bytes;
        } else if constexpr (std::is_same_v<K, ElementId::FocusHandle>) {
          return left.id == right.id;
        } else if constexpr (std::is_same_v<K, ElementId::NamedInteger>) {
          return left.value == right.value && left.name == right.name;
        } else if constexpr (std::is_same_v<K, ElementId::Path>) {
          return left.path == right.path || *left.path == *right.path;
        } else if constexpr (std::is_same_v<K, ElementId::CodeLocation>) {
          return left.line == right.line && left.column == right.column && left.file == right.file;
        } else {
          static_assert(std::is_same_v<K, ElementId::NamedChild>);
          return (left.parent == right.parent || *left.parent == *right.parent) && left.name == right.name;
        }
      },
      a.value_);
}

std::size_t ElementId::hash() const {
  const std::size_t payload = std::visit(
      [](const auto& v) -> std::size_t {
        using K = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<K, View>) {
          return std::hash<std::uint64_t>{}(v.entity.as_u64());
        } else if constexpr (std::is_same_v<K, Integer>) {
          return std::hash<std::uint64_t>{}(v.value);
        } else if constexpr (std::is_same_v<K, Name>) {
          return std::hash<SharedString>{}(v.name);
        } else if constexpr (std::is_same_v<K, Uuid> || std::is_same_v<K, OpaqueId>) {
          return hash_bytes(v.bytes);
        } else if constexpr (std::is_same_v<K, FocusHandle>) {
          return std::hash<FocusId>{}(v.id);
        } else if constexpr (std::is_same_v<K, NamedInteger>) {
          return mix(std::hash<SharedString>{}(v.name), v.value);
        } else if constexpr (std::is_same_v<K, Path>) {
          return std::filesystem::hash_value(*v.path);
        } else if constexpr (std::is_same_v<K, CodeLocation>) {
          return mix(mix(std::hash<SharedString>{}(v.file), v.line), v.column);
        } else {
          return mix(v.parent->hash(), std::hash<SharedString>{}(v.name));
        }
      },
      value_);
  return mix(value_.index(), payload);
}

std::string ElementId::to_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using K = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<K, View>) {
          return "view-" + std::to_string(v.entity.as_u64());
        } else if constexpr (std::is_same_v<K, Integer>) {
          return std::to_string(v.value);
        } else if constexpr (std::is_same_v<K, Name>) {
          return v.name.str();
        } else if constexpr (std::is_same_v<K, Uuid>) {
          std::string text;
          for (std::size_t i = 0; i < v.bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
            text += kHexDigits[v.bytes[i] >> 4];
            text += kHexDigits[v.bytes[i] & 0xf];
          }
          return text;
        } else if constexpr (std::is_same_v<K, FocusHandle>) {
          return "FocusHandle";
        } else if constexpr (std::is_same_v<K, NamedInteger>) {
          return v.name.str() + "-" + std::to_string(v.value);
        } else if constexpr (std::is_same_v<K, Path>) {
          return v.path->string();
        } else if constexpr (std::is_same_v<K, CodeLocation>) {
          return v.file.str() + ":" + std::to_string(v.line) + ":" + std::to_string(v.column);
        } else if constexpr (std::is_same_v<K, NamedChild>) {
          return v.parent->to_string() + "-" + v.name.str();
        } else {
          std::string text = "[";
          for (std::size_t i = 0; i < v.bytes.size(); ++i) {
            if (i) text += ", ";
            text += std::to_string(v.bytes[i]);
          }
          return text + "]";
        }
      },
      value_);
}

// One allocation: the count, the length, then the ids.
struct ElementIdPath::Shared {
  std::atomic<std::uint32_t> count;
  std::uint32_t length;
  std::size_t hash;  // computed once: state lookups hash a path on every use
  ElementId* ids() { return reinterpret_cast<ElementId*>(this + 1); }
};

ElementIdPath::ElementIdPath(std::span<const ElementId> ids) {
  constexpr std::size_t header = (sizeof(Shared) + alignof(ElementId) - 1) / alignof(ElementId) * alignof(ElementId);
  static_assert(header == sizeof(Shared), "ids follow the header directly");
  void* memory = ::operator new(sizeof(Shared) + ids.size() * sizeof(ElementId));
  auto* shared = ::new (memory) Shared{{1}, 0, ids.size()};
  try {
    for (const ElementId& id : ids) {
      ::new (shared->ids() + shared->length) ElementId(id);
      ++shared->length;
      shared->hash = mix(shared->hash, id.hash());
    }
  } catch (...) {
    shared_ = shared;
    this->~ElementIdPath();
    throw;
  }
  shared_ = shared;
}

ElementIdPath::ElementIdPath(const ElementIdPath& other) noexcept : shared_(other.shared_) {
  if (shared_) shared_->count.fetch_add(1, std::memory_order_relaxed);
}

ElementIdPath::~ElementIdPath() {
  if (!shared_ || shared_->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (std::uint32_t i = 0; i < shared_->length; ++i) shared_->ids()[i].~ElementId();
  shared_->~Shared();
  ::operator delete(shared_);
  shared_ = nullptr;
}

std::span<const ElementId> ElementIdPath::ids() const {
  if (!shared_) return {};
  return {shared_->ids(), shared_->length};
}

std::uint32_t ElementIdPath::use_count() const { return shared_ ? shared_->count.load() : 0; }

std::size_t ElementIdPath::hash() const { return shared_ ? shared_->hash : 0; }

bool operator==(const ElementIdPath& a, const ElementIdPath& b) {
  if (a.size() != b.size()) return false;
  if (a.shared_ == b.shared_) return true;
  if (a.hash() != b.hash()) return false;
  const auto left = a.ids();
  const auto right = b.ids();
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (!(left[i] == right[i])) return false;
  }
  return true;
}

}  // namespace zeph::window
