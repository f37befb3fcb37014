#include "quarn_auth/seam.hpp"

#include <atomic>

#include "quarn_base/log.hpp"

namespace quarn_auth::seam {

namespace {

std::atomic<bool> installed{false};
LogSink sink;

}  // namespace

void install_log_sink(LogSink new_sink) {
  // The sink is written once, before the flag is published.
  static std::atomic_flag claimed = ATOMIC_FLAG_INIT;
  if (claimed.test_and_set()) return;
  sink = new_sink;
  installed.store(true, std::memory_order_release);
}

bool log_enabled() {
  if (!installed.load(std::memory_order_acquire)) return false;
  return sink.write != nullptr && (sink.enabled == nullptr || sink.enabled());
}

void log_line(std::string_view message, std::source_location where) {
  if (log_enabled()) sink.write(quarn_base::log::Target::of_source(where).name(), message);
}

}  // namespace quarn_auth::seam
