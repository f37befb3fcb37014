#pragma once

#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quarn_proc/command.hpp"

// Ending the running build and bringing up its successor: the Flatpak path,
// and the small helpers the self-update steps share while they stage and swap
// in a build.
namespace quarn_zeph::update_apply {

struct StagedUpdate {
  std::filesystem::path bundle;  // the downloaded Flatpak bundle
};

struct UpdateApplyError {
  std::string message;
  std::optional<std::string> cause;  // the underlying error, where there is one
  // "<message>: <cause>", or the message alone.
  [[nodiscard]] std::string text() const;
};

// Where the sandbox describes itself; tests point it at a file of their own.
struct FlatpakSettings {
  std::filesystem::path flatpak_info = "/.flatpak-info";
};

// Installs the staged bundle on the host with `flatpak install` in this
// build's scope, removes the bundle, and schedules `flatpak run` of this
// application for when this instance has released its single-instance lock
// (at the latest after 60 seconds). The running instance is unchanged on
// every failure; it is expected to end through the ordered shutdown.
[[nodiscard]] std::expected<void, UpdateApplyError> flatpak_update_and_relaunch(const StagedUpdate& update,
                                                                              const FlatpakSettings& settings = {});

// The host script that waits for the lock link, then runs the application.
[[nodiscard]] std::string flatpak_relaunch_script(const std::filesystem::path& lock_path, std::string_view app_id);
// A text in single quotes for /bin/sh, a quote inside written as '\''.
[[nodiscard]] std::string shell_quote(std::string_view text);

// Makes the child leave this process's session (setsid before exec), so that
// it outlives this process.
void start_in_new_session(quarn_proc::Command& command);

// The error of a step, given one, wrapped with its context.
[[nodiscard]] std::optional<UpdateApplyError> staging_dir_error(const std::optional<std::error_code>& error,
                                                                const std::filesystem::path& path);
[[nodiscard]] std::optional<UpdateApplyError> mark_executable_error(const std::optional<std::error_code>& error,
                                                                    const std::filesystem::path& path);

}  // namespace quarn_zeph::update_apply
