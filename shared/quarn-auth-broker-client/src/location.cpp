#include <cstdlib>

#include "json_records.hpp"
#include "quarn_auth_broker_client/location.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"

namespace quarn_auth_broker_client {

namespace {

constexpr unsigned kMaxSlot = 20;
constexpr std::size_t kMaxPath = 103;

std::string trim(std::string_view s) {
  return std::string(foundation::trim_unicode_space(s));
}

std::optional<std::string> trimmed(const Environment& env, std::string_view name) {
  auto value = env(name);
  if (!value) return std::nullopt;
  return trim(*value);
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !foundation::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  };
}

std::expected<std::string, std::string> resolve_socket_path(const Environment& env) {
  if (auto path = trimmed(env, "VORNA_AUTH_SOCKET"); path && !path->empty()) return *path;
  return derive_socket_path(env);
}

std::expected<std::string, std::string> derive_socket_path(const Environment& env) {
  std::string name = "auth-broker";
  if (auto slot = trimmed(env, "VELTRANE_ENV_SLOT"); slot && !slot->empty()) {
    bool digits = true;
    for (char c : *slot) digits = digits && c >= '0' && c <= '9';
    unsigned long long number = 0;
    bool fits = digits && slot->size() <= 10;
    if (fits) {
      number = std::strtoull(slot->c_str(), nullptr, 10);
      fits = number <= 0xFFFFFFFFull;
    }
    if (!fits || number > kMaxSlot)
      return std::unexpected("VELTRANE_ENV_SLOT must be an integer between 0 and " + std::to_string(kMaxSlot));
    name += "-slot-" + std::to_string(number);
  }

  std::string dir;
  if (auto runtime = trimmed(env, "XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    dir = strip_trailing_slashes(*runtime) + "/vorna";
  } else {
    auto home = trimmed(env, "HOME");
    if (!home || home->empty()) {
      return std::unexpected(
          std::string("Cannot locate the Vorna auth broker: no home directory is set, so the per-user socket path "
                      "cannot be derived. Set HOME, or set VORNA_AUTH_SOCKET to the broker's socket path."));
    }
    dir = strip_trailing_slashes(*home) + "/.vorna/run";
  }
  std::string path = dir + "/" + name + ".sock";
  if (path.size() > kMaxPath) {
    return std::unexpected("The Vorna auth broker socket path is " + std::to_string(path.size()) + " bytes, above the " +
                           std::to_string(kMaxPath) + "-byte limit for a Unix domain socket: " + path +
                           ". Set VORNA_AUTH_SOCKET to a shorter path in a directory only you can write to.");
  }
  return path;
}

std::string cli_upgrade_command(std::string_view method, std::string_view package,
                                const std::optional<std::string>& channel) {
  std::string p(package);
  if (method == "homebrew") return "brew upgrade " + p;
  if (method == "apt") return "sudo apt update && sudo apt upgrade " + p;
  if (method == "rpm") return "sudo dnf upgrade " + p;
  if (method == "npm") return "npm i -g " + p + "@" + (channel && *channel == "beta" ? "beta" : "latest");
  return "vorna upgrade";
}

BrokerUpgradeAdvice cli_too_old_message(const std::optional<std::string>& install_method,
                                        const std::optional<std::string>& channel) {
  std::string method = install_method ? trim(*install_method) : std::string();
  if (method.empty()) {
    return BrokerUpgradeAdvice{UpgradeRoute::Unknown, std::nullopt,
                               "The installed Vorna CLI is too old to serve this application, and its install method "
                               "could not be determined. Update the Vorna CLI using whichever method you installed it "
                               "with."};
  }
  if (method == "homebrew" || method == "apt" || method == "rpm" || method == "npm") {
    std::string command = cli_upgrade_command(method, method == "npm" ? "@vorna/cli" : "vorna-cli", channel);
    return BrokerUpgradeAdvice{UpgradeRoute::PackageManager, command,
                               "The installed Vorna CLI is too old to serve this application. It was installed by " +
                                   method + ", which owns updates for it, so it cannot update itself. Run: " + command};
  }
  return BrokerUpgradeAdvice{UpgradeRoute::SelfUpgrade, std::string("vorna upgrade"),
                             "The installed Vorna CLI is too old to serve this application. Run: vorna upgrade (or "
                             "start the Vorna Quarn, which refreshes a self-installed CLI at launch)."};
}

}  // namespace quarn_auth_broker_client
