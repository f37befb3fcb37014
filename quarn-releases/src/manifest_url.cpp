#include "quarn_releases/manifest_url.hpp"

#include <algorithm>
#include <cstdlib>

#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"
#include "foundation/utf8.hpp"
#include "quarn_redact/pii.hpp"
#include "quarn_redact/url.hpp"

namespace quarn_releases::manifest_url {
namespace {

using foundation::ascii_lowercase;

bool has_credentials(const UrlParts& url) { return !url.username.empty() || !url.password.empty(); }

bool has_punycode_label(std::string_view host) {
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.size() >= 4 && label.starts_with("xn--")) return true;
    start = dot + 1;
  }
  return false;
}

// Five groups of hex digits, 8-4-4-4-12 long, joined by '-'.
bool is_build_identifier(std::string_view text) {
  constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '-') return false;
      ++at;
    }
    if (at + kGroups[i] > text.size()) return false;
    for (std::size_t j = 0; j < kGroups[i]; ++j) {
      if (!foundation::is_hex_digit(text[at + j])) return false;
    }
    at += kGroups[i];
  }
  return at == text.size();
}

bool starts_with_build_identifier(std::string_view path) {
  if (!path.starts_with('/')) return false;
  const std::size_t slash = path.find('/', 1);
  return slash != std::string_view::npos && is_build_identifier(path.substr(1, slash - 1));
}

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool is_drive_segment(std::string_view segment) {
  return segment.size() == 2 && foundation::is_ascii_alpha(segment[0]) && segment[1] == ':';
}

bool is_safe_segment(std::string_view segment, bool first) {
  const auto decoded = percent_decode_strict(segment);
  if (!decoded || !foundation::is_valid_utf8(*decoded)) return false;
  if (decoded->empty() || *decoded == "." || *decoded == "..") return false;
  for (char32_t c : foundation::code_points_per_byte(*decoded)) {
    if (is_control(c) || c == '/' || c == '\\') return false;
  }
  if (decoded->find(':') != std::string::npos && !(first && is_drive_segment(*decoded))) return false;
  return true;
}

bool is_safe_local_path(std::string_view path) {
  if (!path.starts_with('/') || path.size() <= 1) return false;
  std::string_view rest = path.substr(1);
  bool first = true;
  while (true) {
    const std::size_t slash = rest.find('/');
    if (!is_safe_segment(rest.substr(0, slash), first)) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
    first = false;
  }
}

// More than three slashes or backslashes in a row right after "file:".
bool looks_like_unc(std::string_view text) {
  while (!text.empty() && foundation::is_ascii_space(text.front())) text.remove_prefix(1);
  if (text.size() <= 5) return false;
  std::size_t run = 0;
  for (std::size_t i = 5; i < text.size() && (text[i] == '/' || text[i] == '\\'); ++i) ++run;
  return run > 3;
}

std::string last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_drive_start(std::string_view text) {
  return text.size() >= 2 && foundation::is_ascii_alpha(text[0]) && text[1] == ':';
}

// Backslashes as slashes, without the prefixes of extended and device paths,
// and without the slash in front of a drive letter.
std::string normalised_location(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  for (std::string_view prefix : {"//?/UNC/", "//?/", "//./"}) {
    if (text.starts_with(prefix)) {
      text.erase(0, prefix.size());
      break;
    }
  }
  if (text.size() > 2 && text[0] == '/' && is_drive_start(std::string_view(text).substr(1))) text.erase(0, 1);
  return text;
}

std::optional<std::string> home_relative(const std::string& path, const std::optional<std::string>& home) {
  if (!home) return std::nullopt;
  std::string base = normalised_location(*home);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.size() <= 1 || (base.size() == 2 && is_drive_start(base))) return std::nullopt;
  if (path.size() < base.size()) return std::nullopt;
  const std::string_view head = std::string_view(path).substr(0, base.size());
  const bool same = is_drive_start(base) ? foundation::ascii_iequals(head, base) : head == base;
  if (!same) return std::nullopt;
  if (path.size() > base.size() && path[base.size()] != '/') return std::nullopt;
  return "~" + path.substr(base.size());
}

std::optional<std::string> other_user_hidden(const std::string& path) {
  const std::string lower = ascii_lowercase(path);
  std::size_t prefix = 0;
  if (is_drive_start(lower) && lower.substr(1).starts_with(":/users/") && lower.size() > 8) {
    prefix = 9;
  } else if (is_drive_start(lower) && lower.substr(1).starts_with(":/documents and settings/") && lower.size() > 25) {
    prefix = 26;
  } else if (lower.starts_with("/users/")) {
    prefix = 7;
  } else if (lower.starts_with("/home/")) {
    prefix = 6;
  } else {
    return std::nullopt;
  }
  const std::size_t next = path.find('/', prefix);
  return path.substr(0, prefix) + "<user>" + (next == std::string::npos ? std::string() : path.substr(next));
}

}  // namespace

std::string_view reason_token(ManifestUrlError error) {
  switch (error) {
    case ManifestUrlError::InvalidUrl: return "invalid-url";
    case ManifestUrlError::InsecureScheme: return "insecure-scheme";
    case ManifestUrlError::HasCredentials: return "has-credentials";
    case ManifestUrlError::NonDefaultPort: return "non-default-port";
    case ManifestUrlError::IpLiteralHost: return "ip-literal-host";
    case ManifestUrlError::PunycodeHost: return "punycode-host";
    case ManifestUrlError::HostNotAllowed: return "host-not-allowed";
    case ManifestUrlError::PathNotAllowed: return "path-not-allowed";
    case ManifestUrlError::LocalHostNotAllowed: return "local-host-not-allowed";
    case ManifestUrlError::LocalPathNotAllowed: return "local-path-not-allowed";
    case ManifestUrlError::LocalNotAManifest: return "local-not-a-manifest";
    case ManifestUrlError::LocalOutsideManifestDir: return "local-outside-manifest-dir";
  }
  return "invalid-url";
}

bool is_file_url(std::string_view text) {
  const auto url = parse_url(text);
  return url && url->scheme == "file";
}

Checked check_download_url(std::string_view text, bool strict) {
  auto parsed = parse_url(text);
  if (!parsed) return std::unexpected(ManifestUrlError::InvalidUrl);
  const UrlParts* url = &*parsed;
  if (url->scheme != "https") return std::unexpected(ManifestUrlError::InsecureScheme);
  if (has_credentials(*url)) return std::unexpected(ManifestUrlError::HasCredentials);
  if (url->port) return std::unexpected(ManifestUrlError::NonDefaultPort);
  if (url->host_kind == HostKind::Ipv4 || url->host_kind == HostKind::Ipv6)
    return std::unexpected(ManifestUrlError::IpLiteralHost);
  if (url->host_kind != HostKind::Domain) return std::unexpected(ManifestUrlError::HostNotAllowed);
  if (has_punycode_label(url->host)) return std::unexpected(ManifestUrlError::PunycodeHost);
  if (url->host == kBuildsHost) {
    if (!starts_with_build_identifier(url->path)) return std::unexpected(ManifestUrlError::PathNotAllowed);
    return std::move(*parsed);
  }
  if (url->host == kMainDownloadHost || url->host == kBetaDownloadHost) return std::move(*parsed);
  if (strict) return std::unexpected(ManifestUrlError::HostNotAllowed);
  return std::move(*parsed);
}

Checked check_local_url(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return std::unexpected(ManifestUrlError::InvalidUrl);
  const UrlParts* url = &*parsed;
  if (url->scheme != "file") return std::unexpected(ManifestUrlError::InsecureScheme);
  if (has_credentials(*url)) return std::unexpected(ManifestUrlError::HasCredentials);
  // The parser already turns a "localhost" host into none.
  if (url->host_kind != HostKind::None && url->host_kind != HostKind::Empty)
    return std::unexpected(ManifestUrlError::LocalHostNotAllowed);
  // The path is judged as written: a ".." the parser would resolve away is
  // still a path that tries to leave its folder.
  if (url->query || url->fragment || looks_like_unc(text) || !is_safe_local_path(url->raw_path) ||
      !is_safe_local_path(url->path)) {
    return std::unexpected(ManifestUrlError::LocalPathNotAllowed);
  }
  return std::move(*parsed);
}

Checked check_manifest_url(std::string_view text, bool allow_local) {
  if (allow_local && is_file_url(text)) {
    auto url = check_local_url(text);
    if (!url) return url;
    const auto name = percent_decode_strict(last_segment(url->path));
    if (!name || !foundation::is_valid_utf8(*name)) return std::unexpected(ManifestUrlError::LocalNotAManifest);
    const std::string lower = ascii_lowercase(*name);
    if (lower.size() <= 5 || !lower.ends_with(".json")) return std::unexpected(ManifestUrlError::LocalNotAManifest);
    return url;
  }
  return check_download_url(text, true);
}

Checked check_local_download_url(std::string_view text, const UrlParts& manifest_directory) {
  auto url = check_local_url(text);
  if (!url) return url;
  std::string directory = manifest_directory.path;
  while (!directory.empty() && directory.back() == '/') directory.pop_back();
  if (manifest_directory.scheme != "file" || directory.empty() || !url->path.starts_with(directory + "/")) {
    return std::unexpected(ManifestUrlError::LocalOutsideManifestDir);
  }
  return url;
}

std::optional<std::vector<std::string>> local_path_segments(const UrlParts& url) {
  if (!url.path.starts_with('/')) return std::nullopt;
  if (url.host_kind != HostKind::None && url.host_kind != HostKind::Empty &&
      !(url.host_kind == HostKind::Domain && url.host == "localhost")) {
    return std::nullopt;
  }
  std::vector<std::string> segments;
  std::string_view rest = std::string_view(url.path).substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    segments.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

std::string host_for_log(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return "(unparseable)";
  if (!url->has_host()) return "(none)";
  return url->host;
}

std::string display_location(std::string_view text, const std::optional<std::string>& home) {
  std::string path(text);
  if (const auto url = parse_url(text); url && url->scheme == "file") path = url->path;
  path = normalised_location(foundation::lossy_utf8_per_subpart(percent_decode_lenient(path)));
  if (auto relative = home_relative(path, home)) return *relative;
  if (auto hidden = other_user_hidden(path)) return *hidden;
  return path;
}

std::string redacted_location(std::string_view text) {
  std::optional<std::string> home;
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0') {
    home = foundation::lossy_utf8_per_subpart(value);
  }
  return quarn_redact::pii::redact_tokens(quarn_redact::url::redact_userinfo(display_location(text, home)), false);
}

}  // namespace quarn_releases::manifest_url
