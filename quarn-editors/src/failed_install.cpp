#include "quarn_editors/failed_install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "foundation/ascii.hpp"
#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editor_discovery/discovery.hpp"
#include "quarn_editors/bookkeeping.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_install_state/editor_folder_check.hpp"
#include "quarn_install_state/remove_tree.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

namespace fs = std::filesystem;
using Kind = EditorRemovalError::Kind;

constexpr std::string_view kLogTarget = "quarn_editors::editors";

EditorRemovalError refusal(std::string message, std::string cause = {}) {
  return {Kind::Selection, std::move(message), std::move(cause)};
}

std::optional<fs::path> real_path(const fs::path& path, std::error_code* failure = nullptr) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    if (failure != nullptr) *failure = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  return fs::path(resolved);
}

// Absent (without following a final link) is the only answer that passes.
bool modules_file_absent(const fs::path& folder) {
  struct stat info {};
  return ::lstat((folder / "modules.json").c_str(), &info) != 0 && errno == ENOENT;
}

bool architectures_match(const std::optional<std::string>& listed, std::optional<std::string_view> wanted) {
  if (!listed || !wanted) return !listed && !wanted;
  return *listed == *wanted;
}

// The default root, then the second root when one is set.
std::vector<fs::path> install_roots() {
  std::vector<fs::path> roots = {default_install_root()};
  if (const auto config_dir = quarn_store::app_config_dir()) {
    const auto secondary = quarn_store::read_document_value(*config_dir, kSecondaryInstallPathKey);
    if (secondary && secondary->is_string() && !secondary->get_ref<const std::string&>().empty()) {
      roots.emplace_back(secondary->get<std::string>());
    }
  }
  return roots;
}

// Inside `root`, component by component, and not `root` itself.
bool strictly_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  for (; p != path.end(); ++p) {
    if (!p->empty()) return true;
  }
  return false;
}

std::string kind_description(std::error_code error) {
  std::string text = error.message();
  if (!text.empty()) text[0] = foundation::ascii_lower(text[0]);
  return text;
}

}  // namespace

std::expected<FailedInstallOutcome, EditorRemovalError> remove_failed_install(std::string_view version,
                                                                             std::optional<std::string_view> architecture,
                                                                             const fs::path& folder,
                                                                             const BeforeFinalChecks& before_final_checks) {
  std::string wanted(version);
  if (architecture) {
    std::string name = foundation::lossy_utf8_per_byte(folder.filename().native());
    if (name.starts_with("Vorna-")) name.erase(0, 6);
    const std::string combined = std::string(version) + "-" + std::string(*architecture);
    if (name == combined) wanted = combined;
  }
  auto editors = installed_editors();
  if (!editors) return std::unexpected(EditorRemovalError{Kind::List, editors.error().text(), {}});
  std::vector<InstalledEditor> kept;
  for (const InstalledEditor& editor : *editors) {
    if (editor.version == wanted && architectures_match(editor.architecture, architecture)) kept.push_back(editor);
  }

  const std::string not_the_one = std::string(version) + "'s failed install is not the one unregistered folder the scan lists";
  const std::vector<fs::path> folders = editor_folders(kept);
  if (folders.size() != 1) return std::unexpected(refusal(not_the_one));
  const auto listed = real_path(folders.front());
  const auto given = real_path(folder);
  if (!listed || !given || !same_path(listed->native(), given->native())) return std::unexpected(refusal(not_the_one));
  if (!modules_file_absent(folder) || kept.size() != 1) return std::unexpected(refusal(not_the_one));

  if (before_final_checks) before_final_checks();

  std::error_code gone;
  const auto resolved = real_path(folder, &gone);
  if (!resolved) return std::unexpected(refusal(std::string(version) + "'s failed install folder is gone", gone.message()));
  if (auto refused = quarn_install_state::check_editor_folder_path(*resolved)) {
    return std::unexpected(EditorRemovalError{Kind::Folder, refused->text(), {}});
  }
  const std::vector<fs::path> roots = install_roots();
  // Once more right before deleting: the folder must still be the one that
  // was checked, inside a root, with its executable and still unregistered.
  // A folder swapped for a link (or moved) since the identity check resolves
  // elsewhere now: never delete what was not checked.
  auto target = removal_target_folder(*resolved);
  if (!target || !target->has_value() || !same_path((*target)->native(), resolved->native()) ||
      !same_path(resolved->native(), given->native())) {
    return std::unexpected(refusal("the failed install's folder no longer resolves to the folder that was checked"));
  }
  for (const fs::path& root : roots) {
    const auto real_root = real_path(root);
    if (!real_root || !strictly_inside(*resolved, *real_root)) continue;
    struct stat program {};
    if (::stat(editor_executable(*resolved).c_str(), &program) != 0) {
      return std::unexpected(refusal("the failed install's folder holds no Editor"));
    }
    if (!modules_file_absent(*resolved)) return std::unexpected(refusal("the failed install's folder is registered now"));
    if (const std::error_code failed = quarn_install_state::remove_tree_no_follow(*resolved)) {
      foundation::log::warn(kLogTarget, "failed install of " + std::string(version) + " left in place: " +
                                            kind_description(failed));
      return FailedInstallOutcome::LeftInPlace;
    }
    sync_desktop_entries_after_removal(kept.front());
    return FailedInstallOutcome::Removed;
  }
  return std::unexpected(refusal("the failed install's folder is no longer inside an install root"));
}

std::expected<void, EditorRemovalError> forget_editor(std::string_view executable) {
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(EditorRemovalError{Kind::List, config_dir.error().text(), {}});
  if (auto forgotten = forget_location(*config_dir, executable); !forgotten) {
    return std::unexpected(EditorRemovalError{Kind::List, forgotten.error().text(), {}});
  }
  config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(EditorRemovalError{Kind::List, config_dir.error().text(), {}});
  const auto folder = editor_folder_of(fs::path(executable));
  if (!folder) return {};
  const std::string name = foundation::lossy_utf8_per_byte(folder->filename().native());
  if (!quarn_editor_discovery::is_version_named(name, quarn_editor_discovery::kFolderReleaseLetters)) return {};
  if (!folder->has_relative_path()) return {};
  const fs::path parent = folder->parent_path();
  bool in_root = false;
  for (const fs::path& root : install_roots()) in_root = in_root || same_path(root.native(), parent.native());
  if (!in_root || is_program_installed(*folder)) return {};
  if (auto excluded = exclude_editor_folder(*config_dir, foundation::lossy_utf8_per_byte(folder->native())); !excluded) {
    return std::unexpected(EditorRemovalError{
        Kind::List, "could not persist the excluded-editor folder: " + excluded.error().detail(), {}});
  }
  return {};
}

}  // namespace quarn_editors
