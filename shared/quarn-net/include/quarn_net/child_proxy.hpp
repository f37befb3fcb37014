#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_net/proxy.hpp"
#include "quarn_proc/flatpak.hpp"

// Child processes (editors above all) reach the network through the same
// proxy as the program, including one named only in the settings document or
// the desktop's settings, which a child would not read on its own.
namespace quarn_net {

// The proxy for children: the environment's, else the settings document's,
// else the system's; nothing for a direct connection.
std::optional<ProxySpec> child_proxy();

// The changes to a child's environment that carry that proxy, with a known
// user name and password inside its URL, or that remove every proxy variable
// when there is none. Variables not in the list are inherited unchanged.
std::vector<quarn_proc::EnvChange> apply_proxy_env();

// The proxy URL, credentials included, a request to `url` would use after
// probing; nothing for a direct connection (git's credential set-up).
std::optional<std::string> proxy_url_for(std::string_view url);

// The proxy requests to `url` use now, its URL redacted, with its source
// (the doctor's report); nothing for a direct connection.
std::optional<std::pair<std::string, ProxySource>> display_proxy_for_url(std::string_view url);

// Resolves the proxies of the main service addresses once at start-up and
// refreshes the common proxy of child processes, probing its health.
void prewarm_proxies();

// The entries of the no-proxy texts (split at commas and white space,
// trimmed, lower-cased), each once in order of first appearance, then
// "localhost", "127.0.0.1" and "::1" unless present already.
std::vector<std::string> build_no_proxy_list(const std::vector<std::string_view>& texts);

}  // namespace quarn_net
