#include "quarn_launch/build_target.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quarn_launch::build_target {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Sorted by identifier in byte order (upper case first) for the binary search.
constexpr std::array<Row, 28> kTargets = {{
    {"Android", "Android"},
    {"CloudRendering", "Linux Headless Simulation"},
    {"EmbeddedLinux", "Embedded Linux"},
    {"GameCoreScarlett", "Game Core - Xbox Series"},
    {"GameCoreXboxOne", "Game Core - Xbox One"},
    {"GameCoreXboxSeries", "Game Core - Xbox Series"},
    {"Kepler", "Kepler"},
    {"LinuxHeadlessSimulation", "Linux Headless Simulation"},
    {"Lumin", "Lumin"},
    {"N3DS", "3DS"},
    {"PS4", "PS4"},
    {"PS5", "PS5"},
    {"PSP2", "PSP Vita"},
    {"QNX", "QNX"},
    {"Stadia", "Stadia"},
    {"StandaloneLinux64", "Linux"},
    {"StandaloneOSX", "macOS"},
    {"StandaloneWindows", "Windows (32-bit)"},
    {"StandaloneWindows64", "Windows 64-bit"},
    {"Switch", "Switch"},
    {"Switch2", "Switch 2"},
    {"VisionOS", "visionOS"},
    {"WSAPlayer", "Universal Windows Platform"},
    {"WebGL", "Web"},
    {"WindowsStoreApps", "Universal Windows Platform"},
    {"XboxOne", "XboxOne"},
    {"iOS", "iOS"},
    {"tvOS", "tvOS"},
}};
static_assert(std::is_sorted(kTargets.begin(), kTargets.end(),
                             [](const Row& a, const Row& b) { return a.first < b.first; }));

// (current identifier, the legacy identifier it stands for)
constexpr std::array<Row, 3> kAliases = {{
    {"GameCoreXboxSeries", "GameCoreScarlett"},
    {"LinuxHeadlessSimulation", "CloudRendering"},
    {"WSAPlayer", "WindowsStoreApps"},
}};

std::string_view legacy_of(std::string_view identifier) {
  for (const auto& [current, legacy] : kAliases) {
    if (identifier == current) return legacy;
  }
  return identifier;
}

}  // namespace

std::optional<std::string_view> find_build_target(const std::optional<std::string_view>& identifier) {
  if (!identifier || identifier->empty()) return std::nullopt;
  const auto found = std::lower_bound(kTargets.begin(), kTargets.end(), *identifier,
                                      [](const Row& row, std::string_view key) { return row.first < key; });
  if (found == kTargets.end() || found->first != *identifier) return std::nullopt;
  return found->second;
}

bool same_build_target(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  if (!a || !b || a->empty() || b->empty()) return false;
  return legacy_of(*a) == legacy_of(*b);
}

}  // namespace quarn_launch::build_target
