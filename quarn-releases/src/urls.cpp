#include "quarn_releases/urls.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"

namespace quarn_releases {
namespace {

using foundation::ascii_lowercase;

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 6> kSpecialSchemes{{
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", 0}}};

bool is_special(std::string_view scheme) {
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(), [&](const auto& s) { return s.first == scheme; });
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& [name, port] : kSpecialSchemes) {
    if (name == scheme && port != 0) return port;
  }
  return std::nullopt;
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// The characters each part must carry percent-encoded.
bool needs_escape_in_path(unsigned char c) {
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
}
bool needs_escape_in_query(unsigned char c, bool special) {
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '#' || c == '<' || c == '>' || (special && c == '\'');
}
bool needs_escape_in_fragment(unsigned char c) {
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`';
}
bool needs_escape_in_userinfo(unsigned char c) {
  return needs_escape_in_path(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|' || c == '?' || c == '#';
}

template <class Predicate>
std::string escaped(std::string_view text, Predicate needs_escape) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_escape(byte)) {
      out += '%';
      foundation::append_hex_upper(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || foundation::ascii_iequals(segment, "%2e");
}
bool is_double_dot(std::string_view segment) {
  return segment == ".." || foundation::ascii_iequals(segment, ".%2e") || foundation::ascii_iequals(segment, "%2e.") ||
         foundation::ascii_iequals(segment, "%2e%2e");
}

// The path after its leading slash, split, with "." and ".." segments
// resolved; an empty input gives "/".
std::string normalised_path(std::string_view raw, bool special) {
  std::vector<std::string> segments;
  std::string_view rest = raw;
  if (!rest.empty() && is_slash(rest.front(), special)) rest.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < rest.size() && !is_slash(rest[end], special)) ++end;
    const std::string_view segment = rest.substr(start, end - start);
    const bool last = end >= rest.size();
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(escaped(segment, needs_escape_in_path));
    }
    if (last) break;
    start = end + 1;
  }
  std::string path;
  for (const std::string& segment : segments) path += "/" + segment;
  return path.empty() ? "/" : path;
}

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = foundation::hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffull) value = 0x100000000ull;  // too large either way
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), foundation::is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

// Nothing when the host ends in a number that is no IPv4 address.
std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t free_bytes = 5 - numbers.size();
  if (numbers.back() >= (1ull << (8 * free_bytes))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

bool is_forbidden_domain_byte(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
         c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == '%';
}

// Lower-cased ASCII, Unicode labels in their punycode form, as the standard
// parser's domain-to-ASCII step does (hyphen positions and lengths are not
// checked, bidi and joiner rules are).
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* const idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (idna == nullptr) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  if (out.empty()) return std::nullopt;
  return out;
}

struct Host {
  HostKind kind = HostKind::None;
  std::string text;
};

std::optional<Host> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 4) return std::nullopt;
    const std::string_view inner = input.substr(1, input.size() - 2);
    if (!std::all_of(inner.begin(), inner.end(), [](char c) { return foundation::is_hex_digit(c) || c == ':' || c == '.'; }) ||
        inner.find(':') == std::string_view::npos) {
      return std::nullopt;
    }
    return Host{HostKind::Ipv6, "[" + ascii_lowercase(inner) + "]"};
  }
  if (!special) {
    if (std::any_of(input.begin(), input.end(), [](unsigned char c) { return is_forbidden_domain_byte(c) && c != '%'; }))
      return std::nullopt;
    return Host{input.empty() ? HostKind::Empty : HostKind::Opaque, std::string(input)};
  }
  const std::string decoded = percent_decode_lenient(input);
  std::string ascii;
  if (std::all_of(decoded.begin(), decoded.end(), [](unsigned char c) { return c < 0x80; }) &&
      decoded.find("xn--") == std::string::npos && ascii_lowercase(decoded).find("xn--") == std::string::npos) {
    ascii = ascii_lowercase(decoded);
  } else {
    auto mapped = domain_to_ascii(decoded);
    if (!mapped) return std::nullopt;
    ascii = std::move(*mapped);
  }
  if (ascii.empty() || std::any_of(ascii.begin(), ascii.end(), [](unsigned char c) { return is_forbidden_domain_byte(c); }))
    return std::nullopt;
  if (ends_in_a_number(ascii)) {
    auto address = parse_ipv4(ascii);
    if (!address) return std::nullopt;
    return Host{HostKind::Ipv4, std::move(*address)};
  }
  return Host{HostKind::Domain, std::move(ascii)};
}

// Removes leading and trailing control characters and spaces, and every tab
// and line break inside, as the standard parser does before it reads.
std::string cleaned_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = foundation::hex_digit_value(text[i + 1]);
    const int low = foundation::hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string percent_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && foundation::is_hex_digit(text[i + 1]) &&
        foundation::is_hex_digit(text[i + 2])) {
      out += static_cast<char>(foundation::hex_digit_value(text[i + 1]) * 16 + foundation::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<UrlParts> parse_url(std::string_view text) {
  const std::string input = cleaned_input(text);
  std::string_view rest = input;
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !foundation::is_ascii_alpha(rest[0])) return std::nullopt;
  const auto scheme = rest.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](char c) { return foundation::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  UrlParts url;
  url.scheme = ascii_lowercase(scheme);
  const bool special = is_special(url.scheme);
  const bool file = url.scheme == "file";
  rest.remove_prefix(colon + 1);

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = escaped(rest.substr(hash + 1), needs_escape_in_fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = escaped(rest.substr(question + 1), [&](unsigned char c) { return needs_escape_in_query(c, special); });
    rest = rest.substr(0, question);
  }

  const bool two_slashes = rest.size() >= 2 && is_slash(rest[0], special) && is_slash(rest[1], special);
  if (special && !file) {
    // Special schemes always carry an authority; any run of slashes leads to it.
    while (!rest.empty() && is_slash(rest.front(), true)) rest.remove_prefix(1);
    url.has_authority = true;
  } else if (two_slashes) {
    rest.remove_prefix(2);
    url.has_authority = true;
  }

  if (url.has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end], special)) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      if (file) return std::nullopt;
      const std::string_view userinfo = authority.substr(0, at);
      const auto split = userinfo.find(':');
      url.username = escaped(userinfo.substr(0, split), needs_escape_in_userinfo);
      if (split != std::string_view::npos) url.password = escaped(userinfo.substr(split + 1), needs_escape_in_userinfo);
      authority = authority.substr(at + 1);
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    if (!authority.starts_with('[')) {
      if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host_text = authority.substr(0, port_colon);
        port_text = authority.substr(port_colon + 1);
      }
    } else if (const auto close = authority.find(']'); close != std::string_view::npos && close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      host_text = authority.substr(0, close + 1);
      port_text = authority.substr(close + 2);
    }
    if (port_text && !port_text->empty()) {
      if (file) return std::nullopt;
      if (!std::all_of(port_text->begin(), port_text->end(), foundation::is_ascii_digit)) return std::nullopt;
      std::uint32_t port = 0;
      for (char c : *port_text) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return std::nullopt;
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
    if (host_text.empty()) {
      if (special && !file) return std::nullopt;
      url.host_kind = HostKind::Empty;
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return std::nullopt;
      url.host_kind = host->kind;
      url.host = std::move(host->text);
      if (file && url.host == "localhost") {
        url.host_kind = HostKind::Empty;
        url.host.clear();
      }
    }
  } else if (file) {
    url.host_kind = HostKind::Empty;
  }

  url.raw_path = std::string(rest);
  if (special || (url.has_authority && !rest.empty()) || rest.starts_with('/')) {
    url.path = normalised_path(rest, special);
    if (!special && rest.empty()) url.path.clear();
  } else {
    url.path = escaped(rest, [](unsigned char c) { return c < 0x20 || c >= 0x7f; });
  }
  return url;
}

std::string UrlParts::serialize() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::None) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<UrlParts> resolve_url(const UrlParts& base, std::string_view reference) {
  const std::string cleaned = cleaned_input(reference);
  std::string_view ref = cleaned;
  const auto scheme_end = ref.find_first_of(":/?#");
  if (scheme_end != std::string_view::npos && scheme_end > 0 && ref[scheme_end] == ':' &&
      foundation::is_ascii_alpha(ref[0])) {
    return parse_url(ref);
  }
  const bool special = is_special(base.scheme);
  UrlParts origin = base;
  origin.fragment.reset();
  if (ref.empty()) return parse_url(origin.serialize());
  if (ref.front() == '#') return parse_url(origin.serialize() + std::string(ref));
  origin.query.reset();
  if (ref.front() == '?') return parse_url(origin.serialize() + std::string(ref));
  if (ref.size() >= 2 && is_slash(ref[0], special) && is_slash(ref[1], special)) {
    return parse_url(base.scheme + ":" + std::string(ref));
  }
  std::string prefix = base.scheme + ":";
  if (base.host_kind != HostKind::None) {
    UrlParts authority = origin;
    authority.path.clear();
    prefix = authority.serialize();
  }
  if (is_slash(ref.front(), special)) return parse_url(prefix + std::string(ref));
  const auto last_slash = base.path.rfind('/');
  const std::string directory = last_slash == std::string::npos ? "/" : base.path.substr(0, last_slash + 1);
  return parse_url(prefix + directory + std::string(ref));
}

std::optional<std::string> file_url_to_path(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || url->scheme != "file" || !url->has_authority || url->host_kind != HostKind::Empty) return std::nullopt;
  if (!url->path.starts_with('/')) return std::nullopt;
  auto path = percent_decode_strict(url->path);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace quarn_releases
