#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_launch/choose.hpp"
#include "quarn_launch/errors.hpp"

// Opening a registered project in an installed editor: start the editor on
// it, hand it to an editor that is already connected, or bring forward the
// editor that has it open. Every call blocks on the file system, SQLite or
// child processes: run it off the main thread.
namespace quarn_launch {

inline constexpr std::string_view kOpenLaunchKindId = "open-project-in-vorna-editor";
inline constexpr std::string_view kDefaultSessionId = "00000000-0000-4000-8000-000000000000";

enum class ActivationOutcome : std::uint8_t { Activated, AlreadyOpen };

struct OpenKnownOutcome {
  enum class Type : std::uint8_t { Opened, ListsUnreadable, NotRegistered, NeedsEditorChoice, Failed };
  Type type = Type::Opened;
  std::optional<Project> project;   // NeedsEditorChoice, Failed
  bool several_matched = false;     // NeedsEditorChoice
  std::optional<Failure> failure;   // Failed
};

std::expected<void, Failure> open_project(const InstalledEditor& editor, const Project& project,
                                          const std::optional<std::string>& build_target, std::string_view source,
                                          bool fail_if_open, const std::optional<std::string>& confirmed_version);

std::expected<void, Failure> open_project_with_target(const InstalledEditor& editor, const Project& project,
                                                      const std::optional<std::string>& build_target,
                                                      std::string_view source);
std::expected<void, Failure> open_project_with_target_confirmed(const InstalledEditor& editor, const Project& project,
                                                                const std::optional<std::string>& build_target,
                                                                std::string_view source, bool fail_if_open,
                                                                const std::optional<std::string>& confirmed_version);
std::expected<void, Failure> open_project_with_project_target(const InstalledEditor& editor, const Project& project,
                                                              std::string_view source, bool fail_if_open,
                                                              const std::optional<std::string>& confirmed_version);

// Hands the project to a connected editor; never starts one.
std::expected<void, Failure> open_project_past_restriction(const Project& project, std::string_view source);

// The folder failure an open would give now (a project already open passes).
std::expected<void, Failure> check_open_target(const Project& project);

ActivationOutcome activate_running_editor(std::string_view project_path);

// The tray's recent-project item.
OpenKnownOutcome open_known_project(std::string_view project_path, std::string_view source);

}  // namespace quarn_launch
