#pragma once

#include <string_view>
#include <vector>

#include "quarn_releases_core/json_value.hpp"
#include "quarn_releases_core/model.hpp"

namespace quarn_releases_core {

// Removes every object member whose value is null, at every depth; array
// elements are kept, null ones included. Member and element order stay.
JsonValue strip_nulls(JsonValue value);

// Keeps the releases that have a download for the architecture (ASCII case
// folded, no trimming), each with only the first such download.
std::vector<model::Release> keep_architecture_download(std::vector<model::Release> releases,
                                                       std::string_view architecture);

// Keeps the releases whose version is byte for byte the given text.
std::vector<model::Release> keep_version(std::vector<model::Release> releases, std::string_view version);

}  // namespace quarn_releases_core
