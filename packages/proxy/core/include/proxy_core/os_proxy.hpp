#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The proxy the GNOME desktop's settings name for one request URL, read with
// the desktop's own `gsettings` program on every call (nothing is kept).
namespace proxy_core::os_proxy {

enum class GnomeProxyMode { None, Manual, Auto };

// One further candidate that an automatic configuration listed after the
// primary proxy: a direct connection, or a proxy with optional credentials.
struct ProxyAlternate {
  bool direct = false;
  std::string url;
  std::optional<std::string> username;
  std::optional<std::string> password;
  friend bool operator==(const ProxyAlternate&, const ProxyAlternate&) = default;
};

// A proxy the desktop names: its URL, where it came from ("system", "pac" or
// "wpad"), further candidates and optional credentials (both or neither).
struct ProxyDescription {
  std::string url;
  std::string source_label;
  std::vector<ProxyAlternate> alternates;
  std::optional<std::string> username;
  std::optional<std::string> password;
  friend bool operator==(const ProxyDescription&, const ProxyDescription&) = default;
};

namespace system_proxy {
struct None {
  friend bool operator==(None, None) = default;
};
struct Bypass {
  friend bool operator==(Bypass, Bypass) = default;
};
struct Pac {
  std::string address;
  friend bool operator==(const Pac&, const Pac&) = default;
};
// An automatic configuration that was evaluated and failed; only resolution
// back ends that evaluate scripts produce it, never the desktop reader.
struct PacFailed {
  std::string address;
  std::uint32_t code = 0;
  friend bool operator==(const PacFailed&, const PacFailed&) = default;
};
}  // namespace system_proxy

using SystemProxy = std::variant<system_proxy::None, system_proxy::Bypass, ProxyDescription, system_proxy::Pac,
                                 system_proxy::PacFailed>;

struct SystemProxyReading {
  SystemProxy outcome;
  bool bypassed = false;
  friend bool operator==(const SystemProxyReading&, const SystemProxyReading&) = default;
};

// How long one `gsettings` read may take before it counts as unread.
inline constexpr std::chrono::milliseconds default_read_limit{2000};

// The desktop's answer for `url`. A key that cannot be read counts as unset.
// The one error: the desktop did not even say its proxy mode within the read
// limit (a hung `gsettings`), so nothing is known; the caller treats it as no
// proxy, like an unset mode, but can say why.
std::expected<SystemProxyReading, std::string> read_gnome_settings(
    std::string_view url, std::chrono::milliseconds read_limit = default_read_limit);

// The printed value of one key, trimmed; nothing when it cannot be read, is
// empty, or `gsettings` does not answer within the limit.
std::optional<std::string> gsettings_get(std::string_view schema, std::string_view key,
                                         std::chrono::milliseconds read_limit = default_read_limit);

// Value forms of gsettings' output.
std::string unquote(std::string_view value);
std::optional<GnomeProxyMode> parse_mode(std::string_view value);
std::optional<std::uint16_t> parse_port(std::string_view value);
std::vector<std::string> parse_ignore_hosts(std::string_view value);

namespace mapping {
std::string target_scheme(std::string_view url);
std::optional<std::string> target_host(std::string_view url);
bool matches_ignore_hosts(std::string_view host, const std::vector<std::string>& patterns);
bool cidr_match(std::string_view host, std::string_view address, std::string_view prefix_length);
// A dotted IPv4 prefix of one to four octets: the 32-bit value (missing
// trailing octets are 0) and the number of octets given.
std::optional<std::pair<std::uint32_t, int>> parse_ipv4_prefix(std::string_view text);
}  // namespace mapping

}  // namespace proxy_core::os_proxy
