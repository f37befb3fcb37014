#include "quarn_releases_core/manifest.hpp"

#include "quarn_store/json_library.hpp"

#include "foundation/ascii.hpp"
#include "tessivo/json_text.hpp"

namespace quarn_releases_core {
namespace {

using foundation::is_ascii_alnum;

std::string string_or_empty(const JsonValue& object, std::string_view key) {
  return std::string(string_member(object, key).value_or(""));
}

std::optional<std::string> non_empty(const JsonValue& object, std::string_view key) {
  const auto text = string_member(object, key);
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

bool boolean_or_false(const JsonValue& object, std::string_view key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

std::string resolve_module_url(std::string_view url, std::string_view module_base) {
  if (url.empty()) return {};
  if (url.starts_with("https://")) return std::string(url);
  if (url.starts_with("http://")) return upgrade_to_https(url);
  return std::string(module_base) + "/" + std::string(url);
}

}  // namespace

ManifestResponse classify_manifest_response(std::variant<TransportFailure, HttpAnswer> result) {
  if (auto* failure = std::get_if<TransportFailure>(&result)) return ManifestTransient{std::move(failure->text)};
  const HttpAnswer& answer = std::get<HttpAnswer>(result);
  if (answer.status == 408 || answer.status == 429 || answer.status >= 500) return ManifestTransient{answer.status};
  if (answer.status < 200 || answer.status > 299) return ManifestUnusable{};
  auto parsed = tessivo::detail::parse_json_text(answer.body);
  if (!parsed || !parsed->is_object()) return ManifestUnusable{};
  return ManifestParsed{std::move(*parsed)};
}

bool is_revision_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

bool is_safe_file_name(std::string_view text) {
  if (text.empty() || text.front() == '.') return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

std::optional<std::string_view> string_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_ref<const std::string&>());
}

std::optional<model::DigitalValue> manifest_size(const JsonValue& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end()) return std::nullopt;
  model::DigitalValue size{0, "BYTE"};
  if (member->is_object()) {
    const auto value = member->find("value");
    if (value != member->end() && value->is_number()) size.value = value->get<double>();
  }
  return size;
}

model::Module module_from_manifest(const JsonValue& object, std::string_view module_base) {
  model::Module module;
  module.id = string_or_empty(object, "id");
  module.url = resolve_module_url(string_member(object, "url").value_or(""), module_base);
  if (const auto checksum = string_member(object, "checksum")) {
    if (!checksum->empty()) module.integrity = std::string(*checksum);
  } else {
    module.integrity = non_empty(object, "integrity");
  }
  module.name = string_or_empty(object, "name");
  module.description = string_or_empty(object, "description");
  module.category = string_or_empty(object, "category");
  module.required = boolean_or_false(object, "required");
  module.hidden = boolean_or_false(object, "hidden");
  module.preSelected = boolean_or_false(object, "preSelected");
  module.downloadSize = manifest_size(object, "downloadSize");
  module.installedSize = manifest_size(object, "installedSize");
  if (const auto sub = object.find("subModules"); sub != object.end() && sub->is_array()) {
    for (const auto& element : *sub) {
      if (element.is_object()) module.subModules.push_back(module_from_manifest(element, module_base));
    }
  }
  if (const auto eula = object.find("eula"); eula != object.end() && eula->is_array()) {
    for (const auto& element : *eula) {
      if (!element.is_object()) continue;
      module.eula.push_back(model::Eula{string_or_empty(element, "url"), string_or_empty(element, "label"),
                                        string_or_empty(element, "message")});
      break;
    }
  }
  module.destination = non_empty(object, "destination");
  if (const auto rename = object.find("extractedPathRename"); rename != object.end() && rename->is_object()) {
    module.extractedPathRename = model::ExtractedPathRename{string_or_empty(*rename, "from"), string_or_empty(*rename, "to")};
  }
  if (const auto cmd = string_member(object, "cmd")) module.cmd = std::string(*cmd);
  return module;
}

tessivo::ReleaseEntry release_from_manifest(const ManifestEntry& entry, std::string_view release_base,
                                            std::string_view module_base, std::string_view platform) {
  const JsonValue& manifest = entry.platform_document;
  model::Release release;
  release.version = string_or_empty(entry.release_document, "version");
  model::Download download;
  download.url = std::string(release_base) + "/" + string_or_empty(manifest, "url");
  download.integrity = non_empty(manifest, "integrity");
  download.platform = std::string(platform);
  download.architecture = entry.architecture;
  if (manifest.is_object()) {
    download.downloadSize = manifest_size(manifest, "downloadSize");
    download.installedSize = manifest_size(manifest, "installedSize");
    if (const auto modules = manifest.find("modules"); modules != manifest.end() && modules->is_array()) {
      for (const auto& element : *modules) {
        if (element.is_object()) download.modules.push_back(module_from_manifest(element, module_base));
      }
    }
  }
  release.stream = release.version.find('a') != std::string::npos   ? "ALPHA"
                   : release.version.find('b') != std::string::npos ? "BETA"
                                                                    : "TECH";
  release.downloads.push_back(std::move(download));
  return tessivo::ReleaseEntry{entry.architecture, std::move(release), false};
}

tessivo::ReleaseEntry release_from_revision_manifest(const ManifestEntry& entry, std::string_view base,
                                                     std::string_view platform) {
  const std::string release_base = std::string(base) + "/" + entry.revision;
  const std::string module_base = std::string(kEditorDownloadBase) + "/" + entry.revision;
  return release_from_manifest(entry, release_base, module_base, platform);
}

bool is_plain_version_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

std::vector<model::Module> download_modules(const model::Release& release, std::string_view platform,
                                            std::string_view architecture, bool strict) {
  const model::Download* taken = nullptr;
  for (const auto& download : release.downloads) {
    if (download.platform == platform && download.architecture == architecture) {
      taken = &download;
      break;
    }
  }
  if (taken == nullptr && !release.downloads.empty()) taken = &release.downloads.front();
  if (taken == nullptr) return {};
  if (strict && (taken->platform != platform || !foundation::ascii_iequals(taken->architecture, architecture))) return {};
  return taken->modules;
}

}  // namespace quarn_releases_core
