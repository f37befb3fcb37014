#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_cloud_config/services_config.hpp"

// The provider slots through which the download engine and install execution
// reach the application (log, shutdown hooks, online probe, editor list,
// services configuration, editor IPC), gathered in one record. Start-up
// installs it once before any download or install; reading an empty slot
// stops the program.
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

// The component's context: every slot it reads, null where not given.
struct Providers {
  LogProvider log = nullptr;
  OnShutdownProvider on_shutdown = nullptr;
  SampleOnlineProvider sample_online_now = nullptr;
  EditorFolderProvider installed_editor_folder_for_version = nullptr;
  ServicesConfigProvider services_config = nullptr;
  DefaultInstallRootProvider default_install_root = nullptr;
  UpdateModulesFileProvider update_modules_file = nullptr;
  SyncLocatedModulesProvider sync_located_modules = nullptr;
  PublishModuleInstalledProvider publish_module_installed = nullptr;
  // The install hold-back check; unlike the others an empty slot holds nothing back.
  AgentPreviewHoldProvider agent_preview_hold = nullptr;
};

// Fills each slot that `providers` gives and that is still empty: a slot
// keeps its first provider, so a later install (a test's fake after the
// start-up set, say) adds only what is missing.
void install(const Providers& providers);

// Calls of the installed providers.
void log(std::string_view level, std::string_view message);
void on_shutdown(ShutdownHook hook);
bool sample_online_now();
[[nodiscard]] std::optional<std::filesystem::path> installed_editor_folder_for_version(
    std::string_view version, std::optional<std::string_view> architecture);
quarn_cloud_config::ServicesConfig services_config();
std::filesystem::path default_install_root();
[[nodiscard]] std::expected<void, std::string> update_modules_file(const std::filesystem::path& editor_folder,
                                                                   std::string_view module_id, bool installed);
[[nodiscard]] std::expected<void, std::string> sync_located_modules(const std::filesystem::path& editor_folder);
void publish_module_installed(std::string_view module_id, std::string_view editor_version);
bool agent_preview_hold(std::string_view action);

}  // namespace quarn_installs::install_seam

namespace quarn_installs::seam {

// Logs "<what> failed: <error>" at level "error", redacted.
void log_failure(std::string_view what, std::string_view error);

}  // namespace quarn_installs::seam
