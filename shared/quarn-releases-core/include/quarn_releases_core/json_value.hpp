#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quarn_releases_core {

// The JSON value the catalog answers arrive as: members keep their document
// order, which the request texts and record writers rely on.
using JsonValue = nlohmann::ordered_json;

}  // namespace quarn_releases_core
