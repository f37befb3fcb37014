#pragma once

// The `user-settings` document: one JSON object of top-level switches and one
// nested object ("group") per area. Readers apply their defaults and never
// fail; defaults are never written. Every change is one pass of the document
// pipeline, so a file that repeats a member name is never rewritten.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"

namespace quarn_store {

inline constexpr std::string_view kUserSettingsKey = "user-settings";

// The top-level member `name` when it is a JSON boolean, else `fallback`.
bool user_setting_bool(std::string_view name, bool fallback);
// A copy of `field` inside the object `group`, or none.
std::optional<Json> user_setting(std::string_view group, std::string_view field);
// The same value when it is a JSON string, else none.
std::optional<std::string> user_setting_string(std::string_view group, std::string_view field);

// `themeSource` when it is exactly "dark", "light" or "system"; none
// otherwise (readers take none as dark).
std::optional<std::string> theme_source();
// The same answer from a document value read already.
std::optional<std::string> parse_theme_source(const std::optional<Json>& document);

// `download`.`maxConcurrentDownloads` as the downloads use it: only a
// non-negative integer counts, clamped into 2 to 20; anything else is 2.
inline constexpr std::uint32_t kDefaultConcurrentDownloads = 2;
std::uint32_t clamp_concurrent_downloads(const Json* stored);
std::uint32_t max_concurrent_downloads();

// Changes; the ones without a result drop every failure.
void set_user_setting_bool(std::string_view name, bool value);
void set_theme_source(std::string_view text);
[[nodiscard]] std::expected<void, StoreError> set_document_field(std::string_view group, std::string_view field,
                                                                 Json value);
void remove_user_setting(std::string_view group, std::string_view field);
// The same removal after the shutdown quiesce: the failed update restart
// clears `updater`.`selfUpdateTarget` with it once teardown has run.
void remove_user_setting_ignoring_quiesce(std::string_view group, std::string_view field);
// Sets each pair in order, then removes each listed field in order, in one
// locked pass. An absent document with both lists empty becomes `{}`.
[[nodiscard]] std::expected<void, StoreError> update_user_settings_group(
    std::string_view group, std::vector<std::pair<std::string, Json>> set_fields,
    const std::vector<std::string>& remove_fields);

}  // namespace quarn_store
