#include "quarn_releases/urls.hpp"

#include <algorithm>

#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_releases {
namespace {

using foundation::ascii_lowercase;

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !foundation::is_ascii_alpha(text[0])) return std::nullopt;
  const auto scheme = text.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) { return foundation::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }))
    return std::nullopt;
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return std::nullopt;
  UrlParts parts;
  parts.scheme = ascii_lowercase(scheme);
  auto rest = text.substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  if (rest.starts_with("//")) {
    parts.has_authority = true;
    rest.remove_prefix(2);
    const auto end = rest.find('/');
    auto authority = rest.substr(0, end);
    parts.path = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      parts.userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      parts.host = ascii_lowercase(authority.substr(0, close + 1));
      authority = authority.substr(close + 1);
      if (!authority.empty() && authority.front() != ':') return std::nullopt;
      if (!authority.empty()) parts.port = authority.substr(1);
    } else {
      const auto port = authority.find(':');
      parts.host = ascii_lowercase(authority.substr(0, port));
      if (port != std::string_view::npos) parts.port = authority.substr(port + 1);
    }
    if (!std::all_of(parts.port.begin(), parts.port.end(), foundation::is_ascii_digit))
      return std::nullopt;
    if (parts.host.empty() && parts.scheme != "file") return std::nullopt;
  } else {
    parts.path = rest;
  }
  return parts;
}

bool is_file_url(std::string_view text) {
  const auto parts = parse_url(text);
  return parts && parts->scheme == "file";
}

std::string url_host_for_log(std::string_view text) {
  const auto parts = parse_url(text);
  if (!parts) return "(unparseable)";
  return parts->host.empty() ? "(none)" : parts->host;
}

std::string redact_location(std::string_view text) { return quarn_store::redact(text); }

std::optional<std::string> file_url_to_path(std::string_view text) {
  const auto parts = parse_url(text);
  if (!parts || !parts->has_authority || !parts->userinfo.empty() || !parts->port.empty()) return std::nullopt;
  if (!parts->host.empty() && parts->host != "localhost") return std::nullopt;
  if (!parts->path.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < parts->path.size(); ++i) {
    const char c = parts->path[i];
    if (c != '%') {
      path += c;
      continue;
    }
    if (i + 2 >= parts->path.size()) return std::nullopt;
    const int high = foundation::hex_digit_value(parts->path[i + 1]);
    const int low = foundation::hex_digit_value(parts->path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return std::nullopt;
    path += byte;
    i += 2;
  }
  return path;
}

}  // namespace quarn_releases
