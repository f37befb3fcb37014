#pragma once

// The one place where this component turns answer text into a JSON value.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "quarn_releases_core/json_value.hpp"

namespace quarn_releases_core::tessivo::detail {

// A repeated key keeps its last value; text that is not one JSON value
// gives none.
inline std::optional<JsonValue> parse_json_text(std::string_view text) {
  auto value = JsonValue::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace quarn_releases_core::tessivo::detail
