#pragma once

#include <netdb.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "quarn_net/proxy_tunnel.hpp"

namespace quarn_net {

std::expected<Socket, std::string> connect_with_timeout(const addrinfo& address, std::chrono::milliseconds limit);
// Receive and send time-outs of every single read and write; zero clears them.
std::expected<void, std::string> set_io_timeouts(int fd, std::chrono::milliseconds limit);
// Writes everything (no SIGPIPE, interrupted writes retried).
std::expected<void, std::string> send_all(int fd, std::string_view data);

namespace detail {
// How long a tunnel may carry nothing in either direction before it is closed.
std::chrono::milliseconds& tunnel_idle_limit();
// How long an absent stored credential is remembered before the store is asked again.
std::chrono::milliseconds& credential_miss_ttl();
// How long a CONNECT waits for the desktop's Secret Service to answer.
std::chrono::milliseconds& store_lookup_limit();
}  // namespace detail

}  // namespace quarn_net
