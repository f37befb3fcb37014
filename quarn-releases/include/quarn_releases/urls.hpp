#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_releases {

enum class HostKind : std::uint8_t { None, Empty, Domain, Ipv4, Ipv6, Opaque };

// An absolute URL as the standard URL parser reads it: scheme and domain
// lower-cased, a Unicode domain in its punycode form, an IPv4 address in
// dotted decimal, a port equal to the scheme's default dropped, dot segments
// of the path resolved and the parts percent-encoded where they must be.
// `serialize()` writes the normalised text.
struct UrlParts {
  std::string scheme;
  bool has_authority = false;  // the text named an authority ("//")
  std::string username;        // as written, percent-encoded
  std::string password;
  HostKind host_kind = HostKind::None;
  std::string host;  // an IPv6 address keeps its brackets; "localhost" of a file URL is empty
  std::optional<std::uint16_t> port;
  std::string path;      // normalised
  std::string raw_path;  // the path as the text wrote it, before dot segments were resolved
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  [[nodiscard]] bool has_host() const { return host_kind != HostKind::None; }
  [[nodiscard]] std::string serialize() const;
};

std::optional<UrlParts> parse_url(std::string_view text);
// A reference (absolute, scheme-relative, absolute-path, relative path,
// query or fragment) resolved against an absolute URL.
std::optional<UrlParts> resolve_url(const UrlParts& base, std::string_view reference);

// The local file path a file URL names: no host or "localhost", a path that
// begins with "/", percent-escapes decoded. Nothing otherwise.
std::optional<std::string> file_url_to_path(std::string_view text);

// Percent-decoding. The strict form wants two hex digits after every '%' and
// gives nothing otherwise; the lenient form keeps a stray '%' as it is.
std::optional<std::string> percent_decode_strict(std::string_view text);
std::string percent_decode_lenient(std::string_view text);

}  // namespace quarn_releases
