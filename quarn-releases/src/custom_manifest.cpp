#include "quarn_releases/custom_manifest.hpp"

#include <functional>

#include "foundation/ascii.hpp"
#include "foundation/log.hpp"
#include "quarn_releases/local_manifest.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "quarn_releases_core/manifest.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases {
namespace {

namespace core = quarn_releases_core;
using core::JsonValue;
using core::model::Module;

constexpr std::string_view kLogTarget = "quarn_releases::cdn";
constexpr std::string_view kPlatform = "LINUX";

void log_line(const std::string& line) { foundation::log::warn(kLogTarget, line); }

std::optional<JsonValue> read_document(std::string_view url) {
  if (manifest_url::is_file_url(url)) return local_manifest::read_local_manifest(url);
  auto answer = fetch_json(std::string(url));
  if (auto* parsed = std::get_if<core::ManifestParsed>(&answer)) return JsonValue(std::move(*parsed->object));
  return std::nullopt;
}

bool is_revision(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), foundation::is_ascii_alnum);
}

// A local manifest may name an archive by an absolute http(s) URL; that text
// is then kept as it stands and checked as a download URL of its own.
bool is_absolute_web_url(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && foundation::is_ascii_space(text[at])) ++at;
  const std::string_view rest = text.substr(at);
  return foundation::ascii_istarts_with(rest, "https://") || foundation::ascii_istarts_with(rest, "http://");
}

// The URL the policy lets the record keep, or nothing.
std::optional<std::string> checked_url(CustomBuildPolicy policy, local_manifest::DownloadKind kind,
                                       std::string_view url, const UrlParts& directory) {
  switch (policy) {
    case CustomBuildPolicy::Refused: return std::nullopt;
    case CustomBuildPolicy::Local: return local_manifest::check_local_build_url(kind, url, directory);
    case CustomBuildPolicy::Remote: {
      const bool editor = kind == local_manifest::DownloadKind::EditorDownload;
      auto checked = manifest_url::check_download_url(url, editor);
      if (!checked) {
        log_line("cdn: refusing custom " + std::string(local_manifest::kind_label(kind)) + " URL (" +
                 std::string(manifest_url::reason_token(checked.error())) + "), host: " + manifest_url::host_for_log(url));
        return std::nullopt;
      }
      return checked->serialize();
    }
  }
  return std::nullopt;
}

// Checks each module, then its sub-modules, depth first; false at the first
// refusal, after its warning.
bool check_modules(std::vector<Module>& modules, CustomBuildPolicy policy, const UrlParts& directory) {
  for (Module& module : modules) {
    if (!module.url.empty()) {
      auto url = checked_url(policy, local_manifest::DownloadKind::Module, module.url, directory);
      if (!url) {
        log_line("cdn: warning: refusing the custom build, module " + module.id + " failed its URL check");
        return false;
      }
      module.url = std::move(*url);
    }
    if (!check_modules(module.subModules, policy, directory)) return false;
  }
  return true;
}

std::optional<ManifestRelease> build_for_architecture(const JsonValue& document, const std::string& architecture,
                                                      const std::string& directory_text, const UrlParts& directory,
                                                      const std::string& revision, CustomBuildPolicy policy) {
  const JsonValue& manifests = document["manifests"];
  const JsonValue* entry = nullptr;
  for (const JsonValue& candidate : manifests) {
    if (core::string_member(candidate, "platform") == kPlatform &&
        core::string_member(candidate, "architecture") == std::string_view(architecture)) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return std::nullopt;
  const auto file_name = core::string_member(*entry, "fileName");
  if (!file_name || !core::is_safe_file_name(*file_name)) return std::nullopt;
  auto platform = read_document(directory_text + "/" + std::string(*file_name));
  if (!platform) return std::nullopt;
  const auto url = core::string_member(*platform, "url");
  if (!url || url->empty()) return std::nullopt;
  if (const auto declared = platform->find("architecture");
      declared != platform->end() && declared->is_string() && declared->get_ref<const std::string&>() != architecture) {
    return std::nullopt;
  }
  std::optional<std::string> absolute;
  if (directory.scheme == "file" && is_absolute_web_url(*url)) absolute = std::string(*url);

  const core::ManifestEntry record{architecture, document, *platform, revision};
  core::model::Release release =
      core::release_from_manifest(record, directory_text, directory_text, kPlatform).release;
  release.stream = std::string(stream_of_version(release.version));
  if (release.downloads.empty()) return std::nullopt;
  core::model::Download& download = release.downloads.front();
  if (absolute) download.url = *absolute;
  auto editor_url = checked_url(policy, local_manifest::DownloadKind::EditorDownload, download.url, directory);
  if (!editor_url) return std::nullopt;
  download.url = std::move(*editor_url);
  if (!check_modules(download.modules, policy, directory)) return std::nullopt;
  return ManifestRelease{architecture, std::move(release)};
}

CustomBuildPolicy policy_for(std::string_view url) {
  if (!manifest_url::is_file_url(url)) return CustomBuildPolicy::Remote;
  const auto directory = local_manifest::manifest_directory_text(url);
  if (!directory || !parse_url(*directory)) return CustomBuildPolicy::Refused;
  return CustomBuildPolicy::Local;
}

// The manifest URL as its check normalised it, or nothing after the refusal line.
std::optional<std::string> checked_manifest_url(std::string_view url, bool allow_local) {
  auto checked = manifest_url::check_manifest_url(url, allow_local);
  if (!checked) {
    log_line("cdn: refusing custom manifest URL (" + std::string(manifest_url::reason_token(checked.error())) + "), " +
             describe_manifest_url(url));
    return std::nullopt;
  }
  return checked->serialize();
}

}  // namespace

std::string_view stream_of_version(std::string_view version) {
  std::size_t at = 0;
  for (int number = 0; number < 3; ++number) {
    if (number > 0) {
      if (at >= version.size() || version[at] != '.') return "TECH";
      ++at;
    }
    const std::size_t start = at;
    while (at < version.size() && foundation::is_ascii_digit(version[at])) ++at;
    if (at == start) return "TECH";
  }
  if (at >= version.size()) return "TECH";
  const char letter = foundation::ascii_lower(version[at]);
  if (letter == 'a') return "ALPHA";
  if (letter == 'b') return "BETA";
  return "TECH";
}

bool changeset_matches(std::string_view changeset, std::string_view revision) {
  if (foundation::ascii_iequals(changeset, revision)) return true;
  return changeset.size() >= 12 && foundation::ascii_istarts_with(revision, changeset);
}

std::string describe_manifest_url(std::string_view url) {
  if (manifest_url::is_file_url(url)) return "location: " + manifest_url::redacted_location(url);
  return "host: " + manifest_url::host_for_log(url);
}

std::optional<CustomRelease> read_custom_manifest(std::string_view manifest_url,
                                                  const std::vector<std::string>& architectures,
                                                  std::string_view version, const std::optional<std::string>& changeset,
                                                  CustomBuildPolicy policy) {
  const auto directory_text = local_manifest::manifest_directory_text(manifest_url);
  if (!directory_text) return std::nullopt;
  const auto directory = parse_url(*directory_text);
  auto document = read_document(manifest_url);
  if (!document) return std::nullopt;
  const auto manifests = document->find("manifests");
  if (manifests == document->end() || !manifests->is_array()) return std::nullopt;
  if (core::string_member(*document, "version") != version) {
    log_line("cdn: custom release.json is not " + std::string(version));
    return std::nullopt;
  }
  const auto revision = core::string_member(*document, "revision");
  if (!revision || !is_revision(*revision)) {
    log_line("cdn: custom release.json has no usable revision");
    return std::nullopt;
  }
  if (changeset && !changeset_matches(*changeset, *revision)) {
    log_line("cdn: link changeset " + *changeset + " does not match manifest revision " + std::string(*revision));
    return std::nullopt;
  }
  // A directory that does not parse can only be a refused policy's; the
  // builds below then fail at their first URL check.
  const UrlParts no_directory;
  for (const std::string& architecture : architectures) {
    if (auto built = build_for_architecture(*document, architecture, *directory_text,
                                            directory ? *directory : no_directory, std::string(*revision), policy)) {
      return CustomRelease{std::move(*built), std::string(*revision)};
    }
  }
  log_line("cdn: no usable build in custom release.json");
  return std::nullopt;
}

std::optional<CustomRelease> custom_release(std::string_view version, const std::optional<std::string>& changeset,
                                            std::string_view manifest_url, bool allow_local) {
  const auto url = checked_manifest_url(manifest_url, allow_local);
  if (!url) return std::nullopt;
  return read_custom_manifest(*url, {"X86_64"}, version, changeset, policy_for(*url));
}

std::optional<Release> custom_release_for_download(std::string_view manifest_url, std::string_view version,
                                                   const std::optional<std::string>& changeset,
                                                   std::string_view architecture, bool allow_local) {
  const auto url = checked_manifest_url(manifest_url, allow_local);
  if (!url) return std::nullopt;
  const CustomBuildPolicy policy = policy_for(*url);
  auto built = read_custom_manifest(*url, {foundation::ascii_uppercase(architecture)}, version, changeset, policy);
  if (!built) return std::nullopt;
  return std::move(built->release.release);
}

}  // namespace quarn_releases
