#pragma once

// The records of custom templates in `templatesSettings`.`sources`, keyed by
// the template archive's path. Each operation is one locked pass on the
// document and returns whether it wrote, or the pipeline's error.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_zeph::templates_catalog {

// The document as an object with a string `defaultPath` (the folder's text
// when it was missing or not a string) and an object `sources`.
quarn_store::Json ensure_templates_settings_shape(std::optional<quarn_store::Json> document,
                                                  const std::filesystem::path& default_folder);

// Removes every record whose `path` names one of the paths (as written, not
// resolved). True when one was removed.
[[nodiscard]] std::expected<bool, quarn_store::StoreError> drop_template_sources(
    const std::filesystem::path& directory, const std::vector<std::filesystem::path>& paths);

}  // namespace quarn_zeph::templates_catalog

namespace quarn_zeph::templates_catalog::edit {

// The plain text form of the path, and of its real path when that differs.
std::vector<std::filesystem::path> canonical_template_path(const std::filesystem::path& path);
// The record is an object whose `path` names the template in one of its forms.
bool record_names_template(const quarn_store::Json& record, const std::vector<std::filesystem::path>& forms);

// After signing: the first record of the template gets the organisation; a
// template without a record gets the prepared one under `key`.
[[nodiscard]] std::expected<bool, quarn_store::StoreError> record_signed_organization(
    const std::filesystem::path& directory, std::string key, quarn_store::Json record,
    const std::filesystem::path& default_folder, const std::vector<std::filesystem::path>& forms,
    std::string_view organization_id);
// When an edit starts: an existing record of the template gets the
// organisation; nothing is created.
[[nodiscard]] std::expected<bool, quarn_store::StoreError> record_signing_organization(
    const std::filesystem::path& directory, const std::vector<std::filesystem::path>& forms,
    std::string_view organization_id);

}  // namespace quarn_zeph::templates_catalog::edit

namespace quarn_zeph::templates_catalog::create {

// A new template's record under `key` (one of the same key replaced in place).
[[nodiscard]] std::expected<bool, quarn_store::StoreError> record_template_source(
    const std::filesystem::path& directory, std::string key, quarn_store::Json record,
    const std::filesystem::path& default_folder);

}  // namespace quarn_zeph::templates_catalog::create
