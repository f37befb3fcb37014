#include "quarn_auth/seam.hpp"

#include <utility>

#include "broker_internal.hpp"
#include "session_state.hpp"
#include "token_backend.hpp"

#include "foundation/log.hpp"

namespace quarn_auth::seam {

void install(Providers providers) {
  if (providers.token_backend) session::state::install_token_backend(std::move(*providers.token_backend));
  if (providers.agent_preview != nullptr) broker::detail::install_agent_preview(providers.agent_preview);
  if (providers.sign_in_event != nullptr || providers.sign_out_event != nullptr) {
    session::state::install_hooks(providers.sign_in_event, providers.sign_out_event);
  }
}

bool log_enabled() { return foundation::log::program_enabled(); }

void log_line(std::string_view message, std::source_location where) {
  foundation::log::write_program(foundation::log::Level::Info, foundation::log::Target::of_source(where), message);
}

}  // namespace quarn_auth::seam
