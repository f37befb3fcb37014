#include <sys/wait.h>

#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "proxy_core/os_proxy.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_proc/probe.hpp"

namespace proxy_core::os_proxy {
namespace {

constexpr std::string_view kProxySchema = "org.gnome.system.proxy";

enum class ReadState { Value, Unset, TimedOut };

struct KeyRead {
  ReadState state = ReadState::Unset;
  std::string value;
};

// A hung `gsettings` (a desktop settings daemon that never answers) must not
// stall the request that asked: each read gets a deadline, and a read that
// misses it counts as unset.
KeyRead read_key(std::string_view schema, std::string_view key, std::chrono::milliseconds limit) {
  quarn_proc::Command command("gsettings");
  quarn_proc::prepare_child_command(command);
  command.args({"get", std::string(schema), std::string(key)});
  const quarn_proc::ProbeOutcome outcome =
      quarn_proc::run_with_timeout(command, std::chrono::steady_clock::now() + limit);
  if (outcome.timed_out()) return {ReadState::TimedOut, {}};
  if (!outcome.finished()) return {};
  const int status = outcome.output.status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const std::string decoded = foundation::lossy_utf8_per_subpart(outcome.output.standard_output);
  const std::string_view trimmed = foundation::trim_unicode_space(decoded);
  if (trimmed.empty()) return {};
  return {ReadState::Value, std::string(trimmed)};
}

std::optional<std::string> value_of(const KeyRead& read) {
  if (read.state != ReadState::Value) return std::nullopt;
  return read.value;
}

// A quoted text value (host, autoconfig-url): unquoted and trimmed again.
std::optional<std::string> quoted_text(const KeyRead& read) {
  const auto value = value_of(read);
  if (!value) return std::nullopt;
  std::string text(foundation::trim_unicode_space(unquote(*value)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::string sub_schema_for(std::string_view scheme) {
  if (scheme == "https") return "https";
  if (scheme == "ftp") return "ftp";
  if (scheme == "socks" || scheme == "socks5") return "socks";
  return "http";
}

}  // namespace

std::optional<std::string> gsettings_get(std::string_view schema, std::string_view key,
                                         std::chrono::milliseconds read_limit) {
  return value_of(read_key(schema, key, read_limit));
}

std::expected<SystemProxyReading, std::string> read_gnome_settings(std::string_view url,
                                                                   std::chrono::milliseconds read_limit) {
  const KeyRead mode_read = read_key(kProxySchema, "mode", read_limit);
  if (mode_read.state == ReadState::TimedOut)
    return std::unexpected("gsettings did not answer within " + std::to_string(read_limit.count()) + " ms");
  const auto mode_value = value_of(mode_read);
  const std::optional<GnomeProxyMode> mode = mode_value ? parse_mode(*mode_value) : std::nullopt;
  if (!mode || *mode == GnomeProxyMode::None) return SystemProxyReading{system_proxy::None{}, false};

  if (*mode == GnomeProxyMode::Auto) {
    const auto address = quoted_text(read_key(kProxySchema, "autoconfig-url", read_limit));
    if (!address) return SystemProxyReading{system_proxy::None{}, false};
    return SystemProxyReading{system_proxy::Pac{*address}, false};
  }

  const std::string sub_schema = sub_schema_for(mapping::target_scheme(url));
  const std::string schema = std::string(kProxySchema) + "." + sub_schema;
  const auto host = quoted_text(read_key(schema, "host", read_limit));
  if (!host) return SystemProxyReading{system_proxy::None{}, false};
  const auto port_value = value_of(read_key(schema, "port", read_limit));
  const std::optional<std::uint16_t> port = port_value ? parse_port(*port_value) : std::nullopt;

  ProxyDescription proxy;
  proxy.url = std::string(sub_schema == "socks" ? "socks5" : "http") + "://" + *host;
  if (port) proxy.url += ":" + std::to_string(*port);
  proxy.source_label = "system";

  const auto request_host = mapping::target_host(url);
  if (!request_host) return SystemProxyReading{system_proxy::None{}, false};
  const auto ignore_value = value_of(read_key(kProxySchema, "ignore-hosts", read_limit));
  const std::vector<std::string> patterns = ignore_value ? parse_ignore_hosts(*ignore_value) : std::vector<std::string>{};
  if (mapping::matches_ignore_hosts(*request_host, patterns)) return SystemProxyReading{system_proxy::Bypass{}, true};
  return SystemProxyReading{std::move(proxy), false};
}

}  // namespace proxy_core::os_proxy
