#include <algorithm>

#include "foundation/ascii.hpp"
#include "quarn_zeph/deeplink.hpp"

namespace quarn_zeph::deeplink {
namespace {

constexpr std::string_view kScheme = "vornaquarn://";

bool has_control_or_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

bool is_host_char(char c) {
  return foundation::is_ascii_alnum(c) || c == '-' || c == '_' || c == '.';
}

}  // namespace

std::optional<ParsedLink> parse_link(std::string_view link) {
  if (!foundation::ascii_istarts_with(link, kScheme)) return std::nullopt;
  if (has_control_or_space(link)) return std::nullopt;
  std::string_view rest = link.substr(kScheme.size());
  const std::size_t host_end = rest.find_first_of("/?#");
  const std::string_view host = rest.substr(0, host_end);
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) return std::nullopt;

  ParsedLink parsed;
  parsed.action = std::string(host);
  rest = host_end == std::string_view::npos ? std::string_view{} : rest.substr(host_end);
  const std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const std::size_t query = rest.find('?');
  std::string_view path = rest.substr(0, query);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  parsed.path = std::string(path);
  if (query != std::string_view::npos) {
    std::string_view pairs = rest.substr(query + 1);
    while (!pairs.empty()) {
      const std::size_t amp = pairs.find('&');
      const std::string_view pair = pairs.substr(0, amp);
      if (!pair.empty()) {
        const std::size_t eq = pair.find('=');
        parsed.params.emplace_back(std::string(pair.substr(0, eq)),
                                   eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1)));
      }
      if (amp == std::string_view::npos) break;
      pairs.remove_prefix(amp + 1);
    }
  }
  return parsed;
}

std::optional<std::string> classify_install_arg(std::string_view argument) {
  constexpr std::string_view kPrefix = "com.vorna3d.zanth:";
  if (!argument.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = argument.substr(kPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view action = rest.substr(0, slash);
  const std::string_view value = rest.substr(slash + 1);
  std::string_view mapped;
  if (action == "content") mapped = "content";
  else if (action == "download") mapped = "download";
  else if (action == "vpmpackage") mapped = "install";
  else return std::nullopt;
  if (value.empty()) return std::nullopt;
  // C0 and DEL are single bytes; C1 controls are U+0080..U+009F, encoded as 0xC2 0x80..0x9F.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (byte == 0xc2 && i + 1 < value.size()) {
      const auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return std::nullopt;
    }
  }
  std::string link = std::string(kScheme) + "editor/package-manager/" + std::string(mapped) + "/" + std::string(value);
  if (!parse_link(link)) return std::nullopt;
  return link;
}

std::optional<std::string> first_link_in_args(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (auto install = classify_install_arg(argument)) return install;
    const std::size_t at = argument.find(kScheme);
    if (at == std::string::npos) continue;
    std::string candidate = argument.substr(at);
    if (parse_link(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_deep_link_arg(std::string_view argument) {
  return first_link_in_args({std::string(argument)}).has_value();
}

}  // namespace quarn_zeph::deeplink
