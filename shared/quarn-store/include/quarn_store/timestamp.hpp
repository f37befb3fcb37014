#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quarn_store/json.hpp"

namespace quarn_store {

// Milliseconds since the Unix epoch of "YYYY-MM-DD", optionally followed by
// "T" or " ", "HH:MM", ":SS", ".fraction" and a zone ("Z", "+HH", "+HHMM",
// "+HH:MM"); no zone means UTC. Surrounding white space is allowed; anything
// else that does not fit gives none.
std::optional<std::int64_t> parse_timestamp_millis(std::string_view text);

// A copy of one member of the JSON object in `<directory>/Settings`, the
// read-only file of service overrides; none when anything is missing.
std::optional<Json> read_settings_file_field(const std::filesystem::path& directory, std::string_view field);

}  // namespace quarn_store
