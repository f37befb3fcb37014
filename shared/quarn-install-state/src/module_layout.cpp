#include "quarn_install_state/module_layout.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"

namespace quarn_install_state {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlaceholder = "{VORNA_PATH}";

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

bool has_parent_traversal(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

bool same(const fs::path& a, const fs::path& b) { return a.native() == b.native() || components(a) == components(b); }

std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

bool in_editor_folder(const std::optional<std::string>& text) {
  if (!text || !text->starts_with(kPlaceholder)) return false;
  const std::string_view rest = std::string_view(*text).substr(kPlaceholder.size());
  return rest.starts_with('/') || rest.starts_with('\\');
}

std::vector<const ModuleLayout*> related_modules(const ModuleLayout& module, const std::vector<ModuleLayout>& all) {
  std::vector<const ModuleLayout*> related;
  for (const ModuleLayout& other : all) {
    if (other.sync == module.id || other.parent == module.id) related.push_back(&other);
  }
  return related;
}

std::string lowered_name(const fs::path& entry) {
  return foundation::ascii_lowercase(foundation::lossy_utf8_per_byte(entry.filename().native()));
}

}  // namespace

std::string ListDirError::text() const { return "could not list " + folder_name + ": " + error.message(); }

std::optional<std::string_view> platform_support_folder(std::string_view id) {
  static constexpr std::pair<std::string_view, std::string_view> kFolders[] = {
      {"ios", "iOSSupport"},     {"android", "AndroidPlayer"}, {"appletv", "AppleTVSupport"},
      {"visionos", "VisionOSPlayer"}, {"webgl", "WebGLSupport"}, {"universal-windows-platform", "MetroSupport"},
      {"lumin", "LuminSupport"},
  };
  for (const auto& [module, folder] : kFolders) {
    if (module == id) return folder;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_os_backend_id(std::string_view id) {
  const std::size_t dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view os = id.substr(0, dash);
  const std::string_view backend = id.substr(dash + 1);
  if (os != "mac" && os != "linux" && os != "windows") return std::nullopt;
  if (backend != "mono" && backend != "trelix" && backend != "server") return std::nullopt;
  return std::pair{std::string(os), std::string(backend)};
}

std::vector<fs::path> playback_engines_dirs(const fs::path& root) { return {root / "Editor" / "Data" / "PlaybackEngines"}; }

std::expected<std::vector<fs::path>, ListDirError> list_dir_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  DIR* stream = ::opendir(folder.c_str());
  const auto failure = [&](int error) {
    return ListDirError{foundation::lossy_utf8_per_byte(folder.filename().native()),
                        std::error_code(error, std::generic_category())};
  };
  if (stream == nullptr) {
    if (errno == ENOENT) return entries;
    return std::unexpected(failure(errno));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(stream);
      if (error != 0) return std::unexpected(failure(error));
      return entries;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(folder / name);
  }
}

std::expected<std::vector<fs::path>, ListDirError> find_named_children(
    const std::vector<fs::path>& folders, const std::function<bool(std::string_view)>& accepts) {
  std::vector<fs::path> found;
  for (const fs::path& folder : folders) {
    auto entries = list_dir_entries(folder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const fs::path& entry : *entries) {
      if (accepts(lowered_name(entry))) found.push_back(entry);
    }
  }
  return found;
}

std::optional<std::string> module_destination_text(std::string_view id, const std::optional<std::string>& destination) {
  if (!destination || destination->empty()) return std::nullopt;
  if (id.starts_with("language-")) {
    if (id.size() == 9) return std::nullopt;
    return std::string(without_trailing_separators(*destination)) + "/" + std::string(id.substr(9)) + ".po";
  }
  if (id == "documentation") {
    const std::string_view stripped = without_trailing_separators(*destination);
    const std::size_t cut = stripped.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? stripped : stripped.substr(cut + 1);
    if (last == "Documentation") return *destination;
    return std::string(stripped) + "/Documentation";
  }
  return *destination;
}

std::optional<fs::path> module_install_path(std::string_view id, const std::optional<std::string>& destination) {
  if (!destination || destination->empty()) return std::nullopt;
  const fs::path base(*destination);
  if (id.starts_with("language-")) {
    if (id.size() == 9) return std::nullopt;
    return base / (std::string(id.substr(9)) + ".po");
  }
  if (id == "documentation") {
    fs::path named = base;
    if (named.has_relative_path() && named.filename().empty()) named = named.parent_path();
    if (named.filename() == "Documentation") return base;
    return base / "Documentation";
  }
  return base;
}

bool is_strictly_inside(const fs::path& path, const fs::path& base) {
  if (has_parent_traversal(path) || has_parent_traversal(base)) return false;
  const auto inner = components(path);
  const auto outer = components(base);
  return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::vector<fs::path> outermost_paths(const std::vector<fs::path>& paths) {
  std::vector<fs::path> kept;
  for (const fs::path& path : paths) {
    if (std::none_of(kept.begin(), kept.end(), [&](const fs::path& k) { return same(k, path); })) kept.push_back(path);
  }
  std::vector<fs::path> outermost;
  for (const fs::path& path : kept) {
    if (std::none_of(kept.begin(), kept.end(), [&](const fs::path& other) { return is_strictly_inside(path, other); })) {
      outermost.push_back(path);
    }
  }
  return outermost;
}

bool lives_in_editor_folder(const ModuleLayout& module, const std::vector<ModuleLayout>& all_modules) {
  if (platform_support_folder(module.id) || parse_os_backend_id(module.id)) return true;
  if (in_editor_folder(module_destination_text(module.id, module.destination))) return true;
  for (const ModuleLayout* other : related_modules(module, all_modules)) {
    const std::optional<std::string> place = other->renameTo && !other->renameTo->empty()
                                                 ? other->renameTo
                                                 : module_destination_text(other->id, other->destination);
    if (in_editor_folder(place)) return true;
  }
  return false;
}

std::expected<std::vector<fs::path>, ListDirError> module_removal_paths(const ModuleLayout& module,
                                                                        const std::vector<fs::path>& playback_engines,
                                                                        const std::vector<ModuleLayout>& all_modules) {
  if (const auto folder = platform_support_folder(module.id)) {
    const std::string wanted = foundation::ascii_lowercase(*folder);
    return find_named_children(playback_engines, [&](std::string_view name) { return name == wanted; });
  }
  if (const auto os_backend = parse_os_backend_id(module.id)) {
    const auto& [os, backend] = *os_backend;
    const std::string support_name = os + "standalonesupport";
    auto supports = find_named_children(playback_engines, [&](std::string_view name) { return name == support_name; });
    if (!supports) return supports;
    std::vector<fs::path> result;
    for (const fs::path& support : *supports) {
      auto variations = find_named_children({support}, [](std::string_view name) { return name == "variations"; });
      if (!variations) return variations;
      std::vector<fs::path> matching;
      bool any_other = false;
      for (const fs::path& folder : *variations) {
        auto entries = list_dir_entries(folder);
        if (!entries) return std::unexpected(std::move(entries.error()));
        for (const fs::path& entry : *entries) {
          const std::string name = lowered_name(entry);
          if (name.empty() || name.starts_with('.')) continue;
          const bool server = name.find("server") != std::string::npos;
          const bool matches = backend == "server" ? server : (name.find(backend) != std::string::npos && !server);
          if (matches) {
            matching.push_back(entry);
          } else {
            any_other = true;
          }
        }
      }
      if (!matching.empty() && !any_other) {
        result.push_back(support);
      } else {
        result.insert(result.end(), matching.begin(), matching.end());
      }
    }
    return result;
  }
  const auto related = related_modules(module, all_modules);
  const auto own = module_install_path(module.id, module.destination);
  if (related.empty()) return own ? std::vector<fs::path>{*own} : std::vector<fs::path>{};
  std::vector<fs::path> paths;
  if (own) paths.push_back(*own);
  for (const ModuleLayout* other : related) {
    if (other->renameTo && !other->renameTo->empty()) {
      paths.emplace_back(*other->renameTo);
    } else if (auto path = module_install_path(other->id, other->destination)) {
      paths.push_back(*path);
    }
  }
  return outermost_paths(paths);
}

}  // namespace quarn_install_state
