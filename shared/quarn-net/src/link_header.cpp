#include "quarn_net/link_header.hpp"

#include "foundation/ascii.hpp"
#include "foundation/unicode_space.hpp"

namespace quarn_net::link_header {

namespace {

std::optional<std::string> next_in_piece(std::string_view piece) {
  constexpr std::string_view kRelNext = "rel=\"next\"";
  for (auto open = piece.find('<'); open != std::string_view::npos; open = piece.find('<', open + 1)) {
    auto close = piece.find('>', open + 1);
    if (close == std::string_view::npos) continue;
    std::string_view candidate = piece.substr(open + 1, close - open - 1);
    std::string_view rest = piece.substr(close + 1);
    if (candidate.empty() || rest.empty() || rest.front() != ';') continue;
    rest.remove_prefix(1);
    while (auto space = foundation::leading_unicode_space(rest)) rest.remove_prefix(space);
    if (rest.starts_with(kRelNext)) return std::string(candidate);
  }
  return std::nullopt;
}

bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || !foundation::is_ascii_alpha(scheme.front())) return false;
  for (char c : scheme)
    if (!foundation::is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::optional<std::string> next_link(std::string_view value) {
  std::size_t start = 0;
  while (true) {
    auto comma = value.find(',', start);
    if (auto found = next_in_piece(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start))) return found;
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
}

std::optional<std::string_view> url_origin(std::string_view url) {
  auto separator = url.find("://");
  if (separator == std::string_view::npos || !is_scheme(url.substr(0, separator))) return std::nullopt;
  auto authority_start = separator + 3;
  auto end = url.find_first_of("/?\\#", authority_start);
  if (end == std::string_view::npos) end = url.size();
  if (end == authority_start) return std::nullopt;
  return url.substr(0, end);
}

}  // namespace quarn_net::link_header
