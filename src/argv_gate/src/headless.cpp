#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "quarn_zeph/argv_gate.hpp"

namespace quarn_zeph::main {
namespace {

constexpr std::string_view kInstallBlock =
    "Install: https://docs.vorna3d.com/cli/install\n"
    "  macOS/Linux: curl -fsSL https://cli.vorna3d.com/install.sh | bash\n"
    "  Windows:     powershell -ExecutionPolicy Bypass -c \"irm https://cli.vorna3d.com/install.ps1 | iex\"\n";

struct Command {
  std::string_view short_name;
  std::string_view long_name;
  std::string_view replacement;
};
constexpr std::array<Command, 4> kCommands = {{
    {"e", "editors", "vorna editors"},
    {"ip", "install-path", "vorna install-path"},
    {"i", "install", "vorna install"},
    {"im", "install-modules", "vorna install-modules"},
}};

bool wants_deprecation_notice() {
  const char* ci = std::getenv("CI");
  if (ci != nullptr && *ci != '\0') return false;
  const char* quiet = std::getenv("VORNA_QUARN_CLI_NO_DEPRECATION_WARNING");
  if (quiet != nullptr && std::string_view(quiet) == "1") return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace

int run_headless_cli(const std::optional<std::string>& command) {
  if (wants_deprecation_notice()) {
    std::string notice =
        "\nWARNING: The Vorna Quarn headless CLI (-- --headless) is deprecated and will be removed in a future "
        "release.\nUse the standalone Vorna CLI instead.\n\n";
    notice += kInstallBlock;
    notice += "\nTo suppress this warning, set VORNA_QUARN_CLI_NO_DEPRECATION_WARNING=1\n";
    write_ignoring_errors(STDERR_FILENO, notice);
  }
  const std::string given = command.value_or("help");
  if (given == "help" || given == "h") {
    std::string help =
        "The native Vorna Quarn no longer runs these headless commands.\n"
        "These Quarn headless commands are replaced by the standalone Vorna CLI:\n"
        "\n"
        "  Quarn command (-- --headless)   Vorna CLI\n"
        "  editors, e                    vorna editors\n"
        "  install-path, ip              vorna install-path\n"
        "  install, i                    vorna install\n"
        "  install-modules, im           vorna install-modules\n"
        "\n"
        "Run 'vorna <command> --help' for the options of each.\n"
        "\n";
    help += kInstallBlock;
    write_ignoring_errors(STDOUT_FILENO, help);
    return 0;
  }
  for (const Command& known : kCommands) {
    if (given != known.short_name && given != known.long_name) continue;
    std::string text = "'" + std::string(known.long_name) + "' is not supported by the native Vorna Quarn.\n";
    text += "Use the standalone Vorna CLI instead: " + std::string(known.replacement) + "\n\n";
    text += kInstallBlock;
    write_ignoring_errors(STDOUT_FILENO, text);
    return 1;
  }
  write_ignoring_errors(STDOUT_FILENO,
             "Failed to execute the command due the following, please see '-- --headless help' for assistance.\n"
             "Error: '" + sanitize_for_terminal(given) + "' is not a Quarn command.\n");
  return 1;
}

GateResult run_headless_if_requested(const Args& launch_arguments) {
  const Args range = scanned_range(launch_arguments);
  const auto request = find_headless_command(range, range.size());
  if (!request) return GateResult::proceed();
  // Start-up blocks the termination signals in every thread; a headless run
  // ends by their default action, like any terminal command.
  sigset_t signals, previous;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &signals, &previous);
  const int status = run_headless_cli(request->command);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return GateResult::exit(status);
}

}  // namespace quarn_zeph::main
