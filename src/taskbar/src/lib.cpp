#include <mutex>
#include <utility>

#include "quarn_proc/flatpak.hpp"
#include "quarn_store/redact.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/taskbar.hpp"

namespace quarn_zeph::taskbar {
namespace {

struct Updates {
  std::mutex mutex;  // connect, emit and reconnect are one step
  std::atomic<bool> no_bus_logged{false};
  std::atomic<bool> emit_failed_logged{false};
};

Updates& updates() {
  static Updates& state = *new Updates;
  return state;
}

}  // namespace

void log_once(std::atomic<bool>& flag, std::string_view message) {
  if (!flag.exchange(true)) {
    logging::log("warn", message);
    return;
  }
  logging::verbose_hook(message);
}

std::string application_uri() {
  static const bool flatpak = quarn_proc::is_flatpak();
  return flatpak ? "application://com.vorna.VornaQuarn.desktop" : "application://vornaquarn.desktop";
}

void update_launcher_entry(std::string_view label, foundation::dbus::Dict properties) {
  Updates& state = updates();
  std::lock_guard lock(state.mutex);
  auto connection = foundation::dbus::shared(foundation::dbus::Bus::Session);
  if (!connection) {
    log_once(state.no_bus_logged, std::string(label) + ": no session bus, badge/progress skipped (retried on the next update): " +
                                      quarn_store::redact(connection.error().text()));
    return;
  }
  const auto sent = foundation::dbus::emit_signal(**connection, kLauncherEntryPath, kLauncherEntryInterface, "Update",
                                                  {application_uri(), std::move(properties)});
  if (!sent) {
    // The next update connects afresh.
    foundation::dbus::forget_shared(foundation::dbus::Bus::Session, *connection);
    log_once(state.emit_failed_logged, std::string(label) +
                                           ": LauncherEntry Update failed (reconnecting on the next update): " +
                                           quarn_store::redact(sent.error().text()));
  }
}

}  // namespace quarn_zeph::taskbar
