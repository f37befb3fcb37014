#pragma once

// Type identity and type names, the same in every use of a type: entity
// states, globals, events and actions are keyed by them, and fatal messages
// name a type by its fully qualified name.

#include <compare>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zeph {

struct TypeIdentity {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  auto operator<=>(const TypeIdentity&) const = default;
};

namespace detail {
template <class T>
constexpr std::string_view raw_type_name() {
  return __PRETTY_FUNCTION__;
}
constexpr std::uint64_t fnv1a(std::string_view text, std::uint64_t basis) {
  std::uint64_t hash = basis;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}
}  // namespace detail

// "quarn_zeph::state::QuarnWindow" for that type.
template <class T>
constexpr std::string_view type_name() {
  constexpr std::string_view raw = detail::raw_type_name<T>();
  constexpr std::string_view marker = "T = ";
  constexpr auto start = raw.find(marker) + marker.size();
  constexpr auto end = raw.find_first_of(";]", start);
  return raw.substr(start, end - start);
}

template <class T>
constexpr TypeIdentity type_identity() {
  constexpr std::string_view name = type_name<T>();
  return TypeIdentity{detail::fnv1a(name, 0xcbf29ce484222325ULL), detail::fnv1a(name, 0x84222325cbf29ce4ULL)};
}

}  // namespace zeph

template <>
struct std::hash<zeph::TypeIdentity> {
  std::size_t operator()(const zeph::TypeIdentity& id) const noexcept { return id.high ^ (id.low * 31); }
};
