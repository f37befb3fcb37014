#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "foundation/log.hpp"
#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::logging {
namespace {

thread_local int guard_depth = 0;

std::atomic<foundation::PanicHook>& previous_hook() {
  static std::atomic<foundation::PanicHook> hook{nullptr};
  return hook;
}

std::atomic<CriticalErrorHandler>& critical_handler() {
  static std::atomic<CriticalErrorHandler> handler{nullptr};
  return handler;
}

// Always captured, whatever the environment says about backtraces: the log
// is often all a report has.
std::string backtrace_text() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text = "stack backtrace:";
  for (int i = 0; i < count; ++i) {
    text += i < 10 ? "\n   " : "\n  ";
    text += std::to_string(i);
    text += ": ";
    text += symbols != nullptr ? symbols[i] : "<unknown>";
  }
  std::free(symbols);
  return text;
}

void log_panic_text(std::string_view payload, const std::source_location& where) {
  const std::string_view file = foundation::log::source_root_relative(where.file_name());
  const std::string location =
      std::string(file) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
  (void)append_log_record("error", foundation::log::module_target(file),
                          "panic at " + location + ": " + std::string(payload) + "\n" + backtrace_text());
  const foundation::PanicHook previous = previous_hook().load();
  (previous != nullptr ? previous : &foundation::default_panic_hook)(foundation::PanicInfo{payload, where});
  if (guard_depth != 0) {
    if (!logging_disabled()) {
      (void)append_log_record("warn", "logging",
                              "panic recovered by an armed surface guard: " + std::string(payload));
    }
    return;
  }
  // The critical-error report ends the process, unless there is nothing to
  // do (then the panic goes on as an exception and ends the task or thread).
  if (const CriticalErrorHandler handler = critical_handler().load()) handler(payload);
  else exit_after_critical_error(payload);
}

}  // namespace

void log_panic(const foundation::PanicInfo& info) { log_panic_text(info.message, info.location); }

std::string panic_payload_text(std::exception_ptr payload) {
  if (!payload) return "non-string panic payload";
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? text : "non-string panic payload";
  } catch (...) {
    return "non-string panic payload";
  }
}

void log_exception_as_panic(std::exception_ptr payload, std::source_location where) {
  log_panic_text(panic_payload_text(payload), where);
}

void set_previous_panic_hook(foundation::PanicHook hook) { previous_hook().store(hook); }
void set_critical_error_handler(CriticalErrorHandler handler) { critical_handler().store(handler); }

void exit_after_critical_error(std::string_view error_text) {
  const std::string line = "critical error: " + std::string(error_text) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::fflush(nullptr);
  // Other threads may still run: no static destructors under their feet.
  ::_exit(255);
}

int surface_guard_depth() { return guard_depth; }
SurfaceGuard::SurfaceGuard() { ++guard_depth; }
SurfaceGuard::~SurfaceGuard() {
  if (guard_depth > 0) --guard_depth;
}

}  // namespace quarn_zeph::logging
