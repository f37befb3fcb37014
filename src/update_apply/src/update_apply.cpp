#include "quarn_zeph/update_apply.hpp"
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_proc/probe.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_update/flatpak_install.hpp"
#include "quarn_zeph/single_instance.hpp"

namespace quarn_zeph::update_apply {
namespace {

constexpr int kLockChecks = 120;

UpdateApplyError error(std::string message, std::optional<std::string> cause = std::nullopt) {
  return UpdateApplyError{std::move(message), std::move(cause)};
}

quarn_proc::Command prepared(const std::string& program) {
  quarn_proc::Command command(program);
  quarn_proc::prepare_child_command(command);
  for (const std::string& name : quarn_proc::scrubbed_variable_names()) command.env_remove(name);
  return command;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

std::string UpdateApplyError::text() const { return cause ? message + ": " + *cause : message; }

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string flatpak_relaunch_script(const std::filesystem::path& lock_path, std::string_view app_id) {
  return "i=0; while [ -L " + shell_quote(lock_path.string()) + " ] && [ $i -lt " + std::to_string(kLockChecks) +
         " ]; do sleep 0.5; i=$((i+1)); done; exec flatpak run " + shell_quote(app_id);
}

void start_in_new_session(quarn_proc::Command& command) { command.pre_exec(&quarn_proc::start_new_session); }

std::optional<UpdateApplyError> staging_dir_error(const std::optional<std::error_code>& failure,
                                                  const std::filesystem::path& path) {
  if (!failure) return std::nullopt;
  return error("couldn't create the update staging directory " + path.string(), failure->message());
}

std::optional<UpdateApplyError> mark_executable_error(const std::optional<std::error_code>& failure,
                                                      const std::filesystem::path& path) {
  if (!failure) return std::nullopt;
  return error("couldn't mark " + path.string() + " executable", failure->message());
}

std::expected<void, UpdateApplyError> flatpak_update_and_relaunch(const StagedUpdate& update,
                                                                const FlatpakSettings& settings) {
  const auto info = read_text(settings.flatpak_info);
  if (!info) return std::unexpected(error("not running in a Flatpak sandbox (no /.flatpak-info)"));
  const char* home = std::getenv("HOME");
  const auto scope = quarn_update::flatpak_install::install_scope(
      *info, home != nullptr ? std::optional<std::string_view>(home) : std::nullopt);
  if (!scope) return std::unexpected(error("this Flatpak is in a custom installation; update it with flatpak"));
  const char* app_id = std::getenv("FLATPAK_ID");
  if (app_id == nullptr) return std::unexpected(error("FLATPAK_ID is unset"));

  quarn_proc::Command install = prepared("flatpak-spawn");
  install.args({"--host", "flatpak", "install", *scope, "--noninteractive", "--assumeyes", "--reinstall", "--bundle",
                update.bundle.string()});
  // The install has no limit of its own; the deadline only keeps the
  // arithmetic finite.
  const auto outcome =
      quarn_proc::run_with_timeout(install, std::chrono::steady_clock::now() + std::chrono::hours(24 * 365));
  if (!outcome.finished()) return std::unexpected(error("couldn't run flatpak on the host", outcome.error.message));
  if (!WIFEXITED(outcome.output.status) || WEXITSTATUS(outcome.output.status) != 0) {
    const std::string stderr_text = foundation::lossy_utf8_per_byte(outcome.output.standard_error);
    return std::unexpected(error("flatpak couldn't install the update (" + status_text(outcome.output.status) +
                                 "): " + std::string(foundation::trim_unicode_space(stderr_text))));
  }
  std::error_code ignored;
  std::filesystem::remove(update.bundle, ignored);

  const auto config = quarn_store::app_config_dir();
  if (!config) return std::unexpected(error(config.error().message));
  const std::filesystem::path lock = *config / std::string(single_instance::kLockLink);
  quarn_proc::Command relaunch = prepared("flatpak-spawn");
  relaunch.args({"--host", "sh", "-c", flatpak_relaunch_script(lock, app_id)});
  relaunch.standard_input(quarn_proc::Stdio::Null)
      .standard_output(quarn_proc::Stdio::Null)
      .standard_error(quarn_proc::Stdio::Null);
  if (auto started = relaunch.spawn(); !started) {
    return std::unexpected(error("couldn't schedule the relaunch", started.error().message));
  }
  return {};
}

}  // namespace quarn_zeph::update_apply
