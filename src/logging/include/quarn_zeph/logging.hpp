#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "quarn_store/error.hpp"

// The application log: JSON lines in "info-log.json" under the logs folder of
// the configuration directory, the panic hook that writes every panic there
// first, and the bridge that carries the libraries' log facade into it.
namespace quarn_zeph::logging {

inline constexpr std::uint64_t kRotateAtBytes = 5'242'880;
inline constexpr int kRotatedGenerations = 4;

enum class LogErrorKind : std::uint8_t { ConfigDir, Folder, Open, Write };
struct LogError {
  LogErrorKind kind;
  std::string detail;
};

// Appends one record (after a start record, for the first one of the
// process). Callable from any thread; callers ignore the error.
[[nodiscard]] std::expected<void, LogError> append_log_record(std::string_view level, std::string_view target,
                                                              std::string_view message);

// Appends a record whose target is derived from the caller's source file.
// Modules with several source files log through a helper defined in their
// `lib.cpp`, so that every record of the module carries the module's target.
void log(std::string_view level, std::string_view message,
         std::source_location where = std::source_location::current());

[[nodiscard]] std::string format_log_record(std::string_view level, std::int64_t time_millis, std::string_view target,
                                            std::string_view redacted_message);
[[nodiscard]] std::filesystem::path rotated_log_path(const std::filesystem::path& log_path, int generation);
[[nodiscard]] std::string start_record_message();

// The log's provider slots, in one record that start-up installs once: where
// the start record reads the build's distribution kind and program text (the
// self-update component's texts, handed over so that the log needs no link to
// that component). A slot keeps its first provider; an empty one reads as
// empty text.
struct Providers {
  std::string (*distribution_kind)() = nullptr;
  std::string (*program)() = nullptr;
};
void install(const Providers& providers);

// "info-log.json" in the configuration directory's "logs" folder.
[[nodiscard]] std::filesystem::path info_log_path(const std::filesystem::path& config_dir);
[[nodiscard]] std::expected<std::filesystem::path, quarn_store::StoreError> default_info_log_path();
[[nodiscard]] std::string redact_for_log(std::string_view level, std::string_view message);
[[nodiscard]] std::string tail_at_line_boundary(std::string_view bytes);

// Set once, before the first record, in the internal elevated-install modes.
void set_logging_disabled();
[[nodiscard]] bool logging_disabled();

// The wall clock of the records, in milliseconds since the Unix epoch. Tests
// replace it; the default reads the system clock.
using WallClock = std::int64_t (*)();
void set_wall_clock(WallClock clock);

// ---- the informational hook ---------------------------------------------

// Where modules write the informational lines that show only while the
// program's log switch is on: a switch and a writer taking the writing
// source file's path, installed once by start-up (the first one stays).
struct VerboseHook {
  bool (*enabled)() = nullptr;
  void (*write)(std::string_view source_path, std::string_view message) = nullptr;
};
void install_verbose_hook(VerboseHook hook);

// Writes `message` through the hook with the caller's source file; nothing
// while no hook is installed or its switch is off.
void verbose_hook(std::string_view message, std::source_location where = std::source_location::current());

// ---- panics ---------------------------------------------------------------

// The panic hook body: the "error" record with a backtrace, the previous
// hook, then either the "warn" record of a recovered panic (inside a surface
// guard: the throw goes ahead and the guard catches it) or the critical-error
// path (outside one: the process ends there).
void log_panic(const foundation::PanicInfo& info);

// The message of a caught exception, or "non-string panic payload".
[[nodiscard]] std::string panic_payload_text(std::exception_ptr payload);

// The same path for an exception that was not thrown by `foundation::panic`
// (its hook never ran): used by surface guards and the terminate handler.
void log_exception_as_panic(std::exception_ptr payload, std::source_location where);

// The hook that `log_panic` chains to (set by start-up when it installs the
// program's hook).
void set_previous_panic_hook(foundation::PanicHook hook);

// Where a panic outside every surface guard goes. Start-up installs the
// critical-error report; without one the process writes the text to
// standard error and ends with status 255.
using CriticalErrorHandler = void (*)(std::string_view error_text);
void set_critical_error_handler(CriticalErrorHandler handler);
[[noreturn]] void exit_after_critical_error(std::string_view error_text);

[[nodiscard]] int surface_guard_depth();

// Raises this thread's surface-guard depth for its lifetime.
class SurfaceGuard {
 public:
  SurfaceGuard();
  ~SurfaceGuard();
  SurfaceGuard(const SurfaceGuard&) = delete;
  SurfaceGuard& operator=(const SurfaceGuard&) = delete;
};

// Runs `body` under a surface guard with panics caught. False when it panicked
// (the panic is logged and the program goes on).
template <class F>
bool run_guarded(F&& body, std::source_location where = std::source_location::current()) {
  SurfaceGuard guard;
  try {
    body();
    return true;
  } catch (const foundation::PanicError&) {
    return false;  // the panic hook has logged it already
  } catch (...) {
    log_exception_as_panic(std::current_exception(), where);
    return false;
  }
}

// ---- the libraries' log facade ---------------------------------------------

// QUARN_ZEPH_DEPS_LOG's level: off, error, warn, info, debug, trace (ASCII
// case ignored); anything else, and no value, is warn.
[[nodiscard]] foundation::log::Level deps_log_level(const char* value);

// The facade's one sink. A library's record is written as "<target>:
// <message>" when its level passes the facade's level; a program component's
// record (networking, sign-in, child processes) is written as it stands,
// under the module its target names, while the program's log switch is on.
struct LogBridge {
  static bool enabled(foundation::log::Level level);
  // The program's log switch: on when QUARN_ZEPH_LOG is present (any value),
  // otherwise unless the log is disabled for this run.
  static bool program_enabled();
  static void log(const foundation::log::Record& record);
  static void flush();
  // Installs the bridge as the facade's sink, with its switch, unless one is
  // installed.
  static bool install();
};

}  // namespace quarn_zeph::logging
