// What a folder tells about the editor in it: its product name, the folder
// and the build's revision.

#include <sys/stat.h>

#include "file_bytes.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editors/retired_root.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::Json;
namespace fs = std::filesystem;

constexpr off_t kBuildInfoLimit = 65536;

std::optional<Json> read_object(const fs::path& path) {
  std::string content;
  if (detail::read_file_bytes(path, content)) return std::nullopt;
  auto parsed = quarn_store::parse_json(content);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> non_empty(const std::optional<Json>& object, std::string_view key) {
  if (!object) return std::nullopt;
  const Json* value = quarn_store::find_member(*object, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// "ProductName: <name>" in Editor/buildInfo beside the executable.
std::optional<std::string> build_info_product(const fs::path& location) {
  if (!location.has_relative_path()) return std::nullopt;
  const fs::path file = location.parent_path() / "Editor" / "buildInfo";
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || info.st_size > kBuildInfoLimit) return std::nullopt;
  std::string content;
  if (detail::read_file_bytes(file, content)) return std::nullopt;
  std::size_t at = 0;
  while (at < content.size()) {
    std::size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view rest = line.substr(colon + 1);
    const std::string_view value = rest.substr(0, rest.find(':'));
    if (value.empty()) continue;
    if (foundation::trim_unicode_space(line.substr(0, colon)) != "ProductName") continue;
    return std::string(foundation::trim_unicode_space(value));
  }
  return std::nullopt;
}

}  // namespace

Json located_editor_facts(const fs::path& folder, const fs::path& location, std::string_view version) {
  const auto metadata = read_object(folder / "metadata.quarn.json");
  std::string product = non_empty(metadata, "productName")
                            .or_else([&] { return build_info_product(location); })
                            .value_or(default_product_name(version));
  Json facts = Json::object();
  facts["productName"] = std::move(product);
  facts["folderPath"] = foundation::lossy_utf8_per_byte(folder.native());
  if (auto revision = non_empty(metadata, "revisionHash")) facts["revisionHash"] = std::move(*revision);
  return facts;
}

}  // namespace quarn_editors
