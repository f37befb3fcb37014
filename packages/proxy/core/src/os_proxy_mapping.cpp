#include <algorithm>

#include "foundation/ascii.hpp"
#include "foundation/unicode_space.hpp"
#include "proxy_core/os_proxy.hpp"

namespace proxy_core::os_proxy {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), foundation::is_ascii_digit);
}

// Decimal digits after an optional "+", no larger than `limit`.
std::optional<std::uint32_t> bounded_decimal(std::string_view text, std::uint32_t limit) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string_view strip_trailing_dots(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string unquote(std::string_view value) {
  if (value.size() > 1 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::optional<GnomeProxyMode> parse_mode(std::string_view value) {
  const std::string word = unquote(value);
  if (word == "none") return GnomeProxyMode::None;
  if (word == "manual") return GnomeProxyMode::Manual;
  if (word == "auto") return GnomeProxyMode::Auto;
  return std::nullopt;
}

std::optional<std::uint16_t> parse_port(std::string_view value) {
  const std::string text = unquote(foundation::trim_unicode_space(value));
  const auto port = bounded_decimal(text, 65535);
  if (!port || *port == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::vector<std::string> parse_ignore_hosts(std::string_view value) {
  std::string_view text = foundation::trim_unicode_space(value);
  if (text.size() > 2 && text.starts_with("@as")) text.remove_prefix(3);
  text = foundation::trim_unicode_space(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::vector<std::string> patterns;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    piece = foundation::trim_unicode_space(piece);
    while (!piece.empty() && (piece.front() == '\'' || piece.front() == '"')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '\'' || piece.back() == '"')) piece.remove_suffix(1);
    piece = foundation::trim_unicode_space(piece);
    if (!piece.empty()) patterns.push_back(foundation::ascii_lowercase(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return patterns;
}

namespace mapping {

std::string target_scheme(std::string_view url) {
  const auto marker = url.find("://");
  if (marker == std::string_view::npos) return "http";
  return foundation::ascii_lowercase(url.substr(0, marker));
}

std::optional<std::string> target_host(std::string_view url) {
  const auto marker = url.find("://");
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(marker + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.ends_with(']')) {
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
  }
  while (authority.starts_with('[')) authority.remove_prefix(1);
  while (authority.ends_with(']')) authority.remove_suffix(1);
  if (authority.empty()) return std::nullopt;
  return std::string(authority);
}

std::optional<std::pair<std::uint32_t, int>> parse_ipv4_prefix(std::string_view text) {
  text = foundation::trim_unicode_space(text);
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (++parts > 4 || !all_digits(part)) return std::nullopt;
    std::uint32_t octet = 0;
    for (const char c : part) {
      octet = octet * 10 + static_cast<std::uint32_t>(c - '0');
      if (octet > 255) return std::nullopt;
    }
    value |= octet << (8 * (4 - parts));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return std::pair(value, parts);
}

bool cidr_match(std::string_view host, std::string_view address, std::string_view prefix_length) {
  const auto bits = bounded_decimal(foundation::trim_unicode_space(prefix_length), 32);
  if (!bits) return false;
  const auto host_value = parse_ipv4_prefix(host);
  if (!host_value || host_value->second != 4) return false;
  const auto network = parse_ipv4_prefix(address);
  if (!network) return false;
  if (*bits == 0) return true;
  const std::uint32_t mask = *bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> *bits);
  return (host_value->first & mask) == (network->first & mask);
}

bool matches_ignore_hosts(std::string_view raw_host, const std::vector<std::string>& patterns) {
  const std::string host = foundation::ascii_lowercase(strip_trailing_dots(foundation::trim_unicode_space(raw_host)));
  for (const std::string& raw_pattern : patterns) {
    const std::string pattern =
        foundation::ascii_lowercase(strip_trailing_dots(foundation::trim_unicode_space(raw_pattern)));
    if (pattern.empty()) continue;
    if (pattern == "*") return true;
    if (const auto slash = pattern.find('/'); slash != std::string::npos) {
      if (cidr_match(host, std::string_view(pattern).substr(0, slash), std::string_view(pattern).substr(slash + 1)))
        return true;
      continue;
    }
    std::string_view domain = pattern;
    while (domain.starts_with('*')) domain.remove_prefix(1);
    while (domain.starts_with('.')) domain.remove_prefix(1);
    if (domain.empty()) continue;
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace mapping
}  // namespace proxy_core::os_proxy
