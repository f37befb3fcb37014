#include "quarn_auth/seam.hpp"

#include <atomic>
#include <utility>

#include "broker_internal.hpp"
#include "session_state.hpp"
#include "token_backend.hpp"

#include "foundation/log.hpp"

namespace quarn_auth::seam {

namespace {

std::atomic<bool> installed{false};
LogSink sink;

void install_log_sink(LogSink new_sink) {
  // The sink is written once, before the flag is published.
  static std::atomic_flag claimed = ATOMIC_FLAG_INIT;
  if (claimed.test_and_set()) return;
  sink = new_sink;
  installed.store(true, std::memory_order_release);
}

}  // namespace

void install(Providers providers) {
  if (providers.log_sink.write != nullptr) install_log_sink(providers.log_sink);
  if (providers.token_backend) session::state::install_token_backend(std::move(*providers.token_backend));
  if (providers.agent_preview != nullptr) broker::detail::install_agent_preview(providers.agent_preview);
  if (providers.sign_in_event != nullptr || providers.sign_out_event != nullptr) {
    session::state::install_hooks(providers.sign_in_event, providers.sign_out_event);
  }
}

bool log_enabled() {
  if (!installed.load(std::memory_order_acquire)) return false;
  return sink.write != nullptr && (sink.enabled == nullptr || sink.enabled());
}

void log_line(std::string_view message, std::source_location where) {
  if (log_enabled()) sink.write(foundation::log::Target::of_source(where).name(), message);
}

}  // namespace quarn_auth::seam
