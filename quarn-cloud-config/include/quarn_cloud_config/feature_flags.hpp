#pragma once

#include <string_view>

#include "quarn_store/json.hpp"

namespace quarn_cloud_config {

// The resolved value of a remote feature flag: null when nothing is known of
// it. The overrides of QUARN_FEATURE_FLAGS_JSON (a JSON object, read once per
// process) apply over the fetched value; consumers treat a flag as on only
// when it resolves to true, and most only read a boolean false as "off".
quarn_store::Json feature_flag(std::string_view key);

}  // namespace quarn_cloud_config

namespace quarn_cloud_config {

// Whether `feature` is on for the program `version` by the rules of the
// "features-by-versions" payload. The version rules are not read yet: every
// feature answers off, as for an absent payload.
bool version_gated_feature(const quarn_store::Json& features_by_versions, std::string_view feature,
                           std::string_view version);

}  // namespace quarn_cloud_config
