#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "quarn_proc/files.hpp"
#include "quarn_proc/liveness.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/previous_run.hpp"

namespace quarn_zeph::crash_reporting_previous_run {
namespace {

struct State {
  std::mutex phase_mutex;
  RunPhase phase = RunPhase::starting;
  std::mutex marker_mutex;
  std::optional<Marker> current;
  std::optional<std::filesystem::path> path;  // set once, after the first successful write
  std::atomic<bool> armed{false};
  std::optional<std::string> launch;
};

State& state() {
  static State instance;
  return instance;
}

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) break;
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Start time of this process in whole seconds since the Unix epoch, so that
// the next run can tell a reused process id from this process.
std::optional<std::uint64_t> process_start_seconds() {
  const auto start = quarn_proc::process_start_ticks(static_cast<std::int32_t>(::getpid()));
  if (!start) return std::nullopt;
  return start->seconds;
}

void append_optional_number(std::string& out, const std::optional<std::uint64_t>& value) {
  out += value ? std::to_string(*value) : "null";
}

void append_optional_text(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "null";
    return;
  }
  out += '"';
  for (const char c : *value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void note(std::string_view message) { logging::log("info", message); }

}  // namespace

std::string_view phase_text(RunPhase phase) {
  static constexpr std::array<std::string_view, 9> kTexts = {
      "starting", "handoff", "primary", "window_opening", "window_created", "running", "hidden", "close_requested",
      "quitting"};
  return kTexts[static_cast<std::size_t>(phase)];
}

std::string serialize_marker(const Marker& marker) {
  std::string out = "{\"pid\":" + std::to_string(marker.pid) + ",\"process_started_at\":";
  append_optional_number(out, marker.process_started_at);
  out += ",\"armed_at\":" + std::to_string(marker.armed_at) + ",\"armed_at_millis\":";
  append_optional_number(out, marker.armed_at_millis);
  out += ",\"version\":";
  append_optional_text(out, marker.version);
  out += ",\"report_attempts\":" + std::to_string(marker.report_attempts) + ",\"event_id\":";
  append_optional_text(out, marker.event_id);
  out += ",\"environment\":";
  append_optional_text(out, marker.environment);
  out += ",\"session_id\":";
  append_optional_text(out, marker.session_id);
  out += ",\"phase\":";
  append_optional_text(out, marker.phase);
  out += "}";
  return out;
}

std::expected<void, std::string> write_marker_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary.replace_extension("tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      const std::string error = n == 0 ? "write accepted no bytes" : std::strerror(errno);
      ::close(fd);
      return std::unexpected(error);
    }
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

void write_marker() {
  auto directory = quarn_store::app_config_dir();
  if (!directory) return;
  const std::filesystem::path logs = *directory / "logs";
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());

  Marker marker;
  marker.pid = static_cast<std::uint32_t>(::getpid());
  marker.process_started_at = process_start_seconds();
  marker.armed_at = static_cast<std::uint64_t>(millis / 1000);
  marker.armed_at_millis = static_cast<std::uint64_t>(millis);
  marker.version = "4.0.3";
  marker.event_id = new_uuid_v4();
  marker.environment = "production";
  marker.phase = std::string(phase_text(RunPhase::starting));

  State& s = state();
  {
    std::lock_guard lock(s.marker_mutex);
    if (!s.launch) s.launch = marker.event_id;
  }
  std::error_code error;
  std::filesystem::create_directories(logs, error);
  if (error) {
    note("previous-run marker not written: " + error.message());
    return;
  }
  const std::filesystem::path path =
      logs / ("quarn-zeph-running-" + std::to_string(marker.pid) + "-" + *marker.event_id + ".json");
  if (auto written = write_marker_file(path, serialize_marker(marker)); !written) {
    note("previous-run marker not written: " + written.error());
    return;
  }
  std::lock_guard lock(s.marker_mutex);
  if (!s.path) s.path = path;
  s.armed.store(true);
  s.current = marker;
}

void set_phase(RunPhase phase) {
  State& s = state();
  std::lock_guard phase_lock(s.phase_mutex);
  const RunPhase current = s.phase;
  if (phase == current || current == RunPhase::quitting) return;
  if (phase == RunPhase::hidden && current != RunPhase::window_created && current != RunPhase::running) return;
  if (phase == RunPhase::running && current == RunPhase::hidden) return;
  s.phase = phase;

  std::lock_guard marker_lock(s.marker_mutex);
  if (!s.path || !s.current) return;
  const std::string text(phase_text(phase));
  if (s.current->phase == text) return;
  s.current->phase = text;
  if (!s.armed.load()) return;
  (void)write_marker_file(*s.path, serialize_marker(*s.current));
  // Disarmed while the write ran: the file must not outlive the disarm.
  if (!s.armed.load()) {
    std::error_code ignored;
    std::filesystem::remove(*s.path, ignored);
  }
}

RunPhase current_phase() {
  std::lock_guard lock(state().phase_mutex);
  return state().phase;
}

void disarm_marker() {
  State& s = state();
  s.armed.store(false);
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard lock(s.marker_mutex);
    path = s.path;
  }
  if (path) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

void check_previous_run() {}

std::optional<std::filesystem::path> marker_path() {
  std::lock_guard lock(state().marker_mutex);
  return state().path;
}

std::optional<std::string> launch_id() {
  std::lock_guard lock(state().marker_mutex);
  return state().launch;
}

}  // namespace quarn_zeph::crash_reporting_previous_run

namespace quarn_zeph::crash_reporting_previous_run {

ReportContext boot_time() {
  ReportContext context;
  context.boot_time = quarn_proc::boot_time();
  auto add = [&](std::string name) {
    if (std::find(context.process_names.begin(), context.process_names.end(), name) == context.process_names.end())
      context.process_names.push_back(std::move(name));
  };
  if (const auto exe = quarn_proc::current_exe()) add(exe->filename().string());
  add("Vorna Quarn");
  add("VornaQuarn");
  return context;
}

bool report_thread(ReportContext& context, const PreviousRunRecord& record) {
  const std::uint64_t record_time = record.marker.armed_at;
  context.previous_record_time = record_time;
  // No folder of native crash reports is known yet, so no run has one.
  const bool native_crash_found = false;
  if (context.boot_time && !native_crash_found && record_time < *context.boot_time) {
    note("previous run did not exit cleanly: a run ended before this boot with no crash report; not sent");
    return true;
  }
  return false;  // no error-tracking client is bound: the record waits for a later start
}

void log_tail(const std::filesystem::path& record_path) {
  std::error_code ignored;
  std::filesystem::remove(record_path, ignored);
  std::filesystem::path tail = record_path;
  tail.replace_extension("log-tail");
  std::filesystem::remove(tail, ignored);
}

void previous_run_thread_entry(std::vector<PreviousRunRecord> records) {
  ReportContext context = boot_time();
  for (const PreviousRunRecord& record : records) {
    if (report_thread(context, record)) log_tail(record.path);
  }
}

}  // namespace quarn_zeph::crash_reporting_previous_run
