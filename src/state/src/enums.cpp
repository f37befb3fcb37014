#include "quarn_zeph/state/enums.hpp"

#include <array>
#include <utility>

namespace quarn_zeph::state {
namespace {

constexpr std::array<std::pair<ProjectsColumn, std::string_view>, 8> kColumnKeys = {{
    {ProjectsColumn::Title, "title"},
    {ProjectsColumn::LastModified, "lastModified"},
    {ProjectsColumn::Version, "version"},
    {ProjectsColumn::BuildTarget, "buildTarget"},
    {ProjectsColumn::CurrentBranch, "currentBranch"},
    {ProjectsColumn::Favorite, "isFavorite"},
    {ProjectsColumn::VersionControl, "isVersionControlConnected"},
    {ProjectsColumn::CloudServices, "cloudServices"},
}};

}  // namespace

std::string_view projects_column_key(ProjectsColumn column) {
  for (const auto& [value, key] : kColumnKeys) {
    if (value == column) return key;
  }
  return "";
}

std::optional<ProjectsColumn> projects_column_for_key(std::string_view key) {
  for (const auto& [value, text] : kColumnKeys) {
    if (text == key) return value;
  }
  return std::nullopt;
}

}  // namespace quarn_zeph::state
