#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "quarn_cloud_config/urls.hpp"

// Renders build web links and organisation labels many times per frame; on
// the main thread these look-ups answer from a value at most a second old
// instead of reading the store each time. Other threads always read afresh.
namespace quarn_zeph::external_urls {

[[nodiscard]] quarn_cloud_config::CloudConfig frame_cached_cloud_config();
[[nodiscard]] std::optional<std::string> frame_cached_active_organization_id();

// The instant a cached value is measured against. The framework's frame
// instant is not offered yet, so it is the monotonic clock's now (a frame is
// far shorter than the second a value lives).
[[nodiscard]] std::chrono::steady_clock::time_point reference_instant();

}  // namespace quarn_zeph::external_urls
