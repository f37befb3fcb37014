#pragma once

#include <optional>
#include <string>

#include "quarn_store/json_library.hpp"

// What the proxy choices of requests and of child processes both read.
namespace quarn_net::detail {

// A variable's trimmed value, or nothing when unset, empty or not UTF-8.
std::optional<std::string> proxy_env_value(const std::string& name);

// The proxy settings document from the installed provider; nothing without one.
std::optional<quarn_store::Json> proxy_settings_document();

}  // namespace quarn_net::detail
