#include "quarn_zeph/templates_catalog/sources.hpp"

#include "foundation/utf8.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/state_loading.hpp"

namespace quarn_zeph::templates_catalog {
namespace {

namespace fs = std::filesystem;
using quarn_store::ChangeResult;
using quarn_store::Json;

constexpr std::string_view kDocument = "templatesSettings";

Json* mutable_member(Json& object, std::string_view name) {
  return const_cast<Json*>(quarn_store::find_member(object, name));
}

// Equal component by component: doubled and trailing separators do not count.
bool same_components(const fs::path& a, const fs::path& b) {
  auto next = [](fs::path::const_iterator it, fs::path::const_iterator end) {
    while (it != end && it->empty()) ++it;
    return it;
  };
  auto i = next(a.begin(), a.end());
  auto j = next(b.begin(), b.end());
  while (i != a.end() && j != b.end()) {
    if (*i != *j) return false;
    i = next(++i, a.end());
    j = next(++j, b.end());
  }
  return i == a.end() && j == b.end();
}

const std::string* record_path(const Json& record) {
  const Json* path = quarn_store::find_member(record, "path");
  return path != nullptr && path->is_string() ? &path->get_ref<const std::string&>() : nullptr;
}

bool passes_drop_test(const Json& record, const std::vector<fs::path>& paths) {
  const std::string* path = record_path(record);
  if (path == nullptr) return false;
  const fs::path plain = state_loading::plain_path_text(*path);
  for (const fs::path& given : paths) {
    if (same_components(plain, state_loading::plain_path_text(given))) return true;
  }
  return false;
}

// The first record of `sources` that names the template, or null.
Json* find_template_record(Json& sources, const std::vector<fs::path>& forms) {
  for (auto it = sources.begin(); it != sources.end(); ++it) {
    if (edit::record_names_template(it.value(), forms)) return &it.value();
  }
  return nullptr;
}

// True when the record already holds the organisation; else sets it.
bool set_organization(Json& record, std::string_view organization_id) {
  const Json* current = quarn_store::find_member(record, "signingOrganizationId");
  if (current != nullptr && current->is_string() && current->get_ref<const std::string&>() == organization_id) {
    return false;
  }
  quarn_store::set_member(record, "signingOrganizationId", std::string(organization_id));
  return true;
}

std::expected<bool, quarn_store::StoreError> written_flag(std::expected<void, quarn_store::StoreError> pass,
                                                          bool written) {
  if (!pass) return std::unexpected(std::move(pass.error()));
  return written;
}

}  // namespace

Json ensure_templates_settings_shape(std::optional<Json> document, const fs::path& default_folder) {
  Json settings = document && document->is_object() ? std::move(*document) : Json::object();
  const Json* path = quarn_store::find_member(settings, "defaultPath");
  if (path == nullptr || !path->is_string()) {
    quarn_store::set_member(settings, "defaultPath", foundation::lossy_utf8_per_subpart(default_folder.native()));
  }
  const Json* sources = quarn_store::find_member(settings, "sources");
  if (sources == nullptr || !sources->is_object()) quarn_store::set_member(settings, "sources", Json::object());
  return settings;
}

std::expected<bool, quarn_store::StoreError> drop_template_sources(const fs::path& directory,
                                                                   const std::vector<fs::path>& paths) {
  bool written = false;
  auto pass = quarn_store::update_document(directory, kDocument, [&](std::optional<Json> current) -> ChangeResult {
    written = false;
    if (!current || !current->is_object()) return std::nullopt;
    Json* sources = mutable_member(*current, "sources");
    if (sources == nullptr || !sources->is_object()) return std::nullopt;
    Json kept = Json::object();
    for (auto it = sources->begin(); it != sources->end(); ++it) {
      if (passes_drop_test(it.value(), paths)) continue;
      quarn_store::set_member(kept, it.key(), std::move(it.value()));
    }
    if (kept.size() == sources->size()) return std::nullopt;
    *sources = std::move(kept);
    written = true;
    return std::move(*current);
  });
  return written_flag(std::move(pass), written);
}

namespace edit {

std::vector<fs::path> canonical_template_path(const fs::path& path) {
  std::vector<fs::path> forms{state_loading::plain_path_text(path)};
  if (path.native().find('\0') != std::string::npos) return forms;
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return forms;
  fs::path real_form = state_loading::plain_path_text(real);
  if (!same_components(real_form, forms.front())) forms.push_back(std::move(real_form));
  return forms;
}

bool record_names_template(const Json& record, const std::vector<fs::path>& forms) {
  if (!record.is_object()) return false;
  const std::string* path = record_path(record);
  if (path == nullptr) return false;
  for (const fs::path& record_form : canonical_template_path(*path)) {
    for (const fs::path& form : forms) {
      if (same_components(record_form, form)) return true;
    }
  }
  return false;
}

std::expected<bool, quarn_store::StoreError> record_signed_organization(const fs::path& directory, std::string key,
                                                                        Json record, const fs::path& default_folder,
                                                                        const std::vector<fs::path>& forms,
                                                                        std::string_view organization_id) {
  bool written = false;
  auto pass = quarn_store::update_document(directory, kDocument, [&](std::optional<Json> current) -> ChangeResult {
    written = false;
    Json settings = ensure_templates_settings_shape(std::move(current), default_folder);
    Json& sources = *mutable_member(settings, "sources");
    if (Json* found = find_template_record(sources, forms)) {
      if (!set_organization(*found, organization_id)) return std::nullopt;
    } else {
      quarn_store::set_member(sources, key, record);
    }
    written = true;
    return settings;
  });
  return written_flag(std::move(pass), written);
}

std::expected<bool, quarn_store::StoreError> record_signing_organization(const fs::path& directory,
                                                                         const std::vector<fs::path>& forms,
                                                                         std::string_view organization_id) {
  bool written = false;
  auto pass = quarn_store::update_document(directory, kDocument, [&](std::optional<Json> current) -> ChangeResult {
    written = false;
    if (!current || !current->is_object()) return std::nullopt;
    Json* sources = mutable_member(*current, "sources");
    if (sources == nullptr || !sources->is_object() || sources->empty()) return std::nullopt;
    Json* found = find_template_record(*sources, forms);
    if (found == nullptr || !set_organization(*found, organization_id)) return std::nullopt;
    written = true;
    return std::move(*current);
  });
  return written_flag(std::move(pass), written);
}

}  // namespace edit

namespace create {

std::expected<bool, quarn_store::StoreError> record_template_source(const fs::path& directory, std::string key,
                                                                    Json record, const fs::path& default_folder) {
  auto pass = quarn_store::update_document(directory, kDocument, [&](std::optional<Json> current) -> ChangeResult {
    Json settings = ensure_templates_settings_shape(std::move(current), default_folder);
    quarn_store::set_member(*mutable_member(settings, "sources"), key, record);
    return settings;
  });
  return written_flag(std::move(pass), true);
}

}  // namespace create
}  // namespace quarn_zeph::templates_catalog
