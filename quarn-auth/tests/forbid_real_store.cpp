#include "fake_token_store.hpp"

namespace {

// Every test process of the component gets the in-memory store, and the
// machine's real credential store refuses every operation.
[[maybe_unused]] const bool installed = (quarn_auth_testing::fake_token_store(), true);

}  // namespace
