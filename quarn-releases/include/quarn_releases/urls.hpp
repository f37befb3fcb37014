#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn_releases {

// The parts of an absolute URL "scheme://authority/path?query#fragment" that
// release sources look at. The scheme and the host are lower-cased; the path
// keeps its percent-escapes.
struct UrlParts {
  std::string scheme;
  bool has_authority = false;
  std::string userinfo;
  std::string host;  // an IPv6 address keeps its brackets
  std::string port;
  std::string path;
};

std::optional<UrlParts> parse_url(std::string_view text);

// True when the text parses as a URL whose scheme is exactly "file".
bool is_file_url(std::string_view text);

// The URL's host for log lines: "(none)" without a host, "(unparseable)" when
// the text is no URL.
std::string url_host_for_log(std::string_view text);

// The text for logs with the user's home folder and credential-like parts
// removed.
std::string redact_location(std::string_view text);

// The local file path a file URL names: no host or "localhost", a path that
// begins with "/", percent-escapes decoded. Nothing otherwise.
std::optional<std::string> file_url_to_path(std::string_view text);

}  // namespace quarn_releases
