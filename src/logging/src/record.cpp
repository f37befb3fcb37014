#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/ascii.hpp"
#include "foundation/time.hpp"
#include "foundation/utf8.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/redact.hpp"
#include "foundation/provider_slot.hpp"
#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::logging {
namespace {

std::atomic<bool>& disabled_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& start_record_pending() {
  static std::atomic<bool> pending{true};
  return pending;
}

std::mutex& log_file_lock() {
  static std::mutex lock;
  return lock;
}

std::int64_t system_wall_clock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The wall-clock time at which the program started, taken while it loads:
// the start record tells when the run began even when the first record comes
// much later (a start followed by nothing but its shutdown).
std::int64_t process_start_millis() {
  static const std::int64_t start = std::max<std::int64_t>(0, system_wall_clock());
  return start;
}
[[maybe_unused]] const std::int64_t start_taken_at_load = process_start_millis();

foundation::ProviderSlot<std::string (*)()> distribution_kind_slot;
foundation::ProviderSlot<std::string (*)()> program_slot;

std::string read_source(std::string (*source)()) { return source != nullptr ? source() : std::string(); }

std::atomic<WallClock>& wall_clock() {
  static std::atomic<WallClock> clock{&system_wall_clock};
  return clock;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : foundation::lossy_utf8_per_subpart(text)) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string trimmed(std::string_view text) { return std::string(foundation::trim_ascii_space(text)); }

constexpr std::string_view kArchitecture =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

}  // namespace

void set_logging_disabled() { disabled_flag().store(true); }
bool logging_disabled() { return disabled_flag().load(); }
void set_wall_clock(WallClock clock) { wall_clock().store(clock != nullptr ? clock : &system_wall_clock); }

std::string format_log_record(std::string_view level, std::int64_t time_millis, std::string_view target,
                              std::string_view redacted_message) {
  std::string line = "{\"level\":";
  append_json_string(line, level);
  line += ",\"time\":";
  append_json_string(line, foundation::format_utc_timestamp_millis(time_millis));
  line += ",\"pid\":" + std::to_string(::getpid());
  line += ",\"moduleName\":";
  append_json_string(line, target);
  line += ",\"msg\":";
  append_json_string(line, redacted_message);
  line += "}\n";
  return line;
}

std::filesystem::path rotated_log_path(const std::filesystem::path& log_path, int generation) {
  return std::filesystem::path(log_path.string() + "." + std::to_string(generation));
}

void install(const Providers& providers) {
  distribution_kind_slot.fill(providers.distribution_kind);
  program_slot.fill(providers.program);
}

std::string start_record_message() {
  const std::string kind = trimmed(read_source(distribution_kind_slot.get_or_null()));
  const std::string distribution = kind == "private_non_nda" ? kind : kind == "private_nda" ? kind : "public";
  std::string program = trimmed(read_source(program_slot.get_or_null()));
  if (program.empty()) program = "none";
  return "quarn-zeph start: version=4.0.3 arch=" + std::string(kArchitecture) + " distribution=" + distribution +
         " program=" + program;
}

std::filesystem::path info_log_path(const std::filesystem::path& config_dir) {
  return config_dir / "logs" / "info-log.json";
}

std::expected<std::filesystem::path, quarn_store::StoreError> default_info_log_path() {
  auto directory = quarn_store::app_config_dir();
  if (!directory) return std::unexpected(directory.error());
  return info_log_path(*directory);
}

std::string redact_for_log(std::string_view, std::string_view message) { return quarn_store::redact(message); }

std::expected<void, LogError> append_log_record(std::string_view level, std::string_view target,
                                                std::string_view message) {
  if (logging_disabled()) return {};
  auto path = default_info_log_path();
  if (!path) return std::unexpected(LogError{LogErrorKind::ConfigDir, path.error().text()});
  const std::int64_t now = std::max<std::int64_t>(0, wall_clock().load()());

  std::string buffer;
  if (start_record_pending().exchange(false)) {
    buffer = format_log_record("info", process_start_millis(), "logging", redact_for_log("info", start_record_message()));
  }
  buffer += format_log_record(level, now, target, redact_for_log(level, message));

  std::lock_guard lock(log_file_lock());
  if (path->has_parent_path()) {
    if (auto made = quarn_store::ensure_private_dir(path->parent_path()); !made) {
      return std::unexpected(LogError{LogErrorKind::Folder, made.error().text()});
    }
  }
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0 && info.st_size != 0 &&
      static_cast<std::uint64_t>(info.st_size) + buffer.size() > kRotateAtBytes) {
    std::error_code ignored;
    std::filesystem::remove(rotated_log_path(*path, kRotatedGenerations), ignored);
    for (int generation = kRotatedGenerations - 1; generation >= 1; --generation) {
      std::filesystem::rename(rotated_log_path(*path, generation), rotated_log_path(*path, generation + 1), ignored);
    }
    std::filesystem::rename(*path, rotated_log_path(*path, 1), ignored);
  }
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(LogError{LogErrorKind::Open, std::strerror(errno)});
  std::string_view rest = buffer;
  std::expected<void, LogError> result;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      result = std::unexpected(LogError{LogErrorKind::Write, n == 0 ? "write accepted no bytes" : std::strerror(errno)});
      break;
    }
  }
  ::close(fd);
  return result;
}

std::string tail_at_line_boundary(std::string_view bytes) {
  constexpr std::size_t kKeep = 65'536;
  if (bytes.size() <= kKeep) return foundation::lossy_utf8_per_subpart(bytes);
  std::string_view kept = bytes.substr(bytes.size() - kKeep);
  if (bytes[bytes.size() - kKeep - 1] != '\n') {
    if (const std::size_t newline = kept.find('\n'); newline != std::string_view::npos) kept.remove_prefix(newline + 1);
  }
  return foundation::lossy_utf8_per_subpart(kept);
}

}  // namespace quarn_zeph::logging
