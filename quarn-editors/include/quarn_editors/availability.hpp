#pragma once

#include <cstdint>
#include <string_view>

// Whether an editor location is there, really gone, or cannot be told (a
// removable drive that is not mounted, an unexpected error, no answer in
// time). An editor is never dropped only because its drive is away.
namespace quarn_editors::availability {

enum class LocationAvailability : std::uint8_t { Present = 0, Missing = 1, Unavailable = 2 };

// Classifies one location synchronously.
LocationAvailability probe_location(std::string_view location);

// The same on a worker thread, waiting at most two seconds: a probe hanging
// on a dead mount answers Unavailable.
LocationAvailability location_availability(std::string_view location);

}  // namespace quarn_editors::availability
