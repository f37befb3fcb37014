#include "zeph/elements/img/image_resource.hpp"

#include <array>
#include <charconv>
#include <string>

#include "foundation/ascii.hpp"
#include "foundation/debug_text.hpp"

namespace zeph::elements::img {

namespace {

using foundation::is_ascii_alnum;
using foundation::is_ascii_alpha;
using foundation::is_ascii_digit;

// Schemes whose URLs must name a host; "file" is special too but may not.
bool needs_host(std::string_view scheme) {
  constexpr std::array<std::string_view, 5> web{"http", "https", "ws", "wss", "ftp"};
  for (const auto s : web) {
    if (scheme == s) return true;
  }
  return false;
}

// The authority of a web URL: optional credentials, a host that is not empty
// and holds no forbidden character (an IPv6 address stays in brackets), and
// an optional port of at most five digits below 65536.
bool valid_authority(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (const char c : host.substr(1, close - 1)) {
      if (!(is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.')) return false;
    }
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  if (host.front() != '[') {
    for (const char c : host) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || forbidden.find(c) != std::string_view::npos) return false;
    }
  }
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value > 65535) return false;
  }
  return true;
}

}  // namespace

bool parses_as_absolute_url(std::string_view raw) {
  // Leading and trailing controls and spaces go, and so do tabs and line
  // breaks anywhere, before the text is read.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  for (const char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  if (text.empty() || !is_ascii_alpha(text.front())) return false;
  std::size_t i = 1;
  while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return false;
  const std::string scheme = foundation::ascii_lowercase(std::string_view(text).substr(0, i));
  if (!needs_host(scheme)) return true;
  std::string_view rest = std::string_view(text).substr(i + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto end = rest.find_first_of("/\\?#");
  return valid_authority(rest.substr(0, end));
}

bool ImageResource::Path::operator==(const Path& other) const {
  if (path == other.path) return true;
  return path && other.path && *path == *other.path;
}

ImageResource ImageResource::from_text(std::string_view text) {
  if (parses_as_absolute_url(text)) return ImageResource(Uri{SharedString(text)});
  return ImageResource(Embedded{SharedString(text)});
}

ImageResource ImageResource::from_path(std::filesystem::path path) {
  return ImageResource(Path{std::make_shared<const std::filesystem::path>(std::move(path))});
}

std::string debug_text(const ImageResource& resource) {
  return std::visit(
      [](const auto& value) -> std::string {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, ImageResource::Uri>) {
          return "Uri(" + foundation::debug_quoted(value.text.view()) + ")";
        } else if constexpr (std::is_same_v<V, ImageResource::Path>) {
          return "Path(" + foundation::debug_quoted(value.path ? value.path->string() : std::string()) + ")";
        } else {
          return "Embedded(" + foundation::debug_quoted(value.text.view()) + ")";
        }
      },
      resource.value());
}

}  // namespace zeph::elements::img
