#include "quarn_installs/download_source.hpp"

#include "log_targets.hpp"
#include "log_url.hpp"
#include "paths.hpp"
#include "foundation/ascii.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "quarn_auth/account.hpp"
#include "quarn_auth/session.hpp"
#include "foundation/log.hpp"
#include "quarn_cloud_config/feature_flags.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "quarn_releases_core/download_urls.hpp"
#include "quarn_store/case.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/timestamp.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

constexpr foundation::log::Target kLogTarget = log_targets::kDownloadSource;

// The domains of the organisation that publishes the editor, in lower case;
// an account whose e-mail belongs to one of them (or to a sub-domain at any
// depth) is an internal user's.
constexpr std::array<std::string_view, 18> kInternalDomains = {
    "vorna3d.com", "vorna3d.net", "vorna3d.org", "vorna3d.io",  "vorna3d.dev", "vorna3d.cn",
    "vorna3d.jp",  "vorna3d.de",  "vorna3d.fr",  "vorna3d.kr", "vorna3d.co.uk", "vorna.com",
    "vorna.io",    "vorna.dev",   "vornatech.com", "vorna-tech.com", "vornagames.com", "vornacloud.com"};

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::filesystem::path(buffer);
}

// The flag can only switch the internal features off.
bool internal_flag_allows() { return quarn_cloud_config::feature_flag("internal-download-features") != quarn_store::Json(false); }

std::optional<std::string> non_empty_text(const quarn_store::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::filesystem::path downloads_dir() {
  const auto config = quarn_store::app_config_dir();
  if (!config) return "downloads";
  if (const auto document = quarn_store::read_document_value(*config, "secondaryDownloadLocation");
      document && document->is_object()) {
    if (auto path = non_empty_text(quarn_store::find_member(*document, "path")); path && !path->empty()) return *path;
  }
  return *config / "downloads";
}

bool internal_download_features() {
  if (!quarn_auth::session::is_signed_in()) return false;
  return is_internal_user() && internal_flag_allows();
}

bool is_internal_email(std::string_view address) {
  const std::string lowered = quarn_store::lowercase_full(address);
  const auto at = lowered.find('@');
  if (at == std::string::npos) return false;
  if (lowered.find('@', at + 1) != std::string::npos) return false;
  if (at == 0 || at + 1 == lowered.size()) return false;
  const std::string_view domain = std::string_view(lowered).substr(at + 1);
  return std::any_of(kInternalDomains.begin(), kInternalDomains.end(), [&](std::string_view internal) {
    return domain == internal || (domain.size() > internal.size() && domain.ends_with(internal) &&
                                  domain[domain.size() - internal.size() - 1] == '.');
  });
}

bool is_internal_user() {
  const auto account = quarn_auth::active_account();
  return account && is_internal_email(account->email);
}

std::optional<std::string> custom_download_location() {
  const auto config = quarn_store::app_config_dir();
  if (!config) return std::nullopt;
  // Asked even when the Settings file decides, so that a start-up that never
  // installed the provider is caught at once.
  const auto services = install_seam::services_config();
  // A Settings value decides alone, and an empty one means none.
  if (const auto field = quarn_store::read_settings_file_field(*config, "customDownloadLocation");
      field && field->is_string()) {
    auto user = field->get<std::string>();
    if (user.empty()) return std::nullopt;
    return user;
  }
  if (services.custom_download_location && !services.custom_download_location->empty()) {
    return services.custom_download_location;
  }
  return std::nullopt;
}

std::optional<std::string> internal_custom_download_location() {
  if (!is_internal_user()) return std::nullopt;
  return custom_download_location();
}

DownloadArtifact module_download_artifact(const quarn_releases_core::model::Module& module) {
  DownloadArtifact artifact;
  auto [chosen, catalog] = download_source::resolve_source(module.url, download_source::DownloadKind::Module);
  if (chosen != catalog) artifact.fallback_url = std::move(catalog);
  artifact.url = std::move(chosen);
  if (module.integrity && !blank(*module.integrity))
    artifact.integrity = module.integrity;
  if (module.downloadSize) artifact.size_bytes = quarn_releases_core::digital_value_bytes(*module.downloadSize);
  artifact.module_id = module.id;
  return artifact;
}

}  // namespace quarn_installs

namespace quarn_installs::downloads_partials {

bool inside_root(const std::filesystem::path& root, const std::filesystem::path& path) {
  const auto resolved_root = real_path(root);
  if (!resolved_root) return false;
  const auto parent = path.parent_path();
  if (parent.empty() || path == path.root_path()) return false;
  const auto resolved_parent = real_path(parent);
  if (!resolved_parent) return false;
  auto r = resolved_root->begin();
  auto p = resolved_parent->begin();
  for (; r != resolved_root->end(); ++r, ++p) {
    if (r->empty() && std::next(r) == resolved_root->end()) break;  // a trailing separator
    if (p == resolved_parent->end() || *r != *p) return false;
  }
  return true;
}

std::vector<std::filesystem::path> download_roots() {
  std::vector<std::filesystem::path> roots{downloads_dir()};
  if (const auto config = quarn_store::app_config_dir()) {
    for (auto extra : {*config / "downloads", *config / "Templates"}) {
      const bool known = std::any_of(roots.begin(), roots.end(), [&](const auto& root) { return same_path(root, extra); });
      if (!known) roots.push_back(std::move(extra));
    }
  }
  return roots;
}

bool inside_download_roots(const std::filesystem::path& path) {
  const auto roots = download_roots();
  return std::any_of(roots.begin(), roots.end(), [&](const auto& root) { return inside_root(root, path); });
}

}  // namespace quarn_installs::downloads_partials

namespace quarn_installs::download_source {

std::pair<std::string, std::string> resolve_source(std::string_view url, DownloadKind kind) {
  if (quarn_releases::manifest_url::is_file_url(url)) return {std::string(url), std::string(url)};
  const auto custom = custom_download_location();
  const bool available = is_internal_user() && internal_flag_allows();
  const std::string kind_text = kind == DownloadKind::Editor ? "editor" : "module";
  std::string catalog = quarn_releases_core::upgrade_to_https(url);
  if (catalog != url)
    install_seam::log("info", "[download-source] catalog-http-upgraded host=" + quarn_releases::manifest_url::host_for_log(catalog));
  if (!available) {
    if (custom)
      foundation::log::info(kLogTarget, "download source: custom download location ignored - internal download features "
                                        "unavailable on " + kind_text + "; using the original source");
    return {catalog, catalog};
  }
  if (!custom) return {catalog, catalog};

  std::string chosen = catalog;
  const auto custom_lower = foundation::ascii_lowercase(*custom);
  if (custom_lower.starts_with("http://") || custom_lower.starts_with("https://")) {
    const auto scheme_end = catalog.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0 || !foundation::is_ascii_alpha(catalog[0])) {
      foundation::log::info(kLogTarget, "download source: could not parse original source as URL: " + url_for_log(catalog) +
                                            "; falling back to the original source");
    } else {
      std::string_view rest = std::string_view(catalog).substr(scheme_end + 3);
      rest = rest.substr(0, rest.find('#'));
      rest = rest.substr(0, rest.find('?'));
      const auto slash = rest.find('/');
      std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      chosen = *custom + (custom->ends_with('/') ? "" : "/") + std::string(path);
    }
  } else {
    foundation::log::info(kLogTarget, "download source: unsupported custom download location for " + url_for_log(catalog) +
                                          "; falling back to the original source");
  }
  foundation::log::info(kLogTarget, "download source: custom download location configured for " + kind_text +
                                        "; priority: [" + url_for_log(chosen) + ", " + url_for_log(catalog) + "]");
  return {chosen, catalog};
}

}  // namespace quarn_installs::download_source
