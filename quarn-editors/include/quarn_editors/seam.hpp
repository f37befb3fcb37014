#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarn_editors/installed.hpp"
#include "quarn_store/json.hpp"

// The editor component's provider slots, gathered in one record that the
// application installs at start-up. Reading an empty slot stops the program
// with "quarn_editors::seam::set_<slot>_provider must be installed at
// startup" (the hold gate excepted: empty, it holds nothing back).
namespace quarn_editors {

// What the editors side asks of the versioned desktop entries after an
// editor came or went.
struct VersionDesktopEntryRequest {
  // The version's entry must start this install.
  struct Ensure {
    std::string executable;
    std::string version;
  };
  // No install of the version is left.
  struct RemoveVersion {
    std::string version;
    std::optional<std::string> removed_executable;
  };
  // The removed install is gone while another install of the version stays.
  struct RetireLocation {
    std::string removed_executable;
    std::string version;
  };
  std::variant<Ensure, RemoveVersion, RetireLocation> kind;
};

}  // namespace quarn_editors

namespace quarn_editors::seam {

// Runs the argument vector (program first) with administrator rights: true
// when the user declined the authorization, or the failure's text.
using RunElevatedProvider = std::function<std::expected<bool, std::string>(const std::vector<std::string>& command)>;
using IsShellSafeProvider = std::function<bool(std::string_view path)>;
using VersionDesktopEntryProvider = std::function<void(const VersionDesktopEntryRequest& request)>;
using RemoveEditorDesktopEntryProvider = std::function<void()>;
// Sends an analytics event: its name and a JSON object of properties.
using TrackProvider = std::function<void(std::string_view event, const quarn_store::Json& properties)>;

using OnlineSampler = std::function<bool()>;
using IsSafeVersionProvider = std::function<bool(std::string_view version)>;
// The catalog's label of each version asked for: (version, label value).
using ReleaseLabelsProvider = std::function<std::expected<std::vector<std::pair<std::string, quarn_store::JsonBox>>, std::string>(
    const std::vector<std::string>& versions)>;

struct Providers {
  AgentPreviewHold agent_preview_hold;
  RunElevatedProvider run_elevated;
  IsShellSafeProvider is_shell_safe;
  VersionDesktopEntryProvider version_desktop_entry;
  RemoveEditorDesktopEntryProvider remove_editor_desktop_entry;
  TrackProvider track;
  OnlineSampler online_sampler;
  IsSafeVersionProvider is_safe_version;
  ReleaseLabelsProvider release_labels;
};

// Fills each slot that `providers` gives and that is still empty: a slot
// keeps its first provider, and the slots it leaves empty keep what they hold.
void install(Providers providers);

// Calls of the installed providers.
[[nodiscard]] std::expected<bool, std::string> run_elevated(const std::vector<std::string>& command);
[[nodiscard]] bool is_shell_safe(std::string_view path);
void version_desktop_entry(const VersionDesktopEntryRequest& request);
void remove_editor_desktop_entry();
void track(std::string_view event, const quarn_store::Json& properties);
[[nodiscard]] bool sample_online();
[[nodiscard]] bool is_safe_version(std::string_view version);
[[nodiscard]] std::expected<std::vector<std::pair<std::string, quarn_store::JsonBox>>, std::string> release_labels(
    const std::vector<std::string>& versions);

}  // namespace quarn_editors::seam
