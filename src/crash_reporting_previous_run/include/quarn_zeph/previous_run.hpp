#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The previous-run marker: a small JSON file in the logs folder that lives as
// long as the run and is removed at every orderly end, so that a marker whose
// process is gone proves an unclean end.
namespace quarn_zeph::crash_reporting_previous_run {

enum class RunPhase : std::uint8_t {
  starting = 0,
  handoff = 1,
  primary = 2,
  window_opening = 3,
  window_created = 4,
  running = 5,
  hidden = 6,
  close_requested = 7,
  quitting = 8,
};
std::string_view phase_text(RunPhase phase);

struct Marker {
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> process_started_at;
  std::uint64_t armed_at = 0;
  std::optional<std::uint64_t> armed_at_millis;
  std::string version;
  std::uint32_t report_attempts = 0;
  std::optional<std::string> event_id;
  std::optional<std::string> environment;
  std::optional<std::string> session_id;
  std::optional<std::string> phase;
};

// One compact JSON object, keys in the record's order.
std::string serialize_marker(const Marker& marker);

// Writes this run's marker (once, at start-up). Failures are logged and the
// run goes on without a marker.
void write_marker();
// Moves the run phase (ignoring moves the lifecycle forbids) and rewrites the
// marker while it is armed.
void set_phase(RunPhase phase);
RunPhase current_phase();
// Removes the marker: this run ended in an orderly way.
void disarm_marker();
// Inspects earlier runs and starts their reports (not built yet: does nothing).
void check_previous_run();

// Writes the bytes to the marker path with the extension "tmp", then renames
// that over the marker path.
std::expected<void, std::string> write_marker_file(const std::filesystem::path& marker_path, std::string_view bytes);

std::optional<std::filesystem::path> marker_path();
std::optional<std::string> launch_id();

}  // namespace quarn_zeph::crash_reporting_previous_run
