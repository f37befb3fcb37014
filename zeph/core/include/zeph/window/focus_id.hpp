#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zeph::window {

// A focus table slot index and that slot's generation. Generation 0 names
// nothing.
struct FocusId {
  std::uint32_t generation = 0;
  std::uint32_t index = 0;
  auto operator<=>(const FocusId&) const = default;
};

struct FocusIdHash {
  std::size_t operator()(const FocusId& id) const noexcept {
    std::uint64_t bits = (std::uint64_t{id.generation} << 32) | id.index;
    return static_cast<std::size_t>(bits * 0x9e3779b97f4a7c15ULL);
  }
};

}  // namespace zeph::window

template <>
struct std::hash<zeph::window::FocusId> : zeph::window::FocusIdHash {};
