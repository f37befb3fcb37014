#include "quarn_releases_core/download_urls.hpp"

#include <algorithm>

#include "foundation/ascii.hpp"

namespace quarn_releases_core {
namespace {

bool loopback_host(std::string_view host) {
  if (foundation::ascii_iequals(host, "localhost") || host == "[::1]") return true;
  // A dotted IPv4 address whose first number is 127.
  int parts = 0;
  std::size_t start = 0;
  int first = -1;
  while (true) {
    const auto dot = host.find('.', start);
    const auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const int value = std::stoi(std::string(part));
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4 && first == 127;
}

}  // namespace

std::string_view download_base_url(std::string_view version) {
  return version.find_first_of("ab") != std::string_view::npos ? kPreReleaseDownloadBase : kEditorDownloadBase;
}

std::string upgrade_to_https(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (!foundation::ascii_istarts_with(url, kHttp)) return std::string(url);
  const auto rest = url.substr(kHttp.size());
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::string(url);
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::string(url);
  if (loopback_host(host)) return std::string(url);
  return "https://" + std::string(rest);
}

}  // namespace quarn_releases_core
