#include "quarn_installs/seam.hpp"

#include "foundation/provider_slot.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_installs::install_seam {
namespace {

using foundation::ProviderSlot;

ProviderSlot<LogProvider> log_slot;
ProviderSlot<OnShutdownProvider> shutdown_slot;
ProviderSlot<SampleOnlineProvider> online_slot;
ProviderSlot<EditorFolderProvider> editor_folder_slot;
ProviderSlot<ServicesConfigProvider> services_slot;
ProviderSlot<DefaultInstallRootProvider> install_root_slot;
ProviderSlot<UpdateModulesFileProvider> modules_file_slot;
ProviderSlot<SyncLocatedModulesProvider> sync_slot;
ProviderSlot<PublishModuleInstalledProvider> publish_slot;
ProviderSlot<AgentPreviewHoldProvider> hold_slot;

}  // namespace

void install(const Providers& providers) {
  log_slot.fill(providers.log);
  shutdown_slot.fill(providers.on_shutdown);
  online_slot.fill(providers.sample_online_now);
  editor_folder_slot.fill(providers.installed_editor_folder_for_version);
  services_slot.fill(providers.services_config);
  install_root_slot.fill(providers.default_install_root);
  modules_file_slot.fill(providers.update_modules_file);
  sync_slot.fill(providers.sync_located_modules);
  publish_slot.fill(providers.publish_module_installed);
  hold_slot.fill(providers.agent_preview_hold);
}

void log(std::string_view level, std::string_view message) { log_slot.get("install_seam::set_log")(level, message); }

void on_shutdown(ShutdownHook hook) { shutdown_slot.get("install_seam::set_on_shutdown")(hook); }

bool sample_online_now() { return online_slot.get("install_seam::set_sample_online_now")(); }

std::optional<std::filesystem::path> installed_editor_folder_for_version(std::string_view version,
                                                                         std::optional<std::string_view> architecture) {
  return editor_folder_slot.get("install_seam::set_installed_editor_folder_for_version")(version, architecture);
}

quarn_cloud_config::ServicesConfig services_config() { return services_slot.get("install_seam::set_services_config")(); }

std::filesystem::path default_install_root() {
  return install_root_slot.get("install_seam::set_default_install_root")();
}

std::expected<void, std::string> update_modules_file(const std::filesystem::path& editor_folder,
                                                     std::string_view module_id, bool installed) {
  return modules_file_slot.get("install_seam::set_update_modules_file")(editor_folder, module_id, installed);
}

std::expected<void, std::string> sync_located_modules(const std::filesystem::path& editor_folder) {
  return sync_slot.get("install_seam::set_sync_located_modules")(editor_folder);
}

void publish_module_installed(std::string_view module_id, std::string_view editor_version) {
  publish_slot.get("install_seam::set_publish_module_installed")(module_id, editor_version);
}

bool agent_preview_hold(std::string_view action) {
  const AgentPreviewHoldProvider provider = hold_slot.get_or_null();
  return provider != nullptr && provider(action);
}

}  // namespace quarn_installs::install_seam

namespace quarn_installs::seam {

void log_failure(std::string_view what, std::string_view error) {
  install_seam::log("error", quarn_store::redact(std::string(what) + " failed: " + std::string(error)));
}

}  // namespace quarn_installs::seam
