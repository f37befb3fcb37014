#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// User-visible text by key ("common:CANCEL"), in the current language, falling
// back to English and then to the key itself; never an error.
namespace quarn_i18n {

inline constexpr std::size_t kLocaleCount = 10;
inline constexpr std::size_t kEnglish = 1;

// The texts of one namespace in one locale; immutable once built.
struct Bundle {
  std::unordered_map<std::string, std::string> texts;
};

using Args = std::vector<std::pair<std::string_view, std::string_view>>;

[[nodiscard]] std::string translate(std::string_view key);
[[nodiscard]] std::string translate_with_args(std::string_view key, const Args& args);
[[nodiscard]] std::string translate_plural(std::string_view key, std::uint64_t count, const Args& args);
[[nodiscard]] std::string_view plural_suffix(std::uint64_t count);

[[nodiscard]] std::shared_ptr<const Bundle> load_bundle(std::string_view code, std::string_view namespace_name);
[[nodiscard]] Bundle parse_bundle(std::string_view text);

[[nodiscard]] std::optional<std::filesystem::path> resource_root();
[[nodiscard]] std::optional<std::filesystem::path> executable_dir();
[[nodiscard]] std::optional<std::filesystem::path> app_bundle_contents_dir(const std::filesystem::path& folder);

[[nodiscard]] std::size_t current_locale_index();
void set_current_locale_index(std::size_t index);
[[nodiscard]] std::string_view locale_code(std::size_t index);
[[nodiscard]] std::string_view locale_tag(std::size_t index);

// The embedded English namespaces.
const std::vector<std::string_view>& embedded_namespaces();

}  // namespace quarn_i18n
