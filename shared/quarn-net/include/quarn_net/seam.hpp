#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "quarn_store/json.hpp"

// The networking component's provider slots, gathered in one record that
// start-up installs once, before the first request; they are read from any
// thread afterwards. Every slot has a default, so an empty one is never an
// error here: the gateway fails its request, the User-Agent says
// "quarn-net", and the proxy choice reads neither a document nor NO_PROXY.
// The component's log lines go through the foundation's log facade.
namespace quarn_net::seam {

// A text, or its error followed by each of its causes, separated by ": ".
using TextProvider = std::function<std::expected<std::string, std::string>()>;
// The user's proxy settings document, or nothing when it cannot be read.
using ProxyDocumentProvider = std::function<std::optional<quarn_store::Json>()>;
using Switch = bool (*)();

struct Providers {
  TextProvider gateway_base;   // the services gateway's base URL
  TextProvider gateway_token;  // the bearer token of gateway requests
  std::optional<std::string> product_name;  // the User-Agent's product token
  ProxyDocumentProvider proxy_document;
  Switch honour_no_proxy = nullptr;             // NO_PROXY and no_proxy count too
  Switch proxy_autoconfig_disabled = nullptr;  // proxy auto-configuration is skipped
};

// Fills each slot that `providers` gives and that is still empty: a slot
// keeps its first value, so a second install adds only what is missing.
void install(Providers providers);

// The installed providers; null while a slot is empty.
[[nodiscard]] const TextProvider* gateway_base();
[[nodiscard]] const TextProvider* gateway_token();
[[nodiscard]] const ProxyDocumentProvider* proxy_document();

}  // namespace quarn_net::seam
