#include "quarn_launch/open.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "editor_checks.hpp"
#include "foundation/log.hpp"
#include "quarn_editors/availability.hpp"
#include "quarn_installs/desktop_entry.hpp"
#include "quarn_launch/build_target.hpp"
#include "quarn_launch/command_line.hpp"
#include "quarn_launch/custom_args.hpp"
#include "quarn_launch/seam.hpp"
#include "quarn_launch/spawn.hpp"
#include "quarn_projects/folder_checks.hpp"
#include "quarn_projects/loading.hpp"
#include "quarn_projects/lock_probe.hpp"
#include "quarn_projects/project_settings.hpp"
#include "quarn_projects/record_updates.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_projects/settings_asset.hpp"

namespace quarn_launch {
namespace {

using FolderCheck = quarn_projects::ProjectFolderClass;
using Kind = LaunchError::Kind;

std::unexpected<Failure> fail(LaunchError error) { return std::unexpected(Failure::of(std::move(error))); }

// The folder failure of a check; none for Locked and Usable.
std::optional<Failure> folder_failure(FolderCheck check, const std::string& path) {
  switch (check) {
    case FolderCheck::Protected: return Failure::of({.kind = Kind::ProjectPathProtected});
    case FolderCheck::Unreadable: return Failure::of({.kind = Kind::ProjectFolderUnreadable});
    case FolderCheck::InvalidPath: return Failure::of({.kind = Kind::ProjectPathInvalid, .path = path});
    case FolderCheck::Missing: return Failure::of({.kind = Kind::ProjectPathMissing, .path = path});
    case FolderCheck::OpenInEditor:
    case FolderCheck::Usable: return std::nullopt;
  }
  return std::nullopt;
}

void pre_launch(std::string_view path) {
  if (const auto& hook = seam::pre_launch_hook()) hook(path);
}

bool offer(const seam::PathOffer& slot, std::string_view path) { return slot && slot(path); }

void send_open_event(std::string editor_version, const Project& project, std::optional<std::string> build_target,
                     std::string_view source) {
  const auto& sink = seam::open_project_event();
  if (!sink) return;
  sink(seam::OpenProjectEvent{std::move(editor_version), quarn_projects::read_product_guid(project.path),
                              project.cloudProjectId, std::move(build_target), std::string(source)});
}

// The build target when the editor has that platform installed; none else.
std::optional<std::string> installed_target(const InstalledEditor& editor,
                                            const std::optional<std::string>& build_target) {
  if (!build_target || build_target->empty()) return std::nullopt;
  const auto targets = installed_build_targets(editor);
  const bool installed = std::any_of(targets.begin(), targets.end(), [&](const std::string& target) {
    return build_target::same_build_target(target, *build_target);
  });
  return installed ? build_target : std::nullopt;
}

std::string trimmed_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::optional<Failure> editor_executable_failure(const InstalledEditor& editor) {
  struct stat info {};
  if (::stat(editor.location.c_str(), &info) != 0) {
    // A drive that is not mounted is not a deleted editor.
    if (quarn_editors::availability::location_availability(editor.location) ==
        quarn_editors::availability::LocationAvailability::Missing) {
      return Failure::of({.kind = Kind::EditorFilesMissing, .exec = editor.location});
    }
    return Failure::plain("editor executable not found at " + editor.location);
  }
  if (::stat(editor.location.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    return Failure::of({.kind = Kind::EditorInstallDamaged, .version = editor.version, .located = editor.manual});
  }
  return std::nullopt;
}

ActivationOutcome activate_running_editor(std::string_view project_path) {
  if (!offer(seam::connected_activate(), project_path)) return ActivationOutcome::AlreadyOpen;
  pre_launch(project_path);
  log_launch("info", "open project: already open; activated its running Editor");
  return ActivationOutcome::Activated;
}

std::expected<void, Failure> check_open_target(const Project& project) {
  if (auto failure = folder_failure(quarn_projects::classify_project_folder(project.path), project.path)) {
    return std::unexpected(std::move(*failure));
  }
  return {};
}

std::expected<void, Failure> open_project(const InstalledEditor& editor, const Project& project,
                                          const std::optional<std::string>& build_target, std::string_view source,
                                          bool fail_if_open, const std::optional<std::string>& confirmed_version) {
  // 1. The folder.
  const FolderCheck check = quarn_projects::classify_project_folder(project.path);
  if (auto failure = folder_failure(check, project.path)) return std::unexpected(std::move(*failure));
  if (check == FolderCheck::OpenInEditor) {
    if (fail_if_open) return fail({.kind = Kind::ProjectAlreadyOpen});
    if (activate_running_editor(project.path) == ActivationOutcome::Activated) return {};
    return fail({.kind = Kind::ProjectAlreadyOpen});
  }
  if (!fail_if_open) pre_launch(project.path);

  // 2. and 3. The executable is there and is not an empty file.
  if (auto failure = editor_executable_failure(editor)) return std::unexpected(std::move(*failure));

  // 4. The hold-back gate.
  if (const auto& hold = quarn_editors::agent_preview_hold(); hold && hold(kOpenLaunchKindId)) return {};

  // 5. to 8. The command line.
  quarn_installs::ensure_editor_desktop_entry(editor.location, editor.version);
  const std::vector<std::string> custom = custom_args::editor_custom_args(
      project.path, quarn_projects::project_cli_args(project.path), confirmed_version, editor.version);
  const std::string environment = cloud_environment();
  const auto& session_provider = seam::session_id_provider();
  const std::string session_id = session_provider ? session_provider() : std::string(kDefaultSessionId);
  const CommandLine args =
      build_editor_args(project.path, custom, environment, build_target, session_id, editor_access_token());

  // 9. and 10. A connected editor, else a new one.
  if (!offer(seam::connected_open(), project.path)) {
    if (auto started = spawn_editor(editor.location, args, editor.location, LaunchKind::open()); !started) return started;
  }

  // 11. and 12. Recency.
  std::optional<std::string> architecture;
  if (project.architecture && !project.architecture->empty()) {
    architecture = *project.architecture == "unknown" ? "x86_64" : *project.architecture;
  }
  if (quarn_projects::is_registered(project.path)) {
    auto recorded = quarn_projects::record_project_open(project.path, editor.version, quarn_projects::ChangesetInfo::no_information(),
                                                        architecture);
    if (!recorded) log_launch("warn", "open project: recording recency failed: " + recorded.error().text());
  }

  // 13. The usage event.
  send_open_event(editor.version, project, build_target, source);
  return {};
}

std::expected<void, Failure> open_project_with_target(const InstalledEditor& editor, const Project& project,
                                                      const std::optional<std::string>& build_target,
                                                      std::string_view source) {
  return open_project(editor, project, installed_target(editor, build_target), source, false, std::nullopt);
}

std::expected<void, Failure> open_project_with_target_confirmed(const InstalledEditor& editor, const Project& project,
                                                                const std::optional<std::string>& build_target,
                                                                std::string_view source, bool fail_if_open,
                                                                const std::optional<std::string>& confirmed_version) {
  return open_project(editor, project, installed_target(editor, build_target), source, fail_if_open,
                      confirmed_version);
}

std::expected<void, Failure> open_project_with_project_target(const InstalledEditor& editor, const Project& project,
                                                              std::string_view source, bool fail_if_open,
                                                              const std::optional<std::string>& confirmed_version) {
  return open_project_with_target_confirmed(editor, project, project.buildTarget, source, fail_if_open,
                                            confirmed_version);
}

std::expected<void, Failure> open_project_past_restriction(const Project& project, std::string_view source) {
  const FolderCheck check = quarn_projects::classify_project_folder(project.path);
  if (auto failure = folder_failure(check, project.path)) return std::unexpected(std::move(*failure));
  if (check == FolderCheck::OpenInEditor) {
    if (activate_running_editor(project.path) == ActivationOutcome::Activated) return {};
    return fail({.kind = Kind::ProjectAlreadyOpen});
  }
  pre_launch(project.path);
  if (!offer(seam::connected_open(), project.path)) return fail({.kind = Kind::ConnectedEditorRefusedOpen});
  if (quarn_projects::is_registered(project.path)) {
    if (auto touched = quarn_projects::touch_last_modified(project.path); !touched) {
      log_launch("warn", "open project past restricted editor: recording recency failed: " + touched.error().text());
    }
  }
  send_open_event(project.version.value_or(""), project, std::nullopt, source);
  return {};
}

OpenKnownOutcome open_known_project(std::string_view project_path, std::string_view source) {
  using Type = OpenKnownOutcome::Type;
  const auto projects = quarn_projects::load_projects();
  if (!projects) return {Type::ListsUnreadable};
  auto found = std::find_if(projects->begin(), projects->end(), [&](const Project& p) { return p.path == project_path; });
  if (found == projects->end()) {
    const std::string wanted = trimmed_slashes(project_path);
    if (!wanted.empty()) {
      found = std::find_if(projects->begin(), projects->end(),
                           [&](const Project& p) { return trimmed_slashes(p.path) == wanted; });
    }
  }
  if (found == projects->end()) {
    foundation::log::warn(foundation::log::Target::here(),
                          "open_known_project: refused a " + std::string(source) + " launch: not in the Projects list");
    return {Type::NotRegistered};
  }
  if (quarn_projects::is_project_locked(found->path) && offer(seam::connected_activate(), found->path)) {
    pre_launch(found->path);
    log_launch("info", "open project: already open; activated its running Editor");
    return {Type::Opened};
  }
  const auto editors = quarn_editors::installed_editors();
  if (!editors) return {Type::ListsUnreadable};
  Project resolved = resolve_open(*found, *editors);
  EditorMatch match = find_installed_editor(*editors, resolved);
  if (match.type != EditorMatch::Type::Found) {
    return {Type::NeedsEditorChoice, std::move(resolved), match.type == EditorMatch::Type::Ambiguous};
  }
  auto opened = open_project(*match.editor, resolved, std::nullopt, source, false, std::nullopt);
  if (opened) return {Type::Opened};
  log_refused_launch(opened.error(), source);
  return {Type::Failed, std::move(resolved), false, std::move(opened.error())};
}

}  // namespace quarn_launch
