#include <optional>

#include "foundation/debug_text.hpp"
#include "foundation/log.hpp"
#include "zeph_ce_linux/linux/x11/values.hpp"

namespace zeph_ce_linux::linux::x11 {

namespace {

bool control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct ParsedUrl {
  std::string scheme;  // lower case
  std::optional<std::string> host;
  std::string path;
};

// Enough of URL parsing for a uri-list: a scheme, an optional authority and
// a path; the query and fragment are dropped.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  while (!text.empty() && control_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && control_or_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::unexpected("empty URL");
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text.front())) return std::unexpected("relative URL without a base");
  std::size_t colon = 0;
  while (colon < text.size() && (letter(text[colon]) || (text[colon] >= '0' && text[colon] <= '9') ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon == text.size() || text[colon] != ':') return std::unexpected("relative URL without a base");
  ParsedUrl url;
  for (char c : text.substr(0, colon)) url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  std::string_view rest = text.substr(colon + 1);
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    url.host = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  url.path = std::string(rest);
  return url;
}

// The local file a URL names: a file URL with no host or localhost and an
// absolute path.
std::optional<std::filesystem::path> local_path(const ParsedUrl& url) {
  if (url.scheme != "file") return std::nullopt;
  if (url.host && !url.host->empty() && *url.host != "localhost") return std::nullopt;
  std::string path = percent_decoded(url.path.empty() ? "/" : url.path);
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view text) {
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (auto url = parse_url(piece); !url) {
      foundation::log::error(kClientLogTarget,
                             "Failed to parse dropped URI " + foundation::debug_quoted(piece) + ": " + url.error());
    } else if (auto path = local_path(*url)) {
      paths.push_back(std::move(*path));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return paths;
}

}  // namespace zeph_ce_linux::linux::x11
