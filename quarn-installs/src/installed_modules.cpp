#include "quarn_installs/installed_modules.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "foundation/utf8.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

using quarn_store::Json;

constexpr std::string_view kInstallPathPlaceholder = "{VORNA_PATH}";

struct FolderRule {
  std::string_view name;
  bool platform_probes;  // the playback-engine folders, else the data folders
};
struct VariationsRule {
  std::string_view variant;
  std::string_view platform_folder;
};
struct LanguageRule {
  std::string_view code;
};

struct IdRule {
  std::string_view id;
  enum class Kind : std::uint8_t { Folder, Variations, Language } kind;
  FolderRule folder{};
  VariationsRule variations{};
  LanguageRule language{};
};

constexpr IdRule folder_rule(std::string_view id, std::string_view name, bool platform_probes) {
  return {id, IdRule::Kind::Folder, {name, platform_probes}, {}, {}};
}
constexpr IdRule variations_rule(std::string_view id, std::string_view variant, std::string_view platform) {
  return {id, IdRule::Kind::Variations, {}, {variant, platform}, {}};
}
constexpr IdRule language_rule(std::string_view id, std::string_view code) {
  return {id, IdRule::Kind::Language, {}, {}, {code}};
}

constexpr std::array kIdRules = {
    folder_rule("ios", "iOSSupport", true),
    folder_rule("webgl", "WebGLSupport", true),
    folder_rule("appletv", "AppleTVSupport", true),
    folder_rule("visionos", "VisionOSPlayer", true),
    folder_rule("universal-windows-platform", "MetroSupport", true),
    folder_rule("documentation", "Documentation", false),
    variations_rule("mac-mono", "mono", "MacStandaloneSupport"),
    variations_rule("mac-ru2dur", "trelix", "MacStandaloneSupport"),
    variations_rule("mac-server", "server", "MacStandaloneSupport"),
    variations_rule("linux-mono", "mono", "LinuxStandaloneSupport"),
    variations_rule("linux-ru2dur", "trelix", "LinuxStandaloneSupport"),
    variations_rule("linux-server", "server", "LinuxStandaloneSupport"),
    variations_rule("windows-mono", "mono", "WindowsStandaloneSupport"),
    variations_rule("windows-ru2dur", "trelix", "WindowsStandaloneSupport"),
    variations_rule("windows-server", "server", "WindowsStandaloneSupport"),
    language_rule("language-ja", "ja"),
    language_rule("language-ko", "ko"),
    language_rule("language-zh-cn", "zh-cn"),
    language_rule("language-zh-hans", "zh-hans"),
    language_rule("language-zh-hant", "zh-hant"),
};

const IdRule* rule_for(std::string_view id) {
  for (const IdRule& rule : kIdRules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

std::string record_id(const Json& record) {
  const Json* id = quarn_store::find_member(record, "id");
  return id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
}

bool selected_is_true(const Json& record) {
  const Json* selected = quarn_store::find_member(record, "selected");
  return selected != nullptr && selected->is_boolean() && selected->get<bool>();
}

bool exists_following_links(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// Entry names of a folder as text; a folder that cannot be listed has none.
std::vector<std::string> entry_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    names.push_back(foundation::lossy_utf8_per_subpart(it->path().filename().native()));
  }
  return names;
}

bool any_entry(const std::vector<std::string>& folders, const auto& matches) {
  for (const std::string& folder : folders) {
    for (const std::string& name : entry_names(folder)) {
      if (matches(name)) return true;
    }
  }
  return false;
}

bool folder_rule_holds(const FolderRule& rule, const std::string& editor_folder, const std::string& folder) {
  if (folder != editor_folder) {
    std::string_view trimmed = folder;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (last == rule.name) return true;
  }
  std::vector<std::string> probes;
  if (rule.platform_probes) {
    probes = {clean_join({folder}), clean_join({folder, "PlaybackEngines"}),
              clean_join({folder, "Data", "PlaybackEngines"}), clean_join({folder, "Editor", "Data", "PlaybackEngines"})};
  } else {
    probes = {clean_join({folder}), clean_join({folder, "Data"}), clean_join({folder, "Editor", "Data"})};
  }
  return any_entry(probes, [&](const std::string& name) { return name == rule.name; });
}

bool variations_rule_holds(const VariationsRule& rule, const std::string& folder) {
  const std::vector<std::string> probes = {
      clean_join({folder, "Variations"}),
      clean_join({folder, rule.platform_folder, "Variations"}),
      clean_join({folder, "Editor", "Data", "PlaybackEngines", rule.platform_folder, "Variations"}),
  };
  const bool server = rule.variant == "server";
  return any_entry(probes, [&](const std::string& name) {
    const bool names_server = name.find("server") != std::string::npos;
    if (server) return names_server;
    return name.find(rule.variant) != std::string::npos && !names_server;
  });
}

bool language_rule_holds(const LanguageRule& rule, const std::string& folder) {
  const std::vector<std::string> probes = {clean_join({folder}),
                                           clean_join({folder, "Editor", "Data", "Localization"})};
  const std::string file = std::string(rule.code) + ".po";
  return any_entry(probes, [&](const std::string& name) { return name == file || name == rule.code; });
}

bool rule_holds(const IdRule& rule, const std::string& editor_folder, const std::string& folder) {
  switch (rule.kind) {
    case IdRule::Kind::Folder:
      return folder_rule_holds(rule.folder, editor_folder, folder);
    case IdRule::Kind::Variations:
      return variations_rule_holds(rule.variations, folder);
    case IdRule::Kind::Language:
      return language_rule_holds(rule.language, folder);
  }
  return false;
}

}  // namespace

std::string clean_join(const std::vector<std::string_view>& pieces) {
  std::string joined;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  const bool absolute = joined.starts_with('/');
  std::vector<std::string_view> out;
  const std::string_view text = joined;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t slash = std::min(text.find('/', at), text.size());
    const std::string_view component = text.substr(at, slash - at);
    if (component == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(component);
      }
    } else if (!component.empty() && component != ".") {
      out.push_back(component);
    }
    at = slash + 1;
  }
  std::string cleaned = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += out[i];
  }
  if (cleaned.empty()) cleaned = ".";
  return cleaned;
}

std::optional<std::string> module_disk_path(std::string_view editor_folder, const Json& record) {
  if (!record.is_object()) return std::nullopt;
  std::string place;
  for (std::string_view key : {"renameTo", "destination"}) {
    const Json* value = quarn_store::find_member(record, key);
    if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
      place = value->get<std::string>();
      break;
    }
  }
  if (place.empty()) return std::nullopt;
  for (std::size_t at = place.find(kInstallPathPlaceholder); at != std::string::npos;
       at = place.find(kInstallPathPlaceholder, at)) {
    place.erase(at, kInstallPathPlaceholder.size());
  }
  return clean_join({editor_folder, place});
}

void set_selected(Json& record, bool value) {
  if (record.is_object()) quarn_store::set_member(record, "selected", value);
}

std::map<std::string, std::string> module_parents(const Json& records) {
  std::map<std::string, std::string> parents;
  if (!records.is_array()) return parents;
  for (const Json& record : records) {
    if (!record.is_object()) continue;
    const Json* parent = quarn_store::find_member(record, "parent");
    if (parent == nullptr || !parent->is_string() || parent->get_ref<const std::string&>().empty()) continue;
    parents[record_id(record)] = parent->get<std::string>();
  }
  return parents;
}

void detect_installed_modules(std::string_view editor_folder_bytes, Json& records) {
  if (!records.is_array()) return;
  const std::string editor_folder = foundation::lossy_utf8_per_subpart(editor_folder_bytes);

  std::vector<std::optional<std::string>> folders;
  folders.reserve(records.size());
  std::map<std::string, bool> folder_exists;
  for (const Json& record : records) {
    folders.push_back(module_disk_path(editor_folder, record));
    if (folders.back() && !folder_exists.contains(*folders.back())) {
      folder_exists.emplace(*folders.back(), exists_following_links(*folders.back()));
    }
  }

  std::set<std::string> ruled;
  for (std::size_t i = 0; i < records.size(); ++i) {
    Json& record = records[i];
    if (!record.is_object()) continue;
    const auto& folder = folders[i];
    const auto found = folder ? folder_exists.find(*folder) : folder_exists.end();
    if (found == folder_exists.end() || !found->second) {
      set_selected(record, false);
      continue;
    }
    const std::string id = record_id(record);
    const IdRule* rule = rule_for(id);
    if (rule == nullptr) {
      set_selected(record, true);
      continue;
    }
    ruled.insert(id);
    set_selected(record, rule_holds(*rule, editor_folder, *folder));
  }

  // A folder that several records claim, or that holds another record's
  // folder, shows only that something is there, not which module it is.
  auto unruled_selected = [&](std::size_t i) {
    return records[i].is_object() && selected_is_true(records[i]) && !ruled.contains(record_id(records[i])) &&
           folders[i].has_value();
  };
  std::map<std::string, int> share_count;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (unruled_selected(i)) ++share_count[*folders[i]];
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!unruled_selected(i)) continue;
    const std::string& folder = *folders[i];
    if (share_count[folder] >= 2) {
      set_selected(records[i], false);
      continue;
    }
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    for (const auto& [other, exists] : folder_exists) {
      if (exists && other != folder && other.starts_with(prefix)) {
        set_selected(records[i], false);
        break;
      }
    }
  }

  // A parent whose folder holds a present sub-module is present too.
  const std::map<std::string, std::string> parents = module_parents(records);
  std::set<std::string> ancestors;
  for (const Json& record : records) {
    if (!record.is_object() || !selected_is_true(record)) continue;
    std::string current = record_id(record);
    for (auto parent = parents.find(current); parent != parents.end(); parent = parents.find(current)) {
      if (!ancestors.insert(parent->second).second) break;
      current = parent->second;
    }
  }
  for (Json& record : records) {
    if (record.is_object() && !selected_is_true(record) && ancestors.contains(record_id(record))) {
      set_selected(record, true);
    }
  }
}

}  // namespace quarn_installs
