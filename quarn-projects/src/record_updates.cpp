#include "quarn_projects/record_updates.hpp"

#include <algorithm>

#include "conversions.hpp"
#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/record.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects {

namespace qpr = quarn_project_registry;
using quarn_store::Json;

namespace {

std::expected<void, ChainedError> edit_own(std::string_view path, const std::function<void(Json&)>& change) {
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return edit_record(*connection, path, NonObject::NullAsEmpty, change);
}

bool is_empty_string(const Json& value) { return value.is_string() && value.get_ref<const std::string&>().empty(); }

}  // namespace

std::expected<void, ChainedError> set_project_fields(Connection& connection, std::string_view path,
                                                     const std::vector<KeyEdit>& edits) {
  return edit_record(connection, path, NonObject::Refuse, [&](Json& object) {
    for (const auto& [key, value] : edits) {
      if (is_empty_string(value)) {
        quarn_store::swap_remove_member(object, key);
      } else {
        quarn_store::set_member(object, key, value);
      }
    }
  });
}

std::expected<void, ChainedError> set_project_favorite(std::string_view path, bool favorite) {
  return edit_own(path, [&](Json& object) { quarn_store::set_member(object, "isFavorite", favorite); });
}

std::expected<void, ChainedError> set_project_version(std::string_view path, std::string_view version,
                                                      const std::optional<std::string>& architecture) {
  return edit_own(path, [&](Json& object) {
    quarn_store::set_member(object, "version", std::string(version));
    quarn_store::set_member(object, "architecture",
                            architecture && !architecture->empty() ? *architecture : std::string("unknown"));
  });
}

std::expected<void, ChainedError> touch_last_modified(std::string_view path) {
  return edit_own(path, [&](Json& object) { quarn_store::set_member(object, "lastModified", now_millis()); });
}

std::expected<void, ChainedError> record_project_open(std::string_view path, std::string_view version,
                                                      const ChangesetInfo& changeset,
                                                      const std::optional<std::string>& architecture) {
  return edit_own(path, [&](Json& object) {
    quarn_store::set_member(object, "lastModified", now_millis());
    if (version.empty()) return;
    bool renew = changeset.known;
    if (!renew) {
      const Json* stored = quarn_store::find_member(object, "version");
      renew = stored == nullptr || !stored->is_string() || stored->get_ref<const std::string&>() != version;
    }
    quarn_store::set_member(object, "version", std::string(version));
    if (renew) {
      if (changeset.known && changeset.changeset) {
        quarn_store::set_member(object, "changeset", *changeset.changeset);
      } else {
        quarn_store::swap_remove_member(object, "changeset");
      }
    }
    if (architecture && !architecture->empty()) quarn_store::set_member(object, "architecture", *architecture);
  });
}

std::expected<void, ChainedError> update_project_data(Connection& connection, std::string_view path,
                                                      const std::vector<std::string>& members) {
  return edit_record(connection, path, NonObject::WriteBack, [&](Json& object) {
    for (const auto& member : members) quarn_store::swap_remove_member(object, member);
  });
}

std::expected<bool, ChainedError> add_template_source(std::string_view project_path, std::string_view template_id) {
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return edit_record_if_present(*connection, project_path, NonObject::Refuse, [&](Json& object) {
    Json* sources = nullptr;
    if (auto found = object.find("asTemplateSrc"); found != object.end() && found->is_array()) sources = &*found;
    if (sources == nullptr) {
      quarn_store::set_member(object, "asTemplateSrc", Json::array({std::string(template_id)}));
      return;
    }
    for (const auto& element : *sources) {
      if (element.is_string() && element.get_ref<const std::string&>() == template_id) return;
    }
    sources->push_back(std::string(template_id));
  });
}

std::expected<bool, ChainedError> clear_template_sources(const std::vector<std::string>& template_ids) {
  if (template_ids.empty()) return false;
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = qpr::begin_write(*connection);
  if (!transaction) return std::unexpected(ChainedError(transaction.error()));
  auto rows = qpr::read_project_rows(*connection);
  if (!rows) return std::unexpected(ChainedError(std::move(rows.error())));
  const std::int64_t now = now_millis();
  bool wrote = false;
  for (const auto& row : *rows) {
    auto value = quarn_store::parse_json(row.data);
    if (!value || !value->is_object()) continue;
    auto sources = value->find("asTemplateSrc");
    if (sources == value->end() || !sources->is_array()) continue;
    const auto before = sources->size();
    Json kept = Json::array();
    for (auto& element : *sources) {
      const bool listed = element.is_string() && std::find(template_ids.begin(), template_ids.end(),
                                                           element.get_ref<const std::string&>()) != template_ids.end();
      if (!listed) kept.push_back(std::move(element));
    }
    if (kept.size() == before) continue;
    *sources = std::move(kept);
    if (auto updated = update_project_row(*connection, quarn_store::to_json_text(*value), now, row.path); !updated) {
      return std::unexpected(ChainedError(updated.error()));
    }
    wrote = true;
  }
  if (auto committed = qpr::commit(*transaction); !committed) {
    return std::unexpected(ChainedError(committed.error()));
  }
  return wrote;
}

}  // namespace quarn_projects
