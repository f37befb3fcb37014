#include "quarn_zeph/deeplink.hpp"
#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::deeplink::registration {

void register_scheme_handler() {
  logging::log("warn", "the URL scheme handler is not registered: registration is not available yet");
}

}  // namespace quarn_zeph::deeplink::registration
