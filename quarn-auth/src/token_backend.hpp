#pragma once

#include <cstdint>
#include <optional>

#include "quarn_auth/seam.hpp"
#include "quarn_token_store/token_store.hpp"

namespace quarn_auth::session::state {

// Written once, before the first session call; later calls are ignored.
void install_token_backend(seam::KeyringTokenBackend backend);

// The table installed at start-up, else the operating system's store.
const seam::KeyringTokenBackend& token_backend();

// The token store's view of the backend; a failed write leaves the store's
// numeric error code in `code` when it gave one.
quarn_token_store::CredentialStoreAccess token_store_access(std::optional<std::int64_t>& code);

}  // namespace quarn_auth::session::state
