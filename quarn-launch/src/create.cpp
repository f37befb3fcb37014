#include "quarn_launch/create.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>

#include "editor_checks.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editors/installed.hpp"
#include "quarn_installs/desktop_entry.hpp"
#include "quarn_launch/command_line.hpp"
#include "quarn_launch/open.hpp"
#include "quarn_launch/seam.hpp"
#include "quarn_launch/spawn.hpp"
#include "quarn_store/config_dir.hpp"

namespace quarn_launch {
namespace {

namespace fs = std::filesystem;
using Kind = LaunchError::Kind;

std::unexpected<Failure> fail(Kind kind) { return std::unexpected(Failure::of(LaunchError{.kind = kind})); }

bool lists_as_folder(const fs::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return false;
  ::closedir(listing);
  return true;
}

}  // namespace

std::expected<void, Failure> create_project_in_editor(const InstalledEditor& editor, std::string_view template_path,
                                                      std::string_view project_path, std::string_view organization_id,
                                                      std::string_view cloud_project_id, bool version_control) {
  // 1. and 2. The editor can start.
  if (auto failure = editor_executable_failure(editor)) return std::unexpected(std::move(*failure));

  // 3. The target is free: anything there, a link to something included,
  // is in the way; a dangling link is not.
  const fs::path project(project_path);
  struct stat info {};
  if (::stat(project.c_str(), &info) == 0) return fail(Kind::CreatePathExists);

  // 4. The parent is a folder this user may write into.
  if (!project.has_relative_path() || project.parent_path() == project || project.parent_path().empty()) {
    return fail(Kind::CreateLocationNotWritable);
  }
  const fs::path parent = project.parent_path();
  if (!lists_as_folder(parent) || !quarn_store::is_dir_writable(parent)) return fail(Kind::CreateLocationNotWritable);

  // 5. The hold-back gate.
  if (const auto& hold = quarn_editors::agent_preview_hold(); hold && hold(kCreateLaunchKindId)) {
    return fail(Kind::CreateWithheldByAgentPreview);
  }

  // 6. and 7. The desktop entry and the command line.
  quarn_installs::ensure_editor_desktop_entry(editor.location, editor.version);
  const auto& session_provider = seam::session_id_provider();
  const std::string session_id = session_provider ? session_provider() : std::string(kDefaultSessionId);
  const CommandLine args = build_create_args(project_path, template_path, organization_id, cloud_project_id,
                                             version_control, cloud_environment(), session_id, editor_access_token());

  // 8. The create is in flight from here on.
  const LaunchKind create = register_pending_create(project_path);

  // 9. A connected editor may take it. No process of ours will end for it,
  // so its registration ends here rather than staying in flight for good.
  if (const auto& connected = seam::connected_create()) {
    const seam::CreateOffer offer{
        .folder_name = project.has_filename() ? foundation::lossy_utf8_per_byte(project.filename().native()) : "",
        .parent_folder = foundation::lossy_utf8_per_byte(parent.native()),
        .template_path = std::string(template_path),
        .organization_id = std::string(organization_id),
        .cloud_project_id = std::string(cloud_project_id),
        .version_control = version_control,
    };
    if (connected(offer)) {
      finish_pending_create(create);
      return {};
    }
  }

  // 10. Else the editor starts on it.
  if (auto started = spawn_editor(editor.location, args, editor.location, create); !started) {
    finish_pending_create(create);
    return started;
  }
  return {};
}

}  // namespace quarn_launch
