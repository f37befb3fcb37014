#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_cloud_config/services_config.hpp"

// The provider slots through which the download engine and install execution
// reach the application (log, shutdown hooks, online probe, editor list,
// services configuration, editor IPC). Start-up fills each slot once before
// any download or install; a second setter call keeps the first provider,
// and reading an empty slot stops the program.
namespace quarn_installs::install_seam {

using LogProvider = void (*)(std::string_view level, std::string_view message);
using ShutdownHook = void (*)();
using OnShutdownProvider = void (*)(ShutdownHook hook);
using SampleOnlineProvider = bool (*)();
using EditorFolderProvider = std::optional<std::filesystem::path> (*)(std::string_view version,
                                                                      std::optional<std::string_view> architecture);
using ServicesConfigProvider = quarn_cloud_config::ServicesConfig (*)();
using DefaultInstallRootProvider = std::filesystem::path (*)();
using UpdateModulesFileProvider = std::expected<void, std::string> (*)(const std::filesystem::path& editor_folder,
                                                                       std::string_view module_id, bool installed);
using SyncLocatedModulesProvider = std::expected<void, std::string> (*)(const std::filesystem::path& editor_folder);
using PublishModuleInstalledProvider = void (*)(std::string_view module_id, std::string_view editor_version);
using AgentPreviewHoldProvider = bool (*)(std::string_view action);

void set_log(LogProvider provider);
void set_on_shutdown(OnShutdownProvider provider);
void set_sample_online_now(SampleOnlineProvider provider);
void set_installed_editor_folder_for_version(EditorFolderProvider provider);
void set_services_config(ServicesConfigProvider provider);
void set_default_install_root(DefaultInstallRootProvider provider);
void set_update_modules_file(UpdateModulesFileProvider provider);
void set_sync_located_modules(SyncLocatedModulesProvider provider);
void set_publish_module_installed(PublishModuleInstalledProvider provider);
// The install hold-back check; unlike the others an empty slot holds nothing back.
void set_agent_preview_hold(AgentPreviewHoldProvider provider);

// Calls of the installed providers.
void log(std::string_view level, std::string_view message);
void on_shutdown(ShutdownHook hook);
bool sample_online_now();
std::optional<std::filesystem::path> installed_editor_folder_for_version(std::string_view version,
                                                                         std::optional<std::string_view> architecture);
quarn_cloud_config::ServicesConfig services_config();
std::filesystem::path default_install_root();
std::expected<void, std::string> update_modules_file(const std::filesystem::path& editor_folder,
                                                     std::string_view module_id, bool installed);
std::expected<void, std::string> sync_located_modules(const std::filesystem::path& editor_folder);
void publish_module_installed(std::string_view module_id, std::string_view editor_version);
bool agent_preview_hold(std::string_view action);

}  // namespace quarn_installs::install_seam

namespace quarn_installs::seam {

// Logs "<what> failed: <error>" at level "error", redacted.
void log_failure(std::string_view what, std::string_view error);

}  // namespace quarn_installs::seam
