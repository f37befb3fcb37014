#include "quarn_cloud_config/feature_flags.hpp"

#include <cstdlib>
#include <string>

#include "foundation/log.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_cloud_config {
namespace {

constexpr const char* kOverrideVariable = "QUARN_FEATURE_FLAGS_JSON";

quarn_store::Json overrides_from_env() {
  const char* raw = std::getenv(kOverrideVariable);
  if (raw == nullptr) return nullptr;
  const std::string_view text(raw);
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return nullptr;
  auto parsed = quarn_store::parse_json(text);
  if (!parsed) {
    foundation::log::warn("cloud_config", std::string(kOverrideVariable) + " is not valid JSON; ignoring it");
    return nullptr;
  }
  if (!parsed->is_object()) {
    foundation::log::warn("cloud_config", std::string(kOverrideVariable) + " must be a JSON object; ignoring it");
    return nullptr;
  }
  return *parsed;
}

const quarn_store::Json& overrides() {
  static const quarn_store::Json map = overrides_from_env();
  return map;
}

}  // namespace

quarn_store::Json feature_flag(std::string_view key) {
  // No variants are fetched yet, so the fetched value is null and an
  // override, when present, decides alone.
  if (const auto* value = quarn_store::find_member(overrides(), key)) return *value;
  return nullptr;
}

}  // namespace quarn_cloud_config

namespace quarn_cloud_config {

bool version_gated_feature(const quarn_store::Json&, std::string_view, std::string_view) { return false; }

}  // namespace quarn_cloud_config
