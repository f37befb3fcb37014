#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Whether an editor location is there, really gone, or cannot be told (a
// removable drive that is not mounted, an unexpected error, no answer in
// time). An editor is never dropped only because its drive is away.
namespace quarn_editors::availability {

enum class LocationAvailability : std::uint8_t { Present = 0, Missing = 1, Unavailable = 2 };

// A folder under which removable drives are mounted, and how many folders
// below it a drive's mount point sits ("/media/<user>/<drive>": 2).
struct RemovableRoot {
  std::string path;
  std::size_t mount_depth = 1;
};
// "/Volumes" (1), "/media" (2), "/mnt" (1) and "/run/media" (2).
const std::vector<RemovableRoot>& removable_roots();

// Classifies one location synchronously, without threads or registry.
LocationAvailability probe_location(std::string_view location);
// The same against other removable roots (tests use folders of their own).
LocationAvailability probe_location(std::string_view location, const std::vector<RemovableRoot>& roots);

// One location on worker threads, waiting at most two seconds.
LocationAvailability location_availability(std::string_view location);

// One answer per location, in input order, within two seconds; a location
// whose probe hangs answers Unavailable and its check is abandoned.
std::vector<LocationAvailability> check_locations(const std::vector<std::string>& locations);

// Late answers (index, availability) of a batch that ended before every
// probe had answered.
class LateAnswers {
 public:
  struct Channel;
  struct Receiver;
  explicit LateAnswers(std::shared_ptr<Receiver> receiver) : receiver_(std::move(receiver)) {}
  // Waits up to `limit` for the next late answer.
  std::optional<std::pair<std::size_t, LocationAvailability>> next(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<Receiver> receiver_;
};

struct BackgroundCheck {
  std::vector<LocationAvailability> answers;
  std::optional<LateAnswers> late;  // when the batch ended early
  // With `late`: the slots whose real answer is still to come through it
  // (no answer in time, or a stuck probe's stand-in Unavailable).
  std::vector<bool> awaited;
};

// As check_locations, but the probes go on after the two seconds and their
// answers can be picked up later.
BackgroundCheck check_locations_background(const std::vector<std::string>& locations);

// The batch deadline and the age at which a running probe counts as stuck
// (two seconds each; tests use shorter ones).
void set_batch_limits(std::chrono::milliseconds deadline, std::chrono::milliseconds stuck_after);

}  // namespace quarn_editors::availability
