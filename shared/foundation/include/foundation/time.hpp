#pragma once

#include <cstdint>
#include <string>

namespace foundation {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC for milliseconds since the Unix epoch, on
// the proleptic Gregorian calendar; earlier instants use floor division, so
// -1 is the last millisecond of 1969.
std::string format_utc_timestamp_millis(std::int64_t millis);

}  // namespace foundation
