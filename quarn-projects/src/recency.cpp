#include "quarn_projects/recency.hpp"

#include "quarn_projects/registry.hpp"

namespace quarn_projects {
namespace {

using quarn_store::Json;

std::expected<void, ChainedError> edit(std::string_view path, const std::function<void(Json&)>& change) {
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return edit_record(*connection, path, NonObject::Refuse, change);
}

}  // namespace

std::expected<void, ChainedError> record_project_open(std::string_view path, std::string_view version,
                                                      const ChangesetChange& changeset,
                                                      const std::optional<std::string>& architecture) {
  return edit(path, [&](Json& data) {
    data["lastModified"] = now_millis();
    if (!version.empty()) {
      const auto stored = data.find("version");
      const bool same_version = stored != data.end() && stored->is_string() && stored->get_ref<const std::string&>() == version;
      if (const auto* fresh = std::get_if<NewChangeset>(&changeset)) {
        data["changeset"] = fresh->changeset;
      } else if (!same_version) {
        // A changeset belongs to the version it was recorded with.
        data.erase("changeset");
      }
      data["version"] = std::string(version);
    }
    if (architecture && !architecture->empty()) data["architecture"] = *architecture;
  });
}

std::expected<void, ChainedError> touch_last_modified(std::string_view path) {
  return edit(path, [](Json& data) { data["lastModified"] = now_millis(); });
}

}  // namespace quarn_projects
