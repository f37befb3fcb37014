#include <sys/stat.h>

#include <algorithm>

#include "log_targets.hpp"
#include "foundation/ascii.hpp"
#include "foundation/log.hpp"
#include "foundation/unicode_space.hpp"
#include "quarn_installs/install_slot.hpp"
#include "quarn_installs/module_install.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"
#include "text.hpp"

namespace quarn_installs::install_exec {
namespace {

using Kind = InstallFailure::Kind;

constexpr foundation::log::Target kLogTarget = log_targets::kInstallExec;
constexpr std::string_view kPlaceholder = "{VORNA_PATH}";

std::string_view kind_name(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Pkg: return "Pkg";
    case InstallerKind::Zip: return "Zip";
    case InstallerKind::TarXz: return "TarXz";
    case InstallerKind::Po: return "Po";
    case InstallerKind::Dmg: return "Dmg";
    case InstallerKind::Exe: return "Exe";
  }
  return "";
}

// Inside by components; the folder itself counts.
bool inside_or_same(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::vector<std::string> a;
  std::vector<std::string> b;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") a.push_back(part.string());
  }
  for (const auto& part : root) {
    if (!part.empty() && part != ".") b.push_back(part.string());
  }
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

std::optional<std::filesystem::path> plan_one(const std::optional<std::string>& text,
                                              const std::filesystem::path& editor_folder, bool allow_absolute,
                                              bool& failed) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = foundation::trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  auto resolved = resolve_module_path(trimmed, editor_folder, allow_absolute);
  if (!resolved) {
    failed = true;
    return std::nullopt;
  }
  return *resolved;
}

}  // namespace

std::optional<InstallerKind> installer_kind_of(const std::filesystem::path& path) {
  if (auto kind = editor_installer_kind(path)) return kind;
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  const std::string ending = foundation::ascii_lowercase(name.substr(dot + 1));
  if (ending == "po") return InstallerKind::Po;
  if (ending == "dmg") return InstallerKind::Dmg;
  return std::nullopt;
}

std::expected<std::filesystem::path, InstallFailure::Kind> resolve_module_path(std::string_view text,
                                                                               const std::filesystem::path& editor_folder,
                                                                               bool allow_absolute) {
  const auto fail = std::unexpected(Kind::InstallLocationUnavailable);
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find_first_of("/\\", start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty() && piece != "." && piece.find_first_not_of(". ") == std::string_view::npos) return fail;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!text.starts_with(kPlaceholder)) {
    if (text.find(kPlaceholder) != std::string_view::npos || !allow_absolute) return fail;
    return std::filesystem::path(std::string(text));
  }
  if (text == kPlaceholder) return editor_folder;
  const std::string_view rest = text.substr(kPlaceholder.size());
  if (rest.front() != '/' && rest.front() != '\\') return fail;
  std::string tail(rest);
  std::ranges::replace(tail, '\\', '/');
  std::filesystem::path resolved(editor_folder.string() + tail);
  if (!inside_or_same(resolved, editor_folder)) return fail;
  return resolved;
}

std::expected<ModulePlacement, InstallFailure::Kind> plan_module_placement(const ModuleInstallRequest& request,
                                                                           InstallerKind kind) {
  bool failed = false;
  ModulePlacement placement;
  placement.destination = plan_one(request.destination, request.editor_folder, kind == InstallerKind::Dmg, failed);
  if (!failed) placement.rename_from = plan_one(request.rename_from, request.editor_folder, false, failed);
  if (!failed) placement.rename_to = plan_one(request.rename_to, request.editor_folder, false, failed);
  if (failed) return std::unexpected(Kind::InstallLocationUnavailable);
  return placement;
}

bool module_is_placeable(std::string_view url, const std::optional<std::string>& destination,
                         const std::optional<std::string>& rename_from, const std::optional<std::string>& rename_to) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  const std::string name(slash == std::string_view::npos ? url : url.substr(slash + 1));
  const auto kind = installer_kind_of(name);
  if (!kind) return false;
  ModuleInstallRequest request;
  request.editor_folder = "/Editor";
  request.destination = destination;
  request.rename_from = rename_from;
  request.rename_to = rename_to;
  return plan_module_placement(request, *kind).has_value();
}

std::expected<void, InstallError> install_module(const ModuleInstallRequest& request,
                                                 const InstallPhaseReporter& reporter) {
  // Asked before anything starts: a held install leaves no trace.
  if (install_seam::agent_preview_hold("install-vorna-editor-module")) {
    return std::unexpected(InstallError(WithheldByAgentPreview{}));
  }
  reporter.report(0);
  struct stat info {};
  if (::stat(request.installer_path.c_str(), &info) != 0) {
    return std::unexpected(InstallError(Kind::InstallerMissing, request.installer_path.string()));
  }
  const auto kind = installer_kind_of(request.installer_path);
  if (!kind) return std::unexpected(InstallError(Kind::UnsupportedInstaller, request.installer_path.string()));
  auto placement = plan_module_placement(request, *kind);
  if (!placement) return std::unexpected(InstallError(placement.error()));

  quarn_store::Json ids = quarn_store::Json::array({request.module_id});
  const InstallSlotKey key = InstallSlotKey::of(request.version, request.architecture);
  auto slot = acquire_install_slot(key, quarn_store::to_json_text(ids));
  if (!slot) return std::unexpected(slot_refusal_error(slot.error()));
  struct SlotRelease {
    ~SlotRelease() { release_install_slot(); }
  } release;

  const std::string destination_text =
      placement->destination ? "Some(\"" + placement->destination->string() + "\")" : std::string("None");
  foundation::log::info(kLogTarget, "install_module: deploying " + request.module_id + " (" +
                                        std::string(kind_name(*kind)) + ") to " + destination_text);
  reporter.report(1);
  auto placed = deploy_module({*kind, *placement, request.module_id, request.module_name, request.installer_path,
                               request.editor_folder});
  if (placed) {
    if (auto synced = install_seam::sync_located_modules(request.editor_folder); !synced) {
      foundation::log::warn(kLogTarget, "install_module: located editor refresh failed: " + synced.error());
    }
    install_seam::publish_module_installed(request.module_id, request.version);
  } else if (placed.error().failure && placed.error().failure->kind == Kind::CleanupIncomplete) {
    add_pending_slot_key(key);
  }
  return placed;
}

}  // namespace quarn_installs::install_exec
