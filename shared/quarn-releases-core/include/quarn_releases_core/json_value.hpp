#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quarn_releases_core {

// The program's JSON value (quarn_store::Json), named here without pulling
// the whole JSON library into every user of the records: members keep their
// document order, which the request texts and record writers rely on.
using JsonValue = nlohmann::ordered_json;

}  // namespace quarn_releases_core
