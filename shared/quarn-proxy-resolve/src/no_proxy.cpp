#include "quarn_proxy_resolve/no_proxy.hpp"

#include <algorithm>
#include <string>

#include "foundation/ascii.hpp"

namespace quarn_proxy_resolve {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ends_with_domain(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

bool no_proxy_entry_matches(std::string_view raw_entry, std::string_view host, std::optional<std::string_view> port) {
  const std::string entry = foundation::ascii_lowercase(raw_entry);
  if (entry == "*") return true;
  std::string_view entry_host = entry;
  if (entry.starts_with("[")) {
    const auto close = entry.find(']');
    if (close != std::string::npos) {
      const std::string_view address = std::string_view(entry).substr(1, close - 1);
      const std::string_view rest = std::string_view(entry).substr(close + 1);
      std::string_view bare_host = host;
      if (bare_host.starts_with("[") && bare_host.ends_with("]")) bare_host = bare_host.substr(1, bare_host.size() - 2);
      if (bare_host != address) return false;
      if (rest.empty()) return true;
      if (rest.starts_with(":") && all_digits(rest.substr(1))) return !port || rest.substr(1) == *port;
      return false;
    }
  }
  if (std::count(entry.begin(), entry.end(), ':') < 2) {
    const auto colon = entry.rfind(':');
    if (colon != std::string::npos && colon > 0 && all_digits(std::string_view(entry).substr(colon + 1))) {
      if (port && std::string_view(entry).substr(colon + 1) != *port) return false;
      entry_host = std::string_view(entry).substr(0, colon);
    }
  }
  while (entry_host.ends_with(".")) entry_host.remove_suffix(1);
  if (entry_host.empty()) return false;
  if (entry_host.starts_with("*.") || entry_host.starts_with(".")) {
    std::string_view domain = entry_host.substr(entry_host.starts_with("*.") ? 2 : 0);
    while (domain.starts_with(".")) domain.remove_prefix(1);
    if (domain.empty()) return false;
    return ends_with_domain(host, domain);
  }
  const bool address_like = entry_host.find(':') != std::string_view::npos ||
                            std::all_of(entry_host.begin(), entry_host.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (address_like) return host == entry_host;
  return ends_with_domain(host, entry_host);
}

}  // namespace quarn_proxy_resolve
