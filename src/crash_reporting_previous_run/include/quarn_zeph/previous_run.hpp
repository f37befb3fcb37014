#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// ---- the report pass over earlier runs --------------------------------------

// One earlier run, kept in a file of its own.
struct PreviousRunRecord {
  std::filesystem::path path;  // the record's file
  Marker marker;               // its time is the marker's arming time (seconds)
};

// What one pass over the records shares: facts of this machine and the time
// of the record the report before handled.
struct ReportContext {
  std::optional<std::uint64_t> boot_time;
  std::vector<std::string> process_names;
  std::string architecture = "x86_64";
  std::string os_name, os_version, kernel, distribution, release;  // filled with the error-tracking client
  std::optional<std::filesystem::path> native_crash_folder;
  std::optional<std::uint64_t> previous_record_time;
};

// A new context: the boot time, the program's process names.
[[nodiscard]] ReportContext boot_time();
// Reports one record: true when it needs no further report (it ended before
// this boot with no crash report: logged, not sent), false when it stays for
// a later start (no error-tracking client is bound yet).
[[nodiscard]] bool report_thread(ReportContext& context, const PreviousRunRecord& record);
// Deletes the record's file and its "log-tail" sibling, ignoring errors.
void log_tail(const std::filesystem::path& record_path);
// The body of the thread "previous-run-report": one pass, in order; a record
// whose report is done loses its files, the others keep them.
void previous_run_thread_entry(std::vector<PreviousRunRecord> records);

}  // namespace quarn_zeph::crash_reporting_previous_run
