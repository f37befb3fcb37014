#pragma once

#include "quarn_keyring/secret_service.hpp"

namespace quarn_keyring::secret_service::detail {

// A look-up failure, with whether it says that no Secret Service exists here
// at all (library missing, no session bus, nobody providing the service), as
// opposed to one that did not answer this time.
struct LookupFailure {
  KeyringError error;
  bool service_absent = false;
};

std::expected<std::optional<std::string>, LookupFailure> lookup_classified(std::string_view service,
                                                                           std::string_view account);

}  // namespace quarn_keyring::secret_service::detail
