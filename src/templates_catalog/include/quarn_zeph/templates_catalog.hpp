#pragma once

#include <cstdint>
#include <string>

namespace quarn_zeph::templates_catalog::create {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC for milliseconds since the Unix epoch;
// earlier instants use floor division.
std::string format_utc_timestamp_millis(std::int64_t millis);

}  // namespace quarn_zeph::templates_catalog::create
