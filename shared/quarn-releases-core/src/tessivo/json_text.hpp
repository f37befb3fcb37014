#pragma once

// The one place where this component turns answer text into a JSON value:
// the program's JSON layer, whose repeated key keeps its last value.

#include <optional>
#include <string_view>
#include <type_traits>

#include "quarn_releases_core/json_value.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases_core::tessivo::detail {

static_assert(std::is_same_v<JsonValue, quarn_store::Json>);

inline std::optional<JsonValue> parse_json_text(std::string_view text) {
  auto value = quarn_store::parse_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace quarn_releases_core::tessivo::detail
