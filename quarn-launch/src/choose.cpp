#include "quarn_launch/choose.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_projects/loading.hpp"
#include "quarn_projects/project_info.hpp"
#include "quarn_projects/record_updates.hpp"
#include "quarn_projects/registry.hpp"

namespace quarn_launch {

const std::vector<PlatformFolder> PLATFORM_FOLDERS = {
    {"MacStandaloneSupport", "macOS", "StandaloneOSX"},
    {"MetroSupport", "Universal Windows Platform", "WindowsStoreApps"},
    {"windowsstandalonesupport", "Windows 64-bit", "StandaloneWindows64"},
    {"WindowsStandaloneSupport", "Windows 64-bit", "StandaloneWindows64"},
    {"LinuxStandaloneSupport", "Linux", "StandaloneLinux64"},
    {"iOSSupport", "iOS", "iOS"},
    {"AppleTVSupport", "tvOS", "tvOS"},
    {"PS4Player", "PS4", "PS4"},
    {"PS5Player", "PS5", "PS5"},
    {"PSP2Player", "PSP Vita", "PSP2"},
    {"XboxOnePlayer", "XboxOne", "XboxOne"},
    {"AndroidPlayer", "Android", "Android"},
    {"WebGLSupport", "WebGL", "WebGL"},
    {"Switch", "Switch", "Switch"},
    {"Switch2", "Switch 2", "Switch2"},
    {"N3DS", "3DS", "N3DS"},
    {"LuminSupport", "Lumin", "Lumin"},
    {"Facebook", "Facebook", "WebGL"},
    {"BJMSupport", "Stadia", "Stadia"},
    {"CloudRendering", "Linux Headless Simulation", "CloudRendering"},
    {"GameCoreScarlettSupport", "Game Core - Xbox Series", "GameCoreScarlett"},
    {"GameCoreXboxOneSupport", "Game Core - Xbox One", "GameCoreXboxOne"},
    {"EmbeddedLinux", "Embedded Linux", "EmbeddedLinux"},
    {"QNX", "QNX", "QNX"},
    {"VisionOSPlayer", "visionOS", "VisionOS"},
};

namespace {

bool has_version(const std::vector<InstalledEditor>& editors, std::string_view version) {
  return std::any_of(editors.begin(), editors.end(), [&](const InstalledEditor& e) { return e.version == version; });
}

// The version text to look for: the project's version, else the label of
// its changeset build.
std::optional<std::string> version_to_look_for(const std::vector<InstalledEditor>& editors, std::string_view version,
                                               const std::optional<std::string>& changeset) {
  if (has_version(editors, version)) return std::string(version);
  if (changeset) {
    std::string label = quarn_editors::custom_version_label(version, *changeset);
    if (has_version(editors, label)) return label;
  }
  return std::nullopt;
}

bool metadata_readable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The names in a folder that are valid UTF-8; nothing when it cannot be listed.
std::vector<std::string> utf8_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (foundation::invalid_utf8_offset(name) == std::string_view::npos) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

struct ReadVersion {
  std::uint64_t major, minor, patch, build;
  char letter;
};

std::optional<std::uint64_t> read_number(std::string_view& text) {
  std::size_t length = 0;
  std::uint64_t value = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[length] - '0');
    if (++length > 18) return std::nullopt;
  }
  if (length == 0) return std::nullopt;
  text.remove_prefix(length);
  return value;
}

std::optional<ReadVersion> read_whole_version(std::string_view text) {
  auto major = read_number(text);
  if (!major || text.empty() || text.front() != '.') return std::nullopt;
  text.remove_prefix(1);
  auto minor = read_number(text);
  if (!minor || text.empty() || text.front() != '.') return std::nullopt;
  text.remove_prefix(1);
  auto patch = read_number(text);
  if (!patch || text.empty() || std::string_view("abcfpx").find(text.front()) == std::string_view::npos) {
    return std::nullopt;
  }
  const char letter = text.front();
  text.remove_prefix(1);
  auto build = read_number(text);
  if (!build || !text.empty()) return std::nullopt;
  return ReadVersion{*major, *minor, *patch, *build, letter};
}

// Editors before 2021.2 shipped for x86_64 only.
bool x86_64_only(std::string_view version) {
  const auto v = read_whole_version(version);
  if (!v) return false;
  if (v->major < 2021 || (v->major == 2021 && v->minor < 2)) return true;
  if (v->major != 2021 || v->minor != 2 || v->patch != 0) return false;
  if (v->letter == 'a' || v->letter == 'b' || v->letter == 'x') return true;
  return (v->letter == 'c' || v->letter == 'f') && v->build == 0;
}

bool usable_architecture(const std::optional<std::string>& arch) {
  return arch && !arch->empty() && *arch != "unknown";
}

}  // namespace

Project resolve_open(const Project& project, const std::vector<InstalledEditor>& editors) {
  const quarn_projects::RereadVersion on_disk = quarn_projects::reread_version_on_open(project.path);
  Project resolved = project;
  if (on_disk.version) {
    resolved.version = on_disk.version;
    resolved.changeset = on_disk.changeset;
    if (project.version != on_disk.version) {
      // Only editors whose executable is there can tell the architecture.
      const InstalledEditor* only = nullptr;
      std::size_t count = 0;
      for (const InstalledEditor& editor : editors) {
        if (editor.version != *on_disk.version || !metadata_readable(editor.location)) continue;
        ++count;
        only = &editor;
      }
      if (count == 1) resolved.architecture = only->architecture;
    }
  }
  if (resolved.version != project.version && resolved.version) {
    foundation::log::warn(foundation::log::Target::here(),
                          "open project: version on disk (" + *resolved.version + ") differs from the stored row (" +
                              project.version.value_or("none") + "); launching the on-disk version");
  }
  return resolved;
}

EditorMatch find_installed_editor(const std::vector<InstalledEditor>& editors, const Project& project) {
  if (!project.version) return {};
  const auto wanted = version_to_look_for(editors, *project.version, project.changeset);
  if (!wanted) return {};
  std::vector<const InstalledEditor*> same;
  for (const InstalledEditor& editor : editors) {
    if (editor.version == *wanted) same.push_back(&editor);
  }
  for (const InstalledEditor* editor : same) {
    const bool fits = project.architecture ? editor->architecture == project.architecture : !editor->architecture;
    if (fits) return {EditorMatch::Type::Found, *editor};
  }
  if (same.size() == 1) return {EditorMatch::Type::Found, *same.front()};
  return {EditorMatch::Type::Ambiguous, *same.front()};
}

std::optional<InstalledEditor> find_exact_installed_editor(const std::vector<InstalledEditor>& editors,
                                                           const Project& project) {
  EditorMatch match = find_installed_editor(editors, project);
  if (match.type != EditorMatch::Type::Found) return std::nullopt;
  return std::move(match.editor);
}

std::optional<Project> ambiguous_editor_for_path(std::string_view project_path) {
  const auto projects = quarn_projects::load_projects();
  if (!projects) return std::nullopt;
  const auto project = std::find_if(projects->begin(), projects->end(),
                                    [&](const Project& p) { return p.path == project_path; });
  if (project == projects->end()) return std::nullopt;
  const auto editors = quarn_editors::installed_editors();
  if (!editors) return std::nullopt;
  Project resolved = resolve_open(*project, *editors);
  if (find_installed_editor(*editors, resolved).type != EditorMatch::Type::Ambiguous) return std::nullopt;
  return resolved;
}

std::string choose_editor_architecture(std::string_view version, const std::optional<std::string>& changeset,
                                       const std::optional<std::string>& project_architecture, bool no_default,
                                       const std::vector<InstalledEditor>& editors) {
  const std::string wanted = version_to_look_for(editors, version, changeset).value_or(std::string(version));
  std::vector<const InstalledEditor*> same;
  for (const InstalledEditor& editor : editors) {
    if (editor.version == wanted) same.push_back(&editor);
  }
  if (same.size() == 1 && usable_architecture(same.front()->architecture)) return *same.front()->architecture;
  if (usable_architecture(project_architecture)) return *project_architecture;
  if (same.empty() && !no_default && x86_64_only(wanted)) return "x86_64";
  return "unknown";
}

std::vector<std::string> installed_build_targets(const InstalledEditor& editor) {
  std::vector<std::string> names;
  for (const std::string& folder : playback_engines_folder(editor.location)) {
    auto listed = utf8_names(folder);
    names.insert(names.end(), listed.begin(), listed.end());
  }
  std::vector<std::string> targets;
  for (const PlatformFolder& row : PLATFORM_FOLDERS) {
    if (row.folder == "Facebook") continue;
    if (std::find(names.begin(), names.end(), row.folder) == names.end()) continue;
    if (std::find(targets.begin(), targets.end(), row.build_target) == targets.end()) {
      targets.emplace_back(row.build_target);
    }
  }
  return targets;
}

std::vector<std::pair<std::string, std::string>> installed_platforms(const InstalledEditor& editor) {
  const std::vector<std::string> folders = playback_engines_folder(editor.location);
  if (folders.empty()) return {};
  std::vector<std::string> names = utf8_names(folders.front());
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, std::string>> platforms;
  for (const std::string& name : names) {
    for (const PlatformFolder& row : PLATFORM_FOLDERS) {
      if (row.folder == name) platforms.emplace_back(row.label, row.build_target);
    }
  }
  return platforms;
}

std::vector<std::string> playback_engines_folder(std::string_view executable) {
  if (executable.find_first_not_of('/') == std::string_view::npos) return {};
  const std::filesystem::path parent = std::filesystem::path(executable).parent_path();
  return {(parent / "Data" / "PlaybackEngines").string()};
}

}  // namespace quarn_launch
