#include "quarn_net/proxy.hpp"


#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "quarn_store/json_library.hpp"

#include "log.hpp"
#include "proxy_inputs.hpp"
#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_net/proxy_tunnel.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_proxy_resolve/no_proxy.hpp"

namespace quarn_net {
namespace {

// A variable's trimmed value, or nothing when unset, empty or not UTF-8.
std::optional<std::string> env_value(const std::string& name) {
  const char* raw = std::getenv(name.c_str());
  if (raw == nullptr || !foundation::is_valid_utf8(raw)) return std::nullopt;
  const std::string_view value = foundation::trim_unicode_space(raw);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    using foundation::hex_digit_value;
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  if (!foundation::is_valid_utf8(out)) return std::string(text);
  return out;
}

// The URL's authority without user information, or nothing without "://".
std::optional<std::string_view> authority_of(std::string_view url) {
  const auto marker = url.find("://");
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(marker + 3);
  authority = authority.substr(0, authority.find_first_of("#/?"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

}  // namespace

std::optional<std::string> url_host(std::string_view url) {
  auto authority = authority_of(url);
  if (!authority) return std::nullopt;
  std::string_view host = *authority;
  if (!host.ends_with("]")) {
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  }
  while (host.starts_with("[")) host.remove_prefix(1);
  while (host.ends_with("]")) host.remove_suffix(1);
  return std::string(host);
}

std::optional<std::string> url_port(std::string_view url) {
  auto authority = authority_of(url);
  if (!authority) return std::nullopt;
  if (!authority->ends_with("]")) {
    if (const auto colon = authority->rfind(':'); colon != std::string_view::npos) {
      const std::string_view digits = authority->substr(colon + 1);
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(digits);
    }
  }
  return url.starts_with("https://") ? "443" : "80";
}

std::optional<std::string> origin_key(std::string_view url) {
  const auto host = url_host(url);
  if (!host || host->empty()) return std::nullopt;
  const bool https = url.starts_with("https://");
  const std::string scheme = https ? "https" : "http";
  std::string key = scheme + "://";
  const std::string lower = foundation::ascii_lowercase(*host);
  key += lower.find(':') != std::string::npos ? "[" + lower + "]" : lower;
  const std::string port = url_port(url).value_or("");
  if (port != (https ? "443" : "80")) key += ":" + port;
  return key;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
        u == '_' || u == '~') {
      out += c;
    } else {
      out += '%';
      foundation::append_hex_upper(out, u);
    }
  }
  return out;
}

std::optional<ProxySpec> parse_proxy_value(std::string_view text, ProxySource source) {
  std::string scheme = "http";
  std::string_view rest = text;
  if (const auto marker = text.find("://"); marker != std::string_view::npos) {
    scheme = foundation::ascii_lowercase(text.substr(0, marker));
    rest = text.substr(marker + 3);
  }
  if (scheme == "socks") scheme = "socks5";
  static const std::set<std::string> kSchemes = {"http", "https", "socks4", "socks5", "socks4a", "socks5h"};
  if (!kSchemes.contains(scheme)) return std::nullopt;
  ProxySpec spec;
  spec.source = source;
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = rest.substr(0, at);
    const auto colon = info.find(':');
    spec.user = percent_decode(info.substr(0, colon));
    if (colon != std::string_view::npos) spec.password = percent_decode(info.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  std::string host(rest.substr(0, rest.find_first_of("#/?")));
  if (host.empty()) return std::nullopt;
  if (scheme.starts_with("socks")) {
    const auto bracket = host.rfind(']');
    const auto colon = host.rfind(':');
    const bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!has_port) host += ":1080";
  }
  spec.url = scheme + "://" + host;
  return spec;
}

std::optional<ProxySpec> first_env_proxy(bool, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const auto value = env_value(name);
    if (!value) continue;
    if (auto spec = parse_proxy_value(*value, ProxySource::Environment)) return spec;
  }
  return std::nullopt;
}

bool no_proxy_list_matches(std::string_view list, std::string_view raw_host, std::optional<std::string_view> port) {
  std::string_view trimmed = raw_host;
  while (trimmed.ends_with(".")) trimmed.remove_suffix(1);
  const std::string host = foundation::ascii_lowercase(trimmed);
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = start;
    std::size_t separator = 0;
    while (end < list.size() && list[end] != ',' &&
           (separator = foundation::leading_unicode_space(list.substr(end))) == 0)
      ++end;
    const std::string_view entry = list.substr(start, end - start);
    if (!entry.empty() && quarn_proxy_resolve::no_proxy_entry_matches(entry, host, port)) return true;
    start = end + std::max<std::size_t>(separator, 1);
  }
  return false;
}

bool env_no_proxy_matches(std::string_view url, std::string_view host, bool switch_on) {
  const auto port = url_port(url);
  const std::optional<std::string_view> port_view = port ? std::optional<std::string_view>(*port) : std::nullopt;
  auto first_set = [](const char* a, const char* b) -> std::optional<std::string> {
    if (auto value = env_value(a)) return value;
    return env_value(b);
  };
  if (const auto list = first_set("no_proxy", "NO_PROXY"); list && no_proxy_list_matches(*list, host, port_view))
    return true;
  if (!switch_on) return false;
  const auto list = first_set("VORNA_NOPROXY", "vorna_noproxy");
  return list && no_proxy_list_matches(*list, host, port_view);
}

namespace {

std::vector<std::string> proxy_variable_names(std::string_view url, bool switch_on) {
  if (switch_on)
    return {"VORNA_PROXY", "VORNA_PROXYSERVER", "vorna_proxyserver", "HTTPS_PROXY", "https_proxy",
            "HTTP_PROXY",  "http_proxy",        "ALL_PROXY",         "all_proxy"};
  if (url.starts_with("https://")) return {"VORNA_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  return {"VORNA_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
}

}  // namespace

std::optional<ProxySpec> env_proxy_for_url(std::string_view url, bool switch_on) {
  const auto host = url_host(url);
  if (!host || host->empty() || env_no_proxy_matches(url, *host, switch_on)) return std::nullopt;
  std::vector<std::string> names = {"VORNA_PROXY", "VORNA_PROXYSERVER", "vorna_proxyserver", "HTTPS_PROXY", "https_proxy",
                                    "HTTP_PROXY",  "http_proxy",        "ALL_PROXY",         "all_proxy"};
  if (!switch_on) std::erase_if(names, [](const std::string& n) { return n == "VORNA_PROXYSERVER" || n == "vorna_proxyserver"; });
  return first_env_proxy(switch_on, names);
}

std::optional<ProxySpec> settings_proxy_for_host(const quarn_store::Json& document, std::string_view host) {
  if (!document.is_object()) return std::nullopt;
  if (const auto it = document.find("noProxy"); it != document.end() && it->is_string() &&
                                                no_proxy_list_matches(it->get<std::string>(), host, std::nullopt))
    return std::nullopt;
  if (const auto it = document.find("url"); it != document.end() && it->is_string()) {
    const std::string value(foundation::trim_unicode_space(it->get<std::string>()));
    if (!value.empty()) return parse_proxy_value(value, ProxySource::Settings);
  }
  return std::nullopt;
}

namespace detail {

std::optional<std::string> proxy_env_value(const std::string& name) { return env_value(name); }

std::optional<quarn_store::Json> proxy_settings_document() {
  const seam::ProxyDocumentProvider* provider = seam::proxy_document();
  if (provider == nullptr) return std::nullopt;
  return (*provider)();
}

}  // namespace detail

std::optional<ProxySpec> proxy_for_url(std::string_view url) {
  const auto host = url_host(url);
  if (!host || host->empty()) return std::nullopt;
  const std::string lower = foundation::ascii_lowercase(*host);
  if (lower == "::1" || lower == "127.0.0.1" || lower == "localhost") return std::nullopt;
  const bool switch_on = product_proxy_switch();
  if (env_no_proxy_matches(url, *host, switch_on)) return std::nullopt;
  if (auto spec = first_env_proxy(switch_on, proxy_variable_names(url, switch_on))) return spec;
  const std::optional<quarn_store::Json> document = detail::proxy_settings_document();
  if (document && document->is_object()) {
    if (auto spec = settings_proxy_for_host(*document, *host)) return spec;
  }
  return system_proxy_for_url(url);
}

std::string proxy_url_with_credentials(const ProxySpec& spec) {
  if (!spec.user) return spec.url;
  const auto marker = spec.url.find("://");
  if (marker == std::string::npos) return spec.url;
  return spec.url.substr(0, marker) + "://" + percent_encode(*spec.user) + ":" +
         percent_encode(spec.password.value_or("")) + "@" + spec.url.substr(marker + 3);
}

std::optional<std::string> request_proxy(std::string_view url) {
  const auto spec = proxy_failover::proxy_for_url(url);
  if (!spec) return std::nullopt;
  if (url.starts_with("https://") && spec->url.starts_with("http://")) {
    if (auto relay = proxy_tunnel::relay_proxy_url()) return relay;
  }
  return proxy_url_with_credentials(*spec);
}

}  // namespace quarn_net
