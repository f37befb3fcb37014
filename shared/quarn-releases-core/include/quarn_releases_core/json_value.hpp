#pragma once

#include "quarn_store/json.hpp"

namespace quarn_releases_core {

// The program's JSON value, named here without pulling the whole JSON
// library into every user of the records: members keep their document
// order, which the request texts and record writers rely on. Records hold
// one as a JsonValueBox.
using JsonValue = quarn_store::Json;
using JsonValueBox = quarn_store::JsonBox;

}  // namespace quarn_releases_core
