#include "quarn_projects/cloud_link.hpp"

#include <filesystem>
#include <mutex>
#include <vector>

#include "conversions.hpp"
#include "log_lines.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_projects/loading.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/record_updates.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_projects/settings_asset.hpp"
#include "quarn_projects/vcs_binding.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/small_file.hpp"
#include "seam_slots.hpp"

namespace quarn_projects {

using quarn_store::Json;

namespace {

struct UnlinkHookSlots {
  std::mutex mutex;
  CloudUnlinkHook unlinked;
  CloudUnlinkHook failed;
};

UnlinkHookSlots& unlink_hooks() {
  static UnlinkHookSlots slots;
  return slots;
}

bool fill(CloudUnlinkHook UnlinkHookSlots::*slot, CloudUnlinkHook hook) {
  auto& slots = unlink_hooks();
  std::lock_guard lock(slots.mutex);
  if (slots.*slot) return false;
  slots.*slot = std::move(hook);
  return true;
}

void call(CloudUnlinkHook UnlinkHookSlots::*slot, const std::string& corvane_org_id,
          const std::optional<std::string>& cloud_project_id) {
  CloudUnlinkHook hook;
  {
    auto& slots = unlink_hooks();
    std::lock_guard lock(slots.mutex);
    hook = slots.*slot;
  }
  if (hook) hook(corvane_org_id, cloud_project_id);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::filesystem::path asset_file(std::string_view project_path) {
  return std::filesystem::path(std::string(project_path)) / "ProjectSettings" / "ProjectSettings.asset";
}

// Reads the asset, rewrites the four id lines and writes it back, telling
// the refresh of project records around the write so that a pass running
// meanwhile does not take the program's own edit for one made elsewhere.
std::expected<std::string, ChainedError> rewrite_cloud_lines(std::string_view project_path,
                                                             const std::vector<AssetEdit>& edits,
                                                             project_refresh::CloudLinkState announced,
                                                             std::string_view too_large) {
  const auto file = asset_file(project_path);
  auto text = quarn_store::read_small_text_file(file);
  if (!text) {
    return std::unexpected(ChainedError(detail::io_failure_of(text.error())).context("could not read " + file.string()));
  }
  std::string rewritten = rewrite_asset_lines(*text, edits);
  if (rewritten.size() > quarn_store::kSmallFileLimit) return std::unexpected(ChainedError::message(std::string(too_large)));
  project_refresh::note_link_in_progress(project_path, announced);
  if (auto written = write_settings_asset(project_path, rewritten); !written) {
    project_refresh::note_record_changed(project_path);
    return std::unexpected(std::move(written.error()));
  }
  project_refresh::edit_generation().fetch_add(1);
  return rewritten;
}

struct OldIds {
  std::string corvane_org_id;
  std::optional<std::string> cloud_project_id;
};

OldIds old_ids_of(std::string_view project_path) {
  OldIds ids;
  const auto stored = read_project_value(project_path);
  if (!stored || !stored->is_object()) return ids;
  if (const Json* corvane = quarn_store::find_member(*stored, "corvaneOrgId")) {
    ids.corvane_org_id = json_scalar_text(*corvane).value_or("");
  }
  if (const Json* project = quarn_store::find_member(*stored, "cloudProjectId")) {
    ids.cloud_project_id = json_scalar_text(*project);
  }
  return ids;
}

bool bound_to_vvcs(std::string_view project_path) {
  const auto stored = read_project_value(project_path);
  if (!stored || !stored->is_object()) return false;
  const Json* provider = quarn_store::find_member(*stored, "vcsProvider");
  return provider != nullptr && provider->is_string() &&
         provider->get_ref<const std::string&>() == "vorna-version-control";
}

std::expected<void, ChainedError> unlink_steps(std::string_view project_path) {
  const std::vector<AssetEdit> edits = {
      {"organizationId", std::nullopt}, {"cloudProjectId", std::nullopt},
      {"projectName", std::nullopt},    {"corvaneOrgId", std::nullopt}};
  auto rewritten = rewrite_cloud_lines(project_path, edits, project_refresh::CloudLinkState::NotLinked,
                                       kUnlinkWouldGrowAsset);
  if (!rewritten) return std::unexpected(std::move(rewritten.error()));
  // A VVCS workspace belongs to the cloud project; its failure to go must
  // not keep the project linked.
  if (bound_to_vvcs(project_path)) {
    if (auto disconnected = disconnect_source_control(project_path); !disconnected && detail::logging_on()) {
      detail::write_log(detail::kProjectsTarget,
                        "VVCS disconnect after cloud unlink failed: " + disconnected.error().full_text());
    }
  }
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return update_project_data(*connection, project_path,
                             {"cloudProjectId", "organizationId", "corvaneOrgId", "projectName"});
}

}  // namespace

bool detail::fill_cloud_unlinked(CloudUnlinkHook hook) { return fill(&UnlinkHookSlots::unlinked, std::move(hook)); }
bool detail::fill_cloud_unlink_failed(CloudUnlinkHook hook) { return fill(&UnlinkHookSlots::failed, std::move(hook)); }

bool is_valid_cloud_project_id(std::string_view text) {
  static constexpr std::size_t kGroupSizes[] = {8, 4, 4, 4, 12};
  std::size_t group = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = text.find('-', start);
    const std::string_view part = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (group >= 5 || part.size() != kGroupSizes[group]) return false;
    for (char c : part) {
      if (!is_hex(c)) return false;
    }
    if (group == 2 && (part[0] < '1' || part[0] > '5')) return false;
    if (group == 3 && std::string_view("89abAB").find(part[0]) == std::string_view::npos) return false;
    ++group;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return group == 5;
}

std::expected<void, ChainedError> link_cloud_project(std::string_view project_path, std::string_view organization_id,
                                                     std::string_view corvane_org_id, std::string_view cloud_project_id,
                                                     std::string_view project_name) {
  if (!is_valid_cloud_project_id(cloud_project_id)) {
    return std::unexpected(ChainedError::message(std::string(kInvalidCloudProjectId)));
  }
  const std::vector<AssetEdit> edits = {{"organizationId", std::string(organization_id)},
                                        {"cloudProjectId", std::string(cloud_project_id)},
                                        {"projectName", std::string(project_name)},
                                        {"corvaneOrgId", std::string(corvane_org_id)}};
  auto rewritten =
      rewrite_cloud_lines(project_path, edits, project_refresh::CloudLinkState::Linked, kLinkWouldGrowAsset);
  if (!rewritten) return std::unexpected(std::move(rewritten.error()));
  auto connection = open_project_registry();
  if (!connection) return std::unexpected(std::move(connection.error()));
  const bool cloud_enabled = read_settings_asset_fields(*rewritten).cloud_enabled_is_zero;
  return set_project_fields(*connection, project_path,
                            {{"cloudProjectId", std::string(cloud_project_id)},
                             {"organizationId", std::string(organization_id)},
                             {"corvaneOrgId", std::string(corvane_org_id)},
                             {"projectName", std::string(project_name)},
                             {"cloudEnabled", cloud_enabled}});
}

std::expected<void, ChainedError> unlink_cloud_project(std::string_view project_path) {
  const OldIds old = old_ids_of(project_path);
  auto outcome = unlink_steps(project_path);
  call(outcome ? &UnlinkHookSlots::unlinked : &UnlinkHookSlots::failed, old.corvane_org_id, old.cloud_project_id);
  return outcome;
}

std::optional<std::string> project_corvane_org_id(std::string_view project_path) {
  const auto stored = read_project_value(project_path);
  if (!stored || !stored->is_object()) return std::nullopt;
  const Json* corvane = quarn_store::find_member(*stored, "corvaneOrgId");
  if (corvane == nullptr) return std::nullopt;
  auto text = json_scalar_text(*corvane);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace quarn_projects
