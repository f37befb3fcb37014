// Which render pipeline a project uses, read from its settings assets and,
// when they name a pipeline asset by GUID, from that asset. Searching the
// Assets folder is bounded in time and its outcome remembered.
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <sys/stat.h>

#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/refresh_text.hpp"
#include "quarn_store/small_file.hpp"
#include "text.hpp"

namespace quarn_projects::project_refresh {

namespace {

constexpr std::string_view kHdrpScript = "0cf1dab834d4ec34195b920ea7bbf9ec";
constexpr std::string_view kUrpScript = "bf2edee5c58d82540a51f03df9d42094";
constexpr std::size_t kCacheLimit = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t leading_space(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_space(text[n])) ++n;
  return n;
}

bool is_flow_mapping(std::string_view value) {
  return value.size() > 1 && value.front() == '{' && value.back() == '}';
}

const std::string* first_pair(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

// A fileID that parses as a number equal to zero.
bool file_id_is_zero(const Pairs& pairs) {
  const std::string* id = first_pair(pairs, "fileID");
  if (id == nullptr) return false;
  std::string_view text = *id;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size()) return value == 0;
  double real = 0;
  auto [rend, rerror] = std::from_chars(text.data(), text.data() + text.size(), real);
  return rerror == std::errc() && rend == text.data() + text.size() && real == 0.0;
}

std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename Map, typename Value>
void insert_bounded(std::mutex& mutex, Map& map, const PipelineCaches::Key& key, Value value) {
  std::lock_guard lock(mutex);
  if (map.size() >= kCacheLimit) map.clear();
  map.insert_or_assign(key, std::move(value));
}

template <typename Map>
void erase_key(std::mutex& mutex, Map& map, const PipelineCaches::Key& key) {
  std::lock_guard lock(mutex);
  map.erase(key);
}

template <typename Map>
std::optional<typename Map::mapped_type> lookup(std::mutex& mutex, const Map& map, const PipelineCaches::Key& key) {
  std::lock_guard lock(mutex);
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

enum class Search : unsigned char { Found, NotFound, Inconclusive };

struct SearchResult {
  Search kind = Search::NotFound;
  std::string path;
};

SearchResult walk_assets(const std::filesystem::path& project, const std::string& guid, Instant deadline,
                         const NowFn& now) {
  std::vector<std::string> stack{(project / "Assets").string()};
  bool error = false;
  while (!stack.empty()) {
    if (now() >= deadline) break;
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      if (errno != ENOENT) error = true;
      continue;
    }
    while (true) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) error = true;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = folder + "/" + std::string(name);
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) {
          error = true;
          continue;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (type == DT_DIR) {
        stack.push_back(child);
        continue;
      }
      if (type == DT_LNK) continue;
      if (!name.ends_with(".asset.meta") || !foundation::is_valid_utf8(name)) continue;
      const MetaGuid meta = meta_file_guid(child);
      if (meta.kind == MetaGuid::Kind::Unreadable) {
        error = true;
      } else if (meta.kind == MetaGuid::Kind::Guid && meta.guid == guid) {
        ::closedir(dir);
        return {Search::Found, child.substr(0, child.size() - 5)};
      }
    }
    ::closedir(dir);
  }
  return {error ? Search::Inconclusive : Search::NotFound, {}};
}

SearchResult find_pipeline_asset(const std::string& project, const std::string& guid, PipelineCaches& caches,
                                 const NowFn& now, const PipelineLimits& limits) {
  const PipelineCaches::Key key{project, guid};
  if (auto path = lookup(caches.found_mutex, caches.found, key)) {
    const MetaGuid meta = meta_file_guid(*path + ".meta");
    if (meta.kind == MetaGuid::Kind::Guid && meta.guid == guid) return {Search::Found, *path};
  }
  if (auto at = lookup(caches.missing_mutex, caches.missing, key)) {
    const Instant t = now();
    if (t < *at || t - *at < limits.missing_for) return {Search::NotFound, {}};
  }
  if (auto at = lookup(caches.failed_mutex, caches.failed, key)) {
    const Instant t = now();
    if (t >= *at && t - *at < limits.failed_for) return {Search::Inconclusive, {}};
  }
  SearchResult result = walk_assets(project, guid, now() + limits.walk_limit, now);
  switch (result.kind) {
    case Search::Found:
      erase_key(caches.missing_mutex, caches.missing, key);
      erase_key(caches.failed_mutex, caches.failed, key);
      insert_bounded(caches.found_mutex, caches.found, key, result.path);
      break;
    case Search::NotFound:
      erase_key(caches.failed_mutex, caches.failed, key);
      insert_bounded(caches.missing_mutex, caches.missing, key, now());
      break;
    case Search::Inconclusive:
      insert_bounded(caches.failed_mutex, caches.failed, key, now());
      break;
  }
  return result;
}

std::optional<RenderPipelineReading> classify_asset(const std::string& path) {
  auto bytes = quarn_store::read_small_file(path);
  if (!bytes) return std::nullopt;
  const RenderPipelineReading unknown{"Unknown", true};
  auto lines = asset_lines(*bytes);
  if (!lines) return unknown;
  auto section = asset_section(*lines, "MonoBehaviour");
  if (!section) return unknown;
  auto script = asset_key_value(*section, 2, "m_Script");
  if (!script) return unknown;
  const std::string_view value = foundation::trim_ascii_space(*script);
  if (!is_flow_mapping(value)) return unknown;
  const Pairs pairs = quarn_projects::flow_map_pairs(value.substr(1, value.size() - 2));
  const std::string* guid = first_pair(pairs, "guid");
  if (guid != nullptr && *guid == kHdrpScript) return RenderPipelineReading{"HDRP", true};
  if (guid != nullptr && *guid == kUrpScript) return RenderPipelineReading{"URP", true};
  return RenderPipelineReading{"SRP", true};
}

std::optional<RenderPipelineReading> look_up(const std::string& project, const std::string& guid,
                                             PipelineCaches& caches, const NowFn& now, const PipelineLimits& limits) {
  const SearchResult found = find_pipeline_asset(project, guid, caches, now, limits);
  switch (found.kind) {
    case Search::Found: return classify_asset(found.path);
    case Search::NotFound: return RenderPipelineReading{"Unknown", false};
    case Search::Inconclusive: break;
  }
  return std::nullopt;
}

// The levels of "  m_QualitySettings:", or none when the list is unusable.
std::optional<std::vector<Lines>> quality_levels(const Lines& section) {
  std::size_t i = 0;
  for (; i < section.size(); ++i) {
    const std::string_view line = section[i];
    if (line.starts_with("  m_QualitySettings:") &&
        (line.size() == 20 || line[20] == ' ')) {
      break;
    }
  }
  if (i == section.size()) return std::nullopt;
  const std::string_view rest = foundation::trim_ascii_space(std::string_view(section[i]).substr(20));
  if (rest == "[]") return std::vector<Lines>{};
  if (!rest.empty()) return std::nullopt;
  if (i + 1 == section.size()) return std::nullopt;
  std::vector<Lines> levels;
  for (++i; i < section.size(); ++i) {
    const std::string& line = section[i];
    if (line.starts_with("  - ")) {
      levels.push_back({"    " + line.substr(4)});
    } else if (line.starts_with("   ")) {
      if (levels.empty()) return std::nullopt;
      levels.back().push_back(line);
    } else if (line.empty()) {
      if (!levels.empty()) levels.back().push_back(line);
    } else {
      break;
    }
  }
  if (levels.empty()) return std::nullopt;
  return levels;
}

}  // namespace

std::size_t PipelineCaches::KeyHash::operator()(const Key& key) const {
  const std::size_t a = std::hash<std::string>{}(key.first);
  return a ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

PipelineCaches& pipeline_caches() {
  static PipelineCaches caches;
  return caches;
}

std::optional<Lines> asset_lines(std::string_view bytes) {
  const std::string text = foundation::lossy_utf8_per_byte(bytes);
  std::string_view view = text;
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  std::vector<std::string_view> raw;
  while (!view.empty()) {
    const std::size_t end = view.find('\n');
    std::string_view line = view.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    raw.push_back(line);
    view = end == std::string_view::npos ? std::string_view{} : view.substr(end + 1);
  }
  std::size_t i = 0;
  while (i < raw.size() && (raw[i].starts_with("%") || foundation::trim_ascii_space(raw[i]).empty())) ++i;
  if (i < raw.size() && raw[i].starts_with("---")) ++i;
  Lines out;
  for (; i < raw.size(); ++i) {
    // A second document is not a settings asset this reader understands.
    if (raw[i].size() > 2 && raw[i].starts_with("---")) return std::nullopt;
    out.emplace_back(raw[i]);
  }
  return out;
}

std::optional<Lines> asset_section(const Lines& lines, std::string_view section) {
  const std::string header = std::string(section) + ":";
  std::size_t i = 0;
  while (i < lines.size() && trim_end(lines[i]) != header) ++i;
  if (i == lines.size()) return std::nullopt;
  Lines out;
  for (++i; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!line.empty() && line.front() != ' ') break;
    out.push_back(line);
  }
  return out;
}

std::optional<std::string> asset_key_value(const Lines& lines, std::size_t indentation, std::string_view key) {
  const std::string prefix = std::string(indentation, ' ') + std::string(key) + ":";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!line.starts_with(prefix)) continue;
    if (line.size() != prefix.size() && line[prefix.size()] != ' ' && line[prefix.size()] != '\t') continue;
    std::string value(foundation::trim_ascii_space(line.substr(prefix.size())));
    if (value.starts_with("{") && value.find('}') == std::string::npos) {
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        const std::string_view next = lines[j];
        if (leading_space(next) <= indentation) break;
        const std::string_view piece = foundation::trim_ascii_space(next);
        value += " ";
        value += piece;
        if (piece.find('}') != std::string_view::npos) break;
      }
    }
    return value;
  }
  return std::nullopt;
}

std::optional<Pairs> level_pipeline_ref(const Lines& level_lines) {
  auto value = asset_key_value(level_lines, 4, "customRenderPipeline");
  if (!value || value->empty() || *value == "null" || *value == "~") return std::nullopt;
  if (is_flow_mapping(*value)) return quarn_projects::flow_map_pairs(std::string_view(*value).substr(1, value->size() - 2));
  return Pairs{};
}

MetaGuid meta_file_guid(const std::filesystem::path& meta_path) {
  auto bytes = quarn_store::read_small_file(meta_path);
  if (!bytes) return {MetaGuid::Kind::Unreadable, {}};
  const std::string text = foundation::lossy_utf8_per_byte(*bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.size() <= 4 || !line.starts_with("guid:")) continue;
    std::string_view value = line.substr(5);
    value.remove_prefix(leading_space(value));
    std::size_t n = 0;
    while (n < value.size() && ((value[n] >= '0' && value[n] <= '9') || (value[n] >= 'a' && value[n] <= 'f'))) ++n;
    if (n == 0) return {MetaGuid::Kind::NoGuid, {}};
    return {MetaGuid::Kind::Guid, std::string(value.substr(0, n))};
  }
  return {MetaGuid::Kind::NoGuid, {}};
}

TextFile read_text_file(const std::filesystem::path& path) {
  auto bytes = quarn_store::read_small_file(path);
  if (!bytes) {
    const auto& e = bytes.error();
    const bool missing = e.kind == quarn_store::SmallFileError::Kind::Os && (e.os_error == ENOENT || e.os_error == ENOTDIR);
    return {missing ? TextRead::Missing : TextRead::Unreadable, {}};
  }
  return {TextRead::Text, foundation::lossy_utf8_per_byte(*bytes)};
}

std::optional<RenderPipelineReading> detect_render_pipeline(std::string_view project_path) {
  return detect_render_pipeline(project_path, pipeline_caches(), [] { return Clock::now(); });
}

std::optional<RenderPipelineReading> detect_render_pipeline(std::string_view project_path, PipelineCaches& caches,
                                                            const NowFn& now, const PipelineLimits& limits) {
  const std::string project(project_path);
  const std::filesystem::path folder(project);
  const TextFile quality = read_text_file(folder / "ProjectSettings/QualitySettings.asset");
  const TextFile graphics = read_text_file(folder / "ProjectSettings/GraphicsSettings.asset");
  if (quality.kind == TextRead::Unreadable || graphics.kind == TextRead::Unreadable) return std::nullopt;
  const RenderPipelineReading unknown{"Unknown", true};
  if (quality.kind == TextRead::Missing) return unknown;
  auto quality_lines = asset_lines(quality.text);
  if (!quality_lines) return unknown;
  auto section = asset_section(*quality_lines, "QualitySettings");
  if (!section) return unknown;

  auto levels = quality_levels(*section);
  bool graphics_default = false;
  if (levels) {
    for (const auto& level : *levels) {
      auto ref = level_pipeline_ref(level);
      if (!ref || file_id_is_zero(*ref)) {
        graphics_default = true;
        break;
      }
    }
  }
  if (!graphics_default) {
    auto index_text = asset_key_value(*section, 2, "m_CurrentQuality");
    if (!index_text || !levels) return unknown;
    auto index = parse_index(*index_text);
    if (!index || *index >= levels->size()) return unknown;
    auto ref = level_pipeline_ref((*levels)[*index]);
    if (!ref) return unknown;
    const std::string* guid = first_pair(*ref, "guid");
    if (guid == nullptr || guid->empty()) return unknown;
    return look_up(project, *guid, caches, now, limits);
  }

  if (graphics.kind == TextRead::Missing) return unknown;
  auto graphics_lines = asset_lines(graphics.text);
  if (!graphics_lines) return unknown;
  auto graphics_section = asset_section(*graphics_lines, "GraphicsSettings");
  if (!graphics_section) return unknown;
  auto value = asset_key_value(*graphics_section, 2, "m_CustomRenderPipeline");
  if (!value) return unknown;
  const std::string_view mapping = foundation::trim_ascii_space(*value);
  if (!is_flow_mapping(mapping)) return unknown;
  const Pairs pairs = quarn_projects::flow_map_pairs(mapping.substr(1, mapping.size() - 2));
  if (pairs.empty()) return unknown;
  if (file_id_is_zero(pairs)) return RenderPipelineReading{"BUILT_IN", true};
  const std::string* guid = first_pair(pairs, "guid");
  if (guid == nullptr || guid->empty()) return unknown;
  return look_up(project, *guid, caches, now, limits);
}

}  // namespace quarn_projects::project_refresh
