#include "quarn_installs/seam.hpp"

#include <atomic>

#include "quarn_base/panic.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_installs::install_seam {
namespace {

// One write-once cell per slot: filled at start-up before any reader runs,
// then read without a lock from any thread.
template <class Fn>
struct Slot {
  std::atomic<Fn> fn{nullptr};

  void set(Fn provider) {
    Fn empty = nullptr;
    fn.compare_exchange_strong(empty, provider);
  }

  Fn get(const char* setter) const {
    const Fn provider = fn.load();
    if (provider == nullptr) quarn_base::fatal(std::string(setter) + " must be installed at startup");
    return provider;
  }
};

Slot<LogProvider> log_slot;
Slot<OnShutdownProvider> shutdown_slot;
Slot<SampleOnlineProvider> online_slot;
Slot<EditorFolderProvider> editor_folder_slot;
Slot<ServicesConfigProvider> services_slot;
Slot<DefaultInstallRootProvider> install_root_slot;
Slot<UpdateModulesFileProvider> modules_file_slot;
Slot<SyncLocatedModulesProvider> sync_slot;
Slot<PublishModuleInstalledProvider> publish_slot;
Slot<AgentPreviewHoldProvider> hold_slot;

}  // namespace

void set_log(LogProvider provider) { log_slot.set(provider); }
void set_on_shutdown(OnShutdownProvider provider) { shutdown_slot.set(provider); }
void set_sample_online_now(SampleOnlineProvider provider) { online_slot.set(provider); }
void set_installed_editor_folder_for_version(EditorFolderProvider provider) { editor_folder_slot.set(provider); }
void set_services_config(ServicesConfigProvider provider) { services_slot.set(provider); }
void set_default_install_root(DefaultInstallRootProvider provider) { install_root_slot.set(provider); }
void set_update_modules_file(UpdateModulesFileProvider provider) { modules_file_slot.set(provider); }
void set_sync_located_modules(SyncLocatedModulesProvider provider) { sync_slot.set(provider); }
void set_publish_module_installed(PublishModuleInstalledProvider provider) { publish_slot.set(provider); }
void set_agent_preview_hold(AgentPreviewHoldProvider provider) { hold_slot.set(provider); }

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
  const AgentPreviewHoldProvider provider = hold_slot.fn.load();
  return provider != nullptr && provider(action);
}

}  // namespace quarn_installs::install_seam

namespace quarn_installs::seam {

void log_failure(std::string_view what, std::string_view error) {
  install_seam::log("error", quarn_store::redact(std::string(what) + " failed: " + std::string(error)));
}

}  // namespace quarn_installs::seam
