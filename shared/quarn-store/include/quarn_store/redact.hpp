#pragma once

#include <string>
#include <string_view>

namespace quarn_store {

// Takes the home directory (replaced by "~") and credentials (bearer tokens,
// token-like values, long opaque runs and secret command-line arguments) out
// of a text. Every log line and error detail passes through it. Never fails.
std::string redact(std::string_view text);

}  // namespace quarn_store
