#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_projects/errors.hpp"

// ProjectSettings/ProjectSettings.asset: the few values the program needs,
// found by a line-oriented key search and read by a small scalar reader,
// and whole-line edits that keep every other byte of the file.
namespace quarn_projects {

struct AssetScalar {
  std::string text;
  bool plain = true;          // not read as a well-formed quoted or block scalar
  bool broken_quote = false;  // began with a quote but was not a well-formed quoted scalar
  bool operator==(const AssetScalar&) const = default;
};

struct SettingsAssetFields {
  std::optional<std::string> cloud_project_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> product_guid;
  std::optional<std::string> project_name;
  std::optional<std::string> product_name;
  bool cloud_enabled_is_zero = false;
};

struct AssetEdit {
  std::string key;
  std::optional<std::string> value;  // absent writes the empty text
};

std::optional<std::string> find_asset_value(std::string_view text, std::string_view key);
AssetScalar parse_asset_scalar(std::string_view raw);
std::optional<AssetScalar> read_asset_value(std::string_view text, std::string_view key);
std::optional<std::string> read_asset_text(std::string_view text, std::string_view key);
bool is_non_string_scalar(std::string_view text);
bool is_zero_scalar(std::string_view text);
SettingsAssetFields read_settings_asset_fields(std::string_view text);
bool settings_asset_is_irregular(std::string_view text);

// The asset of a project folder, read as UTF-8 text of at most 1 MiB.
std::optional<std::string> read_settings_asset(std::string_view project_path);
std::optional<std::string> read_product_guid(std::string_view project_path);
// True linked, false not linked, none when it cannot be told.
std::optional<bool> cloud_link_state(std::string_view project_path);
// True exactly when the asset holds cloudEnabled as a plain zero.
bool read_cloud_enabled_flag(std::string_view project_path);

// Replaces every line that carries an edited key. A value that the reader
// would not give back unchanged as a plain scalar (a line break, ": ",
// " #", an indicator at its start, surrounding white space, a null,
// boolean or number) is written as a double-quoted scalar, so that no edit
// can change the meaning of the file.
std::string rewrite_asset_lines(std::string_view text, const std::vector<AssetEdit>& edits);
// The text a value is written as: itself when it reads back as the same
// plain text, else a double-quoted scalar.
std::string asset_value_text(std::string_view value);

// Replaces the asset's content atomically; a text over 1 MiB is refused
// before anything is written, as it could not be read back.
std::expected<void, ChainedError> write_settings_asset(std::string_view project_path, std::string_view text);

}  // namespace quarn_projects
