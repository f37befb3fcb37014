#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The editor command lines (open and create) and the masked copy of a
// command line that is written to the log in place of the real one.
namespace quarn_launch {

using CommandLine = std::vector<std::string>;

CommandLine build_editor_args(std::string_view project_path, const std::vector<std::string>& custom_args,
                              std::string_view cloud_environment, const std::optional<std::string>& build_target,
                              std::string_view session_id, const std::optional<std::string>& access_token);

CommandLine build_create_args(std::string_view project_path, std::string_view template_path,
                              std::string_view organization_id, std::string_view cloudProjectId,
                              bool version_control, std::string_view cloud_environment, std::string_view session_id,
                              const std::optional<std::string>& access_token);

// Moves the first "-openurl" and the argument after it to the end.
void move_openurl_last(CommandLine& args);

// A copy with the values of secret or private switches and the query and
// fragment of URLs replaced by "***"; always as many arguments as the input.
CommandLine redact_editor_args(const CommandLine& args);

// The cloud environment from start-up's provider, else "production".
std::string cloud_environment();

// The signed-in session's access token; none on any failure or when empty.
std::optional<std::string> editor_access_token();

// The executable's file name for log lines, "***" when the path does not end
// in a plain name.
std::string command_display_name(std::string_view executable);

}  // namespace quarn_launch
