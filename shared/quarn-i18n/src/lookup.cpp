#include <atomic>
#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "foundation/utf8.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

#include "quarn_i18n/i18n.hpp"
#include "quarn_proc/files.hpp"

namespace quarn_i18n {
namespace detail {
extern const std::pair<std::string_view, std::string_view> kEmbeddedBundles[];
extern const std::size_t kEmbeddedBundleCount;
}  // namespace detail

namespace {

constexpr std::string_view kCodes[kLocaleCount] = {"de", "en", "es", "fr", "ja_jp", "ko_kr", "pt_br", "ru", "zh_cn", "zh_tw"};
constexpr std::string_view kTags[kLocaleCount] = {"de-DE", "en-US", "es-ES", "fr-FR", "ja-JP",
                                                  "ko-KR", "pt-BR", "ru-RU", "zh-CN", "zh-TW"};

std::atomic<std::size_t> current_index{kEnglish};

struct Cache {
  std::shared_mutex lock;
  std::map<std::string, std::shared_ptr<const Bundle>, std::less<>> bundles;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto bytes = quarn_proc::open_regular_file(path);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // A strict text read: invalid UTF-8 moves on to the next candidate.
  if (!foundation::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::string_view embedded_document(std::string_view namespace_name) {
  for (std::size_t i = 0; i < detail::kEmbeddedBundleCount; ++i)
    if (detail::kEmbeddedBundles[i].first == namespace_name) return detail::kEmbeddedBundles[i].second;
  return "{}";
}

Bundle build_bundle(std::string_view code, std::string_view namespace_name) {
  std::vector<std::filesystem::path> candidates;
  auto add = [&](const std::filesystem::path& folder) {
    for (const auto& known : candidates)
      if (known.lexically_normal() == folder.lexically_normal()) return;
    candidates.push_back(folder);
  };
  if (const auto root = resource_root()) add(*root / "i18n");
  if (const auto exe_dir = executable_dir()) add(*exe_dir / "assets" / "i18n");
  const std::string file_name = std::string(namespace_name) + ".json";
  for (const auto& folder : candidates) {
    const auto text = read_text(folder / std::string(code) / file_name);
    if (!text) continue;
    Bundle bundle = parse_bundle(*text);
    if (!bundle.texts.empty()) return bundle;
  }
  if (code == "en") {
    const auto& names = embedded_namespaces();
    if (std::find(names.begin(), names.end(), namespace_name) != names.end())
      return parse_bundle(embedded_document(namespace_name));
  }
  return {};
}

}  // namespace

const std::vector<std::string_view>& embedded_namespaces() {
  static const std::vector<std::string_view> names = {
      "assistant-desktop", "assistant",     "background-tasks", "common",        "developer-data-framework",
      "download",          "get-set-up",    "install",          "learn",         "new-project",
      "notifications",     "onboarding-survey", "organization", "preferences",   "profile",
      "project",           "resources",     "source-control",   "templates",     "tray",
      "vorna-app",         "vorna-version-control", "updater",  "welcome"};
  return names;
}

std::size_t current_locale_index() { return std::min(current_index.load(std::memory_order_relaxed), kLocaleCount - 1); }
void set_current_locale_index(std::size_t index) { current_index.store(index, std::memory_order_relaxed); }
std::string_view locale_code(std::size_t index) { return kCodes[std::min(index, kLocaleCount - 1)]; }
std::string_view locale_tag(std::size_t index) { return kTags[std::min(index, kLocaleCount - 1)]; }

Bundle parse_bundle(std::string_view text) {
  Bundle bundle;
  // The program's one JSON reading: a repeated key keeps its last text, and
  // text it refuses (a byte-order mark, nesting past its limit) is not JSON.
  const auto document = quarn_store::parse_json(text);
  if (!document || !document->is_object()) return bundle;
  for (const auto& [key, value] : document->items())
    if (value.is_string()) bundle.texts[key] = value.get<std::string>();
  return bundle;
}

std::shared_ptr<const Bundle> load_bundle(std::string_view code, std::string_view namespace_name) {
  const std::string key = std::string(code) + "/" + std::string(namespace_name);
  auto& shared = cache();
  {
    std::shared_lock read(shared.lock);
    if (const auto it = shared.bundles.find(key); it != shared.bundles.end()) return it->second;
  }
  // Built without the lock: two threads may build the same bundle, the first insert wins.
  auto built = std::make_shared<const Bundle>(build_bundle(code, namespace_name));
  std::unique_lock write(shared.lock);
  return shared.bundles.emplace(key, std::move(built)).first->second;
}

std::string translate(std::string_view key) {
  const std::string_view code = locale_code(current_locale_index());
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::string(key);
  const std::string_view namespace_name = key.substr(0, colon);
  const std::string inner(key.substr(colon + 1));
  const auto bundle = load_bundle(code, namespace_name);
  if (const auto it = bundle->texts.find(inner); it != bundle->texts.end()) return it->second;
  if (code == "en") return std::string(key);
  const auto english = load_bundle("en", namespace_name);
  if (const auto it = english->texts.find(inner); it != english->texts.end()) return it->second;
  return std::string(key);
}

std::optional<std::filesystem::path> executable_dir() {
  const auto exe = quarn_proc::current_exe();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<std::filesystem::path> app_bundle_contents_dir(const std::filesystem::path& folder) {
  if (folder.filename() != "MacOS") return std::nullopt;
  const auto contents = folder.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  return contents;
}

std::optional<std::filesystem::path> resource_root() {
  const auto exe_dir = executable_dir();
  if (!exe_dir) return std::nullopt;
  std::vector<std::filesystem::path> candidates;
  if (const auto contents = app_bundle_contents_dir(*exe_dir)) candidates.push_back(*contents / "Resources" / "assets");
  candidates.push_back(*exe_dir / "assets");
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return candidates.back();
}

}  // namespace quarn_i18n
