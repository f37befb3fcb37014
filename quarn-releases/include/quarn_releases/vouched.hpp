#pragma once

// Release records that one of the program's own release sources served in
// this run. Every fresh catalog answer is walked and each download and
// module record in it is remembered as a key text; a release about to be
// downloaded is vouched when every one of its records is remembered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_releases_core/json_value.hpp"
#include "quarn_releases_core/model.hpp"

namespace quarn_releases {

// The object without its `modules` and `subModules` members, other members
// in their order.
quarn_releases_core::JsonValue without_nested_modules(const quarn_releases_core::JsonValue& object);

// The arguments a module's installer is run with: none without `cmd`, or
// when they would be empty or hold anything a shell could act on.
std::optional<std::string> installer_arguments(const std::optional<std::string>& cmd);

namespace vouched {

enum class Context { Other, Download, Module };

using KeyMaker = std::optional<std::string> (*)(Context context, const std::optional<std::string>& version,
                                                const quarn_releases_core::JsonValue& object);

// "0" (download) or "1" (module), ":", the release's version, ":", the record
// in its compact written form without nested modules.
std::optional<std::string> catalog_key(Context context, const std::optional<std::string>& version,
                                       const quarn_releases_core::JsonValue& object);
// For a module, "installed:", the version, ":" and the fields an installed
// editor keeps; a download's catalog key.
std::optional<std::string> installed_key(Context context, const std::optional<std::string>& version,
                                         const quarn_releases_core::JsonValue& object);

// Appends one entry (a key, or none when the maker made none) for every
// download and module object with a non-empty `url`.
void collect_vouched_keys(const quarn_releases_core::JsonValue& value, KeyMaker maker,
                          std::vector<std::optional<std::string>>& keys);
void add_vouched_keys(const std::vector<std::optional<std::string>>& keys);

// Remembers the records of a fresh answer; bytes that are not one JSON
// object vouch nothing.
void vouch_payload(std::string_view bytes);

bool is_release_vouched(const quarn_releases_core::model::Release& release);
bool is_installed_release_vouched(const quarn_releases_core::model::Release& release);

}  // namespace vouched
}  // namespace quarn_releases
