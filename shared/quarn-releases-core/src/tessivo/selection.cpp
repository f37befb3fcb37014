#include "quarn_store/json_library.hpp"

#include "foundation/ascii.hpp"
#include "quarn_editor_version/editor_version.hpp"
#include "quarn_releases_core/filters.hpp"
#include "quarn_releases_core/tessivo.hpp"

namespace quarn_releases_core::tessivo {

std::vector<JsonValue> edge_nodes(std::vector<JsonValue> edges) {
  std::vector<JsonValue> nodes;
  for (auto& edge : edges) {
    if (!edge.is_object()) continue;
    auto node = edge.find("node");
    if (node == edge.end()) continue;
    nodes.push_back(strip_nulls(std::move(*node)));
  }
  return nodes;
}

std::optional<model::Release> latest_in_line(std::vector<model::Release> releases, std::string_view line) {
  std::string prefix = std::string(line) + ".";
  model::Release* best = nullptr;
  quarn_editor_version::EditorVersion best_version;
  for (auto& release : releases) {
    if (!release.version.starts_with(prefix)) continue;
    auto version = quarn_editor_version::parse_version(release.version);
    if (!version) continue;
    // Among equal versions the later one in the list wins.
    if (!best || *version >= best_version) {
      best = &release;
      best_version = *version;
    }
  }
  if (!best) return std::nullopt;
  return std::move(*best);
}

std::vector<ReleaseEntry> prefer_arm64(std::vector<ReleaseEntry> entries, bool prefer) {
  if (!prefer) return entries;
  auto is_arm64 = [](std::string_view text) { return foundation::ascii_iequals(text, "arm64"); };
  bool any = false;
  for (const auto& entry : entries) any = any || is_arm64(entry.architecture);
  if (!any) return entries;
  std::vector<ReleaseEntry> kept;
  for (auto& entry : entries) {
    if (is_arm64(entry.architecture)) kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace quarn_releases_core::tessivo
